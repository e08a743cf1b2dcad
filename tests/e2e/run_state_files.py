"""No state file can stop the shell: the real binary is started once per corrupt variant of
each state file (the window state, the login item, "ui-language", the click map,
"update-prompted") and must start, show the origin's page, keep its window on the screens,
and afterwards write sound files: the window state as a JSON object of the values the shell
owns, "ui-language" as the code the page reported, no temporary file left behind.

A file of 20 GB (sparse, so it costs nothing on disk) at any of those names is refused by
its size: the window shows within 1 s of a start without the file, measured just before it
on the same desktop.

A pipe or a link put where the shell writes (the click map, its temporary name, the log
file) is never waited on and never written through: the page loads, the notification it
shows is kept in the click map, and what a link points to stays as it was.

    run_state_files.py <path to tovra> [case filter (a regex)]
"""

import json
import os
import random
import re
import shutil
import stat
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from harness import IDENTIFIER, Failure, Session, check, wait_until

HUGE = 20 * 1024 * 1024
SPARSE = 20 * 1024 ** 3
WORKERS = 2  # private desktops side by side; each runs its share of the cases in turn

# Where each file lives (an XDG base variable and a path below it) and a sound content of it.
FILES = {
    "window-state": ("XDG_CONFIG_HOME", f"{IDENTIFIER}/.window-state.json",
                     b'{"main": {"width": 900, "height": 700, "x": 40, "y": 30, "maximized": false, "fullscreen": false}}'),
    "login-item": ("XDG_CONFIG_HOME", f"autostart/{IDENTIFIER}.desktop",
                   b"[Desktop Entry]\nType=Application\nName=Tovra\nExec=/bin/false\nX-GNOME-Autostart-enabled=true\n"),
    "ui-language": ("XDG_CONFIG_HOME", f"{IDENTIFIER}/ui-language", b"fr"),
    "clicks": ("XDG_DATA_HOME", f"{IDENTIFIER}/notification-clicks.json",
               b'{"clicks": [{"n": "K1", "route": "/spaces/x", "at": 1700000000}], "v": 1}'),
    "update-prompted": ("XDG_CONFIG_HOME", f"{IDENTIFIER}/update-prompted", b"0.13.0"),
    # Only ever written: the pipe and link cases below.
    "clicks-tmp": ("XDG_DATA_HOME", f"{IDENTIFIER}/notification-clicks.json.tmp", b""),
    "log": ("XDG_STATE_HOME", f"{IDENTIFIER}/Tovra.log", b""),
}
LINK_TARGET = b"a file of the user's, elsewhere\n"

WRONG_TYPES = {
    "window-state": b'{"main": {"width": "900", "height": 700.5, "x": null, "y": [1], "maximized": "yes", "fullscreen": 1, "extra": {"a": 1}}, "other": 3}',
    "login-item": b"[Desktop Entry]\nHidden=maybe\nX-GNOME-Autostart-enabled=7\nExec=\n",
    "ui-language": b'{"lang": "de"}',
    "clicks": b'{"clicks": {"n": 1}, "v": "1"}',
    "update-prompted": b'{"version": [0, 13, 0]}',
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def huge(name, sound):
    if name == "window-state":
        return b'{"main": {"width": 900, "height": 700, "pad": "' + b"x" * HUGE + b'"}}'
    if name == "ui-language":
        return b"  es" + b" " * HUGE + b"\n"  # sound if it were read whole, but past the bound
    return sound + b"\n" + b"#" * HUGE


def make_variant(variant, name, path, sound, link_target):
    rng = random.Random(f"{variant}-{name}")
    if variant in ("fifo", "link"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if variant == "fifo":
            os.mkfifo(path, 0o600)  # nobody ever writes or reads it: opening it blocks
        else:
            write(link_target, LINK_TARGET)
            os.symlink(link_target, path)
        return
    if variant == "empty":
        write(path, b"")
    elif variant == "truncated":
        write(path, sound[: len(sound) // 2])
    elif variant == "random":
        write(path, bytes(rng.getrandbits(8) for _ in range(4096)))
    elif variant == "invalid-utf8":
        write(path, sound[:3] + b"\xff\xfe\xc0\xaf" + sound[3:])
    elif variant == "wrong-types":
        write(path, WRONG_TYPES[name])
    elif variant == "extreme":
        write(path, b'{"main": {"width": 2147483647, "height": 2147483647, "x": -2147483648, "y": 2147483647}}')
    elif variant == "huge":
        write(path, huge(name, sound))
    elif variant == "sparse":
        write(path, b"")
        os.truncate(path, SPARSE)
    elif variant == "directory":
        os.makedirs(os.path.join(path, "inside"))
    elif variant == "parent-is-a-file":
        write(os.path.dirname(path), b"not a directory")
    elif variant == "dangling-symlink":
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(os.path.join(os.path.dirname(path), "nowhere"), path)
    elif variant == "symlink-loop":
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(os.path.basename(path), path)
    else:
        raise ValueError(variant)


VARIANTS = ["empty", "truncated", "random", "invalid-utf8", "wrong-types", "huge", "sparse", "directory",
            "parent-is-a-file", "dangling-symlink", "symlink-loop"]
CASES = ([(name, v) for name in FILES if name not in ("clicks-tmp", "log") for v in VARIANTS]
         + [("window-state", "extreme")]
         + [(name, v) for name in ("clicks", "clicks-tmp", "log") for v in ("fifo", "link")])


def install_entry(s):
    """Installed (its desktop entry in place), the shell keeps the clicks of what it shows."""
    write(os.path.join(s.env["XDG_DATA_HOME"], "applications", IDENTIFIER + ".desktop"),
          b"[Desktop Entry]\nType=Application\nName=Tovra\nExec=tovra %u\n")


def reset(s):
    for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        shutil.rmtree(s.env[var], ignore_errors=True)
        if os.path.lexists(s.env[var]):
            os.remove(s.env[var])
        os.makedirs(s.env[var], mode=0o700)


def head(path, limit=64 * 1024):
    """The first bytes of a file: the one read may be a sparse one of 20 GB."""
    with open(path, "rb") as f:
        return f.read(limit)


def read_json(path):
    try:
        return json.loads(head(path).decode("utf-8"))
    except (OSError, ValueError):
        return None


OWNED = {"width": int, "height": int, "x": int, "y": int, "maximized": bool, "fullscreen": bool}


def sound_window_state(doc):
    if not isinstance(doc, dict):
        return False
    for entry in doc.values():
        if not isinstance(entry, dict):
            return False
        for key, value in entry.items():
            if key not in OWNED or type(value) is not OWNED[key]:
                return False
    return True


# The warning a file refused by its size gives (at most one); the others are silent: the
# remembered language counts as none, the prompt marker is read only when an update is
# offered.
SIZE_WARNINGS = {
    "window-state": r"\[WARN\] window state: .* is not usable \(larger than 65536 bytes\)",
    "login-item": r"\[WARN\] open at login: cannot read its state \(.*: larger than 65536 bytes\)",
    "clicks": r"\[WARN\] notifications: the click map .* is not usable \(larger than 65536 bytes\)",
}


def start_without_files(s):
    """How long a start takes to show the window with no state files at all."""
    reset(s)
    started = time.monotonic()
    app = s.launch()
    try:
        window = s.wait_for_window("Tovra", 30)
        check(window is not None, "a start without state files shows the window\n" + app.output())
        return time.monotonic() - started
    finally:
        app.stop()


# A start's time varies with what else the machine does: a timed pair (a start without the
# file, then one with it) is measured again when it missed, a few times at most. A file read
# to its end delays every start by many seconds.
TIMED_ATTEMPTS = 3


def run_case(s, name, variant):
    base, rel, sound = FILES[name]
    path = os.path.join(s.env[base], rel)
    link_target = os.path.join(s.tmp, "link-target")
    what = f"[{name} / {variant}]"
    for attempt in range(TIMED_ATTEMPTS if variant == "sparse" else 1):
        # A file that delays the start would show only in the time the window takes.
        baseline = start_without_files(s) if variant == "sparse" else None
        reset(s)
        make_variant(variant, name, path, sound, link_target)
        if name.startswith("clicks"):
            install_entry(s)
        before = len(s.reports.all())
        started = time.monotonic()
        app = s.launch()
        if baseline is None:
            break
        shown = s.wait_for_window("Tovra", baseline + 1.0)
        took = time.monotonic() - started
        if shown is not None or attempt == TIMED_ATTEMPTS - 1:
            check(shown is not None, f"{what} the window shows within 1 s of a start without the file "
                  f"({baseline:.1f} s): {'after ' + format(took, '.1f') + ' s' if shown else 'not by then'}")
            break
        app.stop()
    try:
        line = app.wait_for_line(r"Tovra desktop 0\.12\.5 on linux loading ", 20)
        check(line is not None, f"{what} starts\n" + app.output())
        new = lambda where: next((r for r in s.reports.all()[before:] if r.get("where") == where), None)  # noqa: E731
        top = wait_until(lambda: new("top"), 30)
        check(top is not None and top["href"].startswith(s.origin), f"{what} shows the origin's page\n" + app.output())
        window = s.wait_for_window("Tovra", 10)
        check(window is not None, f"{what} its window is on screen")
        check(app.alive() and not any("Failed to setup app" in l for l in app.stderr + app.stdout),
              f"{what} keeps running\n" + app.output())
        x, y, w, h, _ = s.geometry(window)
        check(None not in (x, y, w, h) and w <= 1280 and h <= 1024 and -w < x < 1280 and -h < y < 1024,
              f"{what} the window is within the screen: {(x, y, w, h)}")
        if variant == "extreme":
            gdk = [l for l in app.stderr if "Gdk-" in l or "Gtk-" in l]
            check(not gdk, f"{what} the window system is asked for nothing it cannot do: {gdk[:3]}")
        if name == "ui-language" and variant in ("huge", "sparse"):
            check(app.wait_for_line(r"menus in en; ", 5) is not None,
                  f"{what} a file past its bound is not read: the menus start in the system's language")

        lang = wait_until(lambda: new("lang"), 20)
        check(lang is not None and lang["result"] == "resolved", f"{what} the page reports its language: {lang}")

        # Sound files afterwards, wherever the shell can write; a warning where it cannot.
        config = os.path.join(s.env["XDG_CONFIG_HOME"], IDENTIFIER)
        config_ok = os.path.isdir(config)
        language_file = os.path.join(config, "ui-language")
        if config_ok and not (name == "ui-language" and variant == "directory"):
            written = wait_until(lambda: os.path.isfile(language_file) and head(language_file) == b"de", 10)
            check(written, f"{what} \"ui-language\" now holds the page's language")
        else:
            check(app.wait_for_line(r"could not remember the language: ", 10) is not None,
                  f"{what} a language that cannot be kept is a warning\n" + app.output())
        state_file = os.path.join(config, ".window-state.json")
        s.x("xdotool", "windowmove", str(window), "60", "50")
        if config_ok and not (name == "window-state" and variant == "directory"):
            def moved():
                doc = read_json(state_file)
                main = doc.get("main") if isinstance(doc, dict) else None
                return doc if isinstance(main, dict) and main.get("x") == 60 else None
            saved = wait_until(moved, 10)
            check(saved and sound_window_state(saved), f"{what} the window state is written back sound: {saved}")
            check(os.path.getsize(state_file) < 4096, f"{what} and small")
        else:
            check(app.wait_for_line(r"window state: cannot save ", 10) is not None,
                  f"{what} a window state that cannot be saved is a warning\n" + app.output())
        if config_ok:
            leftovers = [f for f in os.listdir(config) if f.endswith(".tmp")]
            check(not leftovers, f"{what} no temporary file is left: {leftovers}")
        if variant == "sparse":
            warned = [l for l in app.stdout if "larger than" in l]
            want = SIZE_WARNINGS.get(name)
            check(len(warned) == (1 if want else 0) and all(re.search(want, l) for l in warned),
                  f"{what} a file past its bound is {'one warning' if want else 'no warning'}: {warned}")
        if variant in ("fifo", "link"):
            check_written_around(s, app, name, variant, path, link_target, what, new)
        check(app.alive(), f"{what} and keeps running\n" + app.output())
        if name == "login-item" and variant in ("directory", "symlink-loop", "huge", "sparse", "parent-is-a-file"):
            check(app.wait_for_line(r"open at login: cannot read its state \(.*\); taking it as off", 5) is not None,
                  f"{what} an unreadable login item counts as off, with a warning\n" + app.output())
    finally:
        app.stop()
    print(f"ok   {what} done", flush=True)


def check_written_around(s, app, name, variant, path, link_target, what, new):
    """The pipe or link cases: the shell wrote its files, around what was put in the way."""
    if name == "log":
        reason = "not a regular file" if variant == "fifo" else "a symbolic link, not followed"
        warned = app.wait_for_line(r"\[log\]\[WARN\] cannot open the log file .*Tovra\.log: " + re.escape(reason)
                                   + r"; logging to standard output only$", 5) is not None
        check(warned, f"{what} the log file is refused with a warning, and the log goes on on standard output"
              + ("" if warned else "\n" + app.output()))
        check(os.path.islink(path) if variant == "link" else stat.S_ISFIFO(os.lstat(path).st_mode),
              f"{what} what is at the log file's name stays as it was")
    else:
        shown = wait_until(lambda: new("notify"), 30)
        check(shown is not None, f"{what} the page showed a notification: {shown}")
        clicks = os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "notification-clicks.json")

        def kept():
            doc = read_json(clicks) if os.path.isfile(clicks) and not os.path.islink(clicks) else None
            entries = doc.get("clicks") if isinstance(doc, dict) else None
            return entries if entries and entries[-1].get("route") == "/?conversation=abc" else None

        check(wait_until(kept, 10) is not None, f"{what} its entry is in the click file: {read_json(clicks)}")
        check(stat.S_IMODE(os.stat(clicks).st_mode) == 0o600, f"{what} the click file is the user's alone")
        check(not os.path.lexists(clicks + ".tmp"), f"{what} no temporary file is left")
        if name == "clicks" and variant == "fifo":
            check(app.wait_for_line(r"notifications: the click map .* is not usable \(not a regular file\)", 0)
                  is not None, f"{what} the pipe was read as a corrupt file, with a warning")
    if variant == "link":
        check(head(link_target) == LINK_TARGET, f"{what} the link's target is unchanged")


def worker(binary, cases, index, failures):
    try:
        with Session(binary, f"state-{index}", substitutions={"PROBES": "lang,notify"}) as s:
            for name, variant in cases:
                try:
                    run_case(s, name, variant)
                except Failure as e:
                    failures.append(str(e))
    except Failure as e:
        failures.append(str(e))


def main():
    if len(sys.argv) < 2:
        print(f"usage: {sys.argv[0]} <path to tovra> [case filter]", file=sys.stderr)
        sys.exit(2)
    pattern = re.compile(sys.argv[2] if len(sys.argv) > 2 else "")
    cases = [c for c in CASES if pattern.search("/".join(c))]
    failures = []
    # The timed cases run alone, after the others: starts made in parallel would time each other.
    timed = [c for c in cases if c[1] == "sparse"]
    rest = [c for c in cases if c[1] != "sparse"]
    with ThreadPoolExecutor(WORKERS) as pool:
        for i in range(WORKERS):
            pool.submit(worker, sys.argv[1], rest[i::WORKERS], i, failures)
    if timed:
        worker(sys.argv[1], timed, WORKERS, failures)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases held", flush=True)
    if failures:
        print("e2e failed:\n" + "\n".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

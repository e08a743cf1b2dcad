"""End-to-end harness: the real binary on a private X server and session bus, in a fresh
home, against fixture origins on 127.0.0.1. Standard library only.

    with Session(binary) as s:
        app = s.launch()
        app.wait_for_line(r"loading")
        s.wait_for_window("Tovra", 3)
        s.screenshot("core")

Everything it starts is killed when the session ends.

Timeouts are nominal seconds, as on a quiet machine: the helpers here (wait_until,
App.wait_for_line, App.wait, Session.wait_for_window, the reports' wait_for) stretch them by
the run's time factor (tests/support/time_factor.py; the sanitizer builds set it). A deadline
a test keeps itself (time.monotonic() + n, the timeout of a subprocess, a queue or a
condition) is seconds(n).
"""

import contextlib
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from fixture_server import FixtureServer, Reports  # noqa: E402
from private_desktop import bus_config, prepare  # noqa: E402
from time_factor import seconds  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IDENTIFIER = "com.quorvane.tovra.desktop"
VERSION = "0.12.5"
LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[a-z_:]+\]\[(INFO|WARN|ERROR)\] ")


# dunst, the notification server of the tests: notifications stay until they are acted on.
DUNSTRC = """[global]
    timeout = 0
    notification_limit = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""


class Failure(Exception):
    pass


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        raise Failure(what)


def wait_until(predicate, timeout, every=0.05):
    """predicate()'s first true value within timeout (nominal) seconds, else its last value."""
    deadline = time.monotonic() + seconds(timeout)
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(every)


@contextlib.contextmanager
def outputs_on_failure(session):
    """Prints what every app of the session wrote when the block fails."""
    try:
        yield
    except Exception:
        for a in session.apps:
            print(a.output())
        raise


def start_xvfb():
    """A private X server on a display the server itself picks, so parallel runs never share one."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
    )
    os.close(write_fd)
    # The server writes the number and the newline separately; closing our end before the newline
    # has arrived kills it, so read the whole line.
    data = b""
    deadline = time.monotonic() + seconds(20)
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(read_fd, 64) if ready else b""
        if not chunk:
            break
        data += chunk
    os.close(read_fd)
    display = data.decode().strip() if data.endswith(b"\n") else ""
    if not display or proc.poll() is not None:
        proc.kill()
        raise Failure("Xvfb did not start")
    return proc, f":{display}"


class App:
    """One started process of the binary, with its output collected line by line."""

    def __init__(self, argv, env):
        self.argv = argv
        self.proc = subprocess.Popen(
            argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
            start_new_session=True,
        )
        self.stdout = []
        self.stderr = []
        self._cond = threading.Condition()
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, self.stdout), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr), daemon=True),
        ]
        for r in self._readers:
            r.start()

    def _read(self, stream, lines):
        for line in stream:
            with self._cond:
                lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for_line(self, pattern, timeout=10.0, stream="stdout"):
        """The first line matching pattern (a regex), waiting up to timeout (nominal) seconds."""
        rx = re.compile(pattern)
        lines = self.stdout if stream == "stdout" else self.stderr
        deadline = time.monotonic() + seconds(timeout)
        with self._cond:
            while True:
                for line in lines:
                    if rx.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and all(not r.is_alive() for r in self._readers)):
                    return None
                self._cond.wait(min(left, 0.2))

    def wait(self, timeout):
        """The exit status, once the process ended and all its output was read; None after
        timeout (nominal) seconds."""
        timeout = seconds(timeout)
        deadline = time.monotonic() + timeout
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        for r in self._readers:
            r.join(max(0.1, deadline - time.monotonic()))
        return status

    def alive(self):
        return self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=seconds(5))
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=seconds(5))
        for r in self._readers:
            r.join(timeout=seconds(2))

    def output(self):
        return "\n".join(["--- stdout"] + self.stdout + ["--- stderr"] + self.stderr)


class Session:
    """A private desktop: Xvfb, a session bus, fresh HOME and XDG dirs, fixture origins."""

    def __init__(self, binary, name, version_delay=0.0, artifacts=None, substitutions=None, window_manager=False):
        self.binary = os.path.abspath(binary)
        self.name = name
        # A real window manager (openbox): maximize, full screen and minimize need one.
        self.window_manager = window_manager
        self.version_delay = version_delay
        # Extra {{KEY}} values for the web app's pages (PROBES turns on optional page checks,
        # LANG is the page's language).
        self.substitutions = dict(substitutions or {})
        # Beside the binary, one folder per session: parallel runs and build trees never share one.
        self.artifacts = artifacts or os.path.join(os.path.dirname(self.binary), "artifacts", name)
        self.apps = []
        self._procs = []
        self.tmp = None

    # ---- set-up and tear-down -----------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        xvfb = getattr(self, "_xvfb", None)
        died = xvfb is not None and xvfb.poll() is not None
        self.close()
        if died and exc[0] is None:
            raise Failure(f"our X server on {self.display} died during the test")
        return False

    def start(self):
        self.tmp = tempfile.mkdtemp(prefix=f"tovra-e2e-{self.name}-")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "TOVRA_"))}
        dirs = {
            "HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data",
            "XDG_STATE_HOME": "state", "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "run",
        }
        for var, sub in dirs.items():
            path = os.path.join(self.tmp, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[var] = path
        self.env.update({"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        # Nothing installed on the machine (desktop entries, D-Bus services) answers for the test.
        private = prepare(self.tmp)
        self.env["XDG_DATA_DIRS"] = private["XDG_DATA_DIRS"]
        self.bus_config = private["BUS_CONFIG"]

        xvfb, self.display = start_xvfb()
        self._procs.append(xvfb)
        self._xvfb = xvfb
        self.env["DISPLAY"] = self.display
        if self.window_manager:
            self._start_window_manager()

        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus(self.bus_config, self.env)

        self.reports = Reports()
        self.frame_server = FixtureServer(self.reports).start()
        self.server = FixtureServer(
            self.reports, substitutions={"FRAME_ORIGIN": self.frame_server.origin, **self.substitutions},
            version_delay=self.version_delay,
        ).start()
        self.origin = self.server.origin
        os.makedirs(self.artifacts, exist_ok=True)

    def start_bus(self, config, env):
        """A session bus on config (see private_desktop.bus_config), ended with the session; its address."""
        dbus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True,
        )
        self._procs.append(dbus)
        address = dbus.stdout.readline().strip()
        if not address:
            raise Failure("dbus-daemon did not start")
        return address

    def private_bus_config(self, name, *service_dirs):
        """A bus configuration of the session's own that starts services from service_dirs alone."""
        path = os.path.join(self.tmp, f"{name}.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(bus_config(*service_dirs))
        return path

    def start_notification_server(self):
        """dunst on the session's bus and display; returns once it answers."""
        rc = os.path.join(self.tmp, "dunstrc")
        with open(rc, "w", encoding="utf-8") as f:
            f.write(DUNSTRC)
        proc = subprocess.Popen(["dunst", "-config", rc], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self._procs.append(proc)
        if wait_until(lambda: self.x("dunstctl", "count", "displayed") is not None, 10, every=0.1):
            return proc
        raise Failure("dunst did not start")

    def _start_window_manager(self):
        wm = subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        self._procs.append(wm)
        deadline = time.monotonic() + seconds(15)
        while self.x("wmctrl", "-m") is None:
            if wm.poll() is not None or time.monotonic() > deadline:
                raise Failure("the window manager did not start")
            time.sleep(0.05)

    def close(self):
        for app in self.apps:
            app.stop()
        for proc in reversed(self._procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                    proc.wait(timeout=seconds(5))
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        # Services the private bus started on its own (the accessibility bus) outlive it;
        # they are ours when their command line names our temporary directory.
        if self.tmp:
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        cmdline = f.read().decode(errors="replace")
                except OSError:
                    continue
                if self.tmp in cmdline:
                    try:
                        os.kill(int(pid), signal.SIGTERM)
                    except (ProcessLookupError, PermissionError):
                        pass
        for s in (getattr(self, "server", None), getattr(self, "frame_server", None)):
            if s:
                s.stop()
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- the app -------------------------------------------------------------------------

    def launch(self, args=(), env=None, url=True):
        """Starts the binary. url=True points TOVRA_URL at the fixture origin; a string sets it."""
        e = dict(self.env)
        if url is True:
            e["TOVRA_URL"] = self.origin
        elif url:
            e["TOVRA_URL"] = url
        e.update(env or {})
        app = App([self.binary, *args], e)
        self.apps.append(app)
        return app

    def install_entry(self):
        """Installs the app as the desktop knows it (a desktop entry named after the identifier,
        starting this binary, for the app's link scheme): notifications carry their clicks
        back to it."""
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, IDENTIFIER + ".desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Tovra\nExec={self.binary} %u\n"
                    "MimeType=x-scheme-handler/tovra;\n")

    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], IDENTIFIER)

    def log_file(self):
        return os.path.join(self.env["XDG_STATE_HOME"], IDENTIFIER, "Tovra.log")

    # ---- the X server --------------------------------------------------------------------

    def x(self, *argv, check_status=True):
        out = subprocess.run(list(argv), env=self.env, capture_output=True, text=True, timeout=seconds(15))
        if check_status and out.returncode != 0:
            return None
        return out.stdout

    def find_windows(self, name="Tovra", visible=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{re.escape(name)}$"]
        out = self.x(*args) or ""
        return [int(w) for w in out.split()]

    def wait_for_window(self, name="Tovra", timeout=3.0):
        deadline = time.monotonic() + seconds(timeout)
        while True:
            ids = self.find_windows(name)
            if ids:
                return ids[0]
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)

    def geometry(self, window):
        """(x, y, width, height, map state) of a window, as xwininfo reports it."""
        out = self.x("xwininfo", "-id", str(window)) or ""

        def field(label):
            m = re.search(rf"{label}:\s+(-?\d+)", out)
            return int(m.group(1)) if m else None

        state = re.search(r"Map State:\s+(\w+)", out)
        return (
            field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"),
            state.group(1) if state else None,
        )

    def wm(self, window, *action):
        """wmctrl on one window: wm(w, "-b", "add,maximized_vert,maximized_horz")."""
        return self.x("wmctrl", "-i", "-r", hex(window), *action) is not None

    def tree(self):
        return self.x("xwininfo", "-root", "-tree") or ""

    def screenshot(self, name):
        path = os.path.join(self.artifacts, f"{name}.png")
        self.x("import", "-display", self.display, "-window", "root", path, check_status=False)
        return path if os.path.exists(path) and os.path.getsize(path) > 0 else None


def install_recording_handler(session, schemes):
    """The session's default handler for the URL schemes ("mailto", "http", ...): each URL it
    is started with becomes a line of the file whose path this returns."""
    record = os.path.join(session.tmp, "opened-" + "-".join(schemes) + ".txt")
    script = record + ".sh"
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, 0o700)
    apps = os.path.join(session.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    entry = "recording-" + "-".join(schemes) + ".desktop"
    mime = "".join(f"x-scheme-handler/{s};" for s in schemes)
    with open(os.path.join(apps, entry), "w", encoding="utf-8") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={script} %u\nMimeType={mime}\n")
    with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a", encoding="utf-8") as f:
        if f.tell() == 0:
            f.write("[Default Applications]\n")
        f.write("".join(f"x-scheme-handler/{s}={entry}\n" for s in schemes))
    return record


def recorded(path):
    """The lines a recording handler wrote so far."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


class HeldRenames:
    """A disk slow to finish one file: in a binary launched with env(), renaming a file onto
    a name that ends in suffix waits until release() (tests/e2e/hold_rename.c, preloaded)."""

    def __init__(self, session, suffix):
        self.suffix = suffix
        self.pipe = tempfile.mktemp(prefix="hold-", dir=session.tmp)
        os.mkfifo(self.pipe, 0o600)

    def env(self):
        return {"LD_PRELOAD": os.environ["HOLD_RENAME_LIBRARY"], "HOLD_RENAME_SUFFIX": self.suffix,
                "HOLD_RENAME_PIPE": self.pipe}

    def release(self):
        """Lets one waiting rename go on; False when none waits."""
        try:
            fd = os.open(self.pipe, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return False  # no reader: nothing waits
        try:
            os.write(fd, b"x")
        finally:
            os.close(fd)
        return True


def default_origin_setting(binary):
    """The built-in default origin of the build the binary belongs to, as CMake cached it."""
    cache = os.path.join(os.path.dirname(os.path.abspath(binary)), "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8") as f:
            for line in f:
                if line.startswith("TOVRA_DEFAULT_ORIGIN:"):
                    return line.split("=", 1)[1].strip()
    return "https://app.tovra.com"


def main_of(test):
    """Runs test(binary) and turns its outcome into the exit status."""
    if len(sys.argv) < 2:
        print(f"usage: {sys.argv[0]} <path to tovra>", file=sys.stderr)
        sys.exit(2)
    try:
        test(sys.argv[1])
    except Failure as e:
        print(f"e2e failed: {e}", file=sys.stderr)
        sys.exit(1)
    sys.exit(0)

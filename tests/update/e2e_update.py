"""Updates end to end: the real binary, run from a copy in a temporary directory, finds a
newer version on a local HTTPS server (its own test CA, trusted through SSL_CERT_FILE),
prompts, and on acceptance downloads, verifies, replaces the copy and restarts into it.
Then each failure: a tampered package, a signature for another version, a 404, an http
TOVRA_UPDATE_URL and an install that cannot replace the executable, each with its logged
reason and (for the install failures) the download page handed to the browser. And a
notification shown just before the restart: its entry is in the click file afterwards.

The restart from a start the desktop made over D-Bus and from a start by a link, into the
real new build: a plain start that shows the origin's page. With a tray: accepted while the
window sits in the tray, the new build starts in the tray and stays there; shown again, the
next update restarts plainly and shows it. Each restarted process holds no more than a fresh
start does, and no child of the process it replaced. A hostile server: what it sends
reaches the log only escaped. A download killed half way: the next start removes its file.

    e2e_update.py <path to tovra>      (UPDATE_E2E_ONLY=name,name runs only those cases)

The first check runs 20 s after start, so each case takes about half a minute.
"""

import base64
import collections
import fcntl
import json
import os
import platform
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import IDENTIFIER, LOG_LINE, App, HeldRenames, Session, check, main_of, seconds, wait_until  # noqa: E402
from run_install import LogFile, app_call, bus_owner_pid, stop  # noqa: E402
from run_tray import SYSTEM_PYTHON, TOOL, request_close, tool  # noqa: E402

KEY = os.path.join(ROOT, "tests", "data", "update", "test-only.key")
DOWNLOAD_PAGE = "https://tovra.com/download"
ACCEPT = "Update and restart"


class UpdateServer:
    """https_server.py on a directory of packages and manifests."""

    def __init__(self, root):
        self.root = root
        self.www = os.path.join(root, "www")
        os.makedirs(self.www, exist_ok=True)
        port_file = os.path.join(root, "port")
        self.log = open(os.path.join(root, "server.log"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "https_server.py"), "--dir", self.www, "--certs",
             os.path.join(root, "certs"), "--port-file", port_file],
            stdout=subprocess.DEVNULL, stderr=self.log, start_new_session=True)
        if not wait_until(lambda: os.path.exists(port_file) or self.proc.poll() is not None, 30) \
                or not os.path.exists(port_file):
            raise RuntimeError("the HTTPS fixture server did not start")
        with open(port_file) as f:
            self.port = int(f.read())
        self.ca = os.path.join(root, "certs", "ca.crt")
        self.base = f"https://127.0.0.1:{self.port}"

    def put(self, name, data, mode=0o644):
        path = os.path.join(self.www, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def sign(self, name, trusted):
        sig = os.path.join(self.root, name + ".minisig")
        subprocess.run(["minisign", "-S", "-q", "-s", KEY, "-m", os.path.join(self.www, name), "-x", sig,
                        "-t", trusted], check=True, stdin=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def manifest(self, name, version, package_path, signature):
        doc = {
            "version": version, "notes": "e2e", "pub_date": "2026-01-31T12:00:00Z",
            "platforms": {f"linux-{platform.machine()}": {"url": self.base + package_path, "signature": signature}},
        }
        self.put(name, json.dumps(doc).encode())
        return f"{self.base}/{name}"

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=seconds(5))
        self.log.close()


def ensure(condition, what, detail):
    """check() with the detail printed only when it fails."""
    check(condition, what if condition else f"{what}\n{detail}")


def new_version_script(marker):
    return (f"#!/bin/sh\n# tovra 0.13.0 (test package)\necho \"$0 $*\" > '{marker}'\n").encode()


def install_fake_browser(s, opened_file):
    """The session's default https handler writes the URL it was given to a file."""
    script = os.path.join(s.tmp, "browser.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\necho \"$1\" >> '{opened_file}'\n")
    os.chmod(script, 0o755)
    apps = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n"
                "x-scheme-handler/http=e2e-browser.desktop\n")


def wait_for_file(path, content, timeout):
    """Whether the file holds exactly content within timeout seconds."""
    def holds():
        try:
            with open(path) as f:
                return f.read() == content
        except FileNotFoundError:
            return False

    return wait_until(holds, timeout)


def copy_binary(binary, where):
    os.makedirs(where, exist_ok=True)
    exe = os.path.join(where, "tovra")
    shutil.copy2(binary, exe)
    return exe


def accept_prompt(s, app, main_window):
    """Finds the prompt (a second window titled "Tovra") and presses its default button."""
    dialog = wait_until(lambda: next((w for w in s.find_windows("Tovra") if w != main_window), None), 15, every=0.1)
    ensure(dialog is not None, "the update prompt is on screen", s.tree())
    s.screenshot("e2e-update-prompt")
    # Return goes to the focused window: press it once the prompt has the focus.
    def focused():
        s.x("xdotool", "windowfocus", "--sync", str(dialog), check_status=False)
        return (s.x("xdotool", "getwindowfocus") or "").strip() == str(dialog)

    wait_until(focused, 10, every=0.1)
    ensure((s.x("xdotool", "getwindowfocus") or "").strip() == str(dialog), "the prompt has the focus", s.tree())
    s.x("xdotool", "key", "--clearmodifiers", "Return")
    line = app.wait_for_line(r"update notice: (accepted|later)", 10)
    ensure(line is not None and line.endswith("accepted"), f"the prompt was accepted: {line}", app.output())


def wait_seq(app, patterns, timeout):
    """Each pattern logged, in this order."""
    deadline = time.monotonic() + seconds(timeout)
    for p in patterns:
        line = app.wait_for_line(p, max(0.1, deadline - time.monotonic()))
        ensure(line is not None, f"logged: {p}", app.output())
    lines = list(app.stdout)
    at = 0
    for p in patterns:
        rx = re.compile(p)
        found = next((i for i in range(at, len(lines)) if rx.search(lines[i])), None)
        ensure(found is not None, f"{p} comes after the lines before it", "\n".join(lines))
        at = found + 1


def start(s, server, exe, manifest_url, extra_env=None):
    """Starts the copy of the binary (not the build's) against the fixture origin."""
    env = dict(s.env)
    env.update({"TOVRA_URL": s.origin, "TOVRA_UPDATE_URL": manifest_url, "SSL_CERT_FILE": server.ca})
    env.update(extra_env or {})
    app = App([exe], env)
    s.apps.append(app)
    ensure(app.wait_for_line(r"Tovra desktop 0\.12\.5 on linux loading", 20) is not None, "started", app.output())
    main_window = s.wait_for_window("Tovra", 10)
    check(main_window is not None, "the main window is on screen")
    return app, main_window


def case_installs_and_restarts(binary):
    with Session(binary, "update-ok") as s:
        server = UpdateServer(os.path.join(s.tmp, "srv"))
        try:
            marker = os.path.join(s.tmp, "restarted.txt")
            server.put("tovra-0.13.0", new_version_script(marker), 0o755)
            sig = server.sign("tovra-0.13.0", "version:0.13.0 file:tovra-0.13.0")
            url = server.manifest("update.json", "0.13.0", "/tovra-0.13.0", sig)
            exe = copy_binary(binary, os.path.join(s.tmp, "bin"))
            app, main_window = start(s, server, exe, url)

            wait_seq(app, [
                re.escape(f"update manifest from TOVRA_UPDATE_URL: {url}"),
                r"update available: 0\.13\.0$",
                r"update notice for 0\.13\.0: install in place$",
                r"update ui: ready$",
            ], 40)
            # The marker is written after that line, and the prompt after the marker.
            check(wait_for_file(os.path.join(s.config_dir(), "update-prompted"), "0.13.0", 10),
                  "the marker holds the version")
            accept_prompt(s, app, main_window)
            wait_seq(app, [
                r"update notice: accepted$", r"update ui: downloading$", r"update ui: installing$",
                r"update ui: restarting$", r"update installed; restarting$",
            ], 30)
            status = app.wait(15)
            ensure(status == 0, f"the process became the new version and ended ({status})", app.output())
            check(os.path.exists(marker), "the new executable ran")
            with open(marker) as f:
                ran = f.read().strip()
            check(ran.startswith(exe), f"restarted from the installed path: {ran}")
            with open(exe, "rb") as f:
                check(f.read() == new_version_script(marker), "the executable was replaced by the package")
            check(stat.S_IMODE(os.stat(exe).st_mode) == 0o755, "the new executable has mode 755")
            check(os.listdir(os.path.dirname(exe)) == ["tovra"], "no temporary file left beside it")
            with open(server.log.name) as f:
                check("accept=application/octet-stream" in f.read(), "the package was asked for as octet-stream")
        finally:
            server.stop()


class LoggedApp:
    """The lines of the program as its log file holds them, through the calls that App offers
    (for a program the bus started, whose output is the bus's)."""

    def __init__(self, path):
        self.log = LogFile(path)

    @property
    def stdout(self):
        return self.log.lines()

    def wait_for_line(self, pattern, timeout=10.0):
        return self.log.wait_for(pattern, timeout)

    def output(self):
        return "\n".join(["--- log file"] + self.log.lines())


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def start_by_dbus(s, env, exe):
    """The way the desktop starts a D-Bus activatable app from its menu: a bus that knows the
    app's service (run with --gapplication-service), and an Activate call on its name."""
    services = os.path.join(env["XDG_DATA_HOME"], "dbus-1", "services")
    os.makedirs(services, exist_ok=True)
    with open(os.path.join(services, f"{IDENTIFIER}.service"), "w") as f:
        f.write(f"[D-BUS Service]\nName={IDENTIFIER}\nExec={exe} --gapplication-service\n")
    # The programs the bus starts get its environment, as a login session hands its own.
    config = s.private_bus_config("restart-bus", services)
    bus = App(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"], env)
    s.apps.append(bus)
    address = bus.wait_for_line(r"^unix:", 10)
    check(bool(address), "a session bus that can start the app")
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    app_call(env, "Activate", "{}")
    pid = wait_until(lambda: bus_owner_pid(env), 15)
    check(bool(pid), "the Activate call started the app on the bus")
    return pid


def this_build_as_update(s, server, binary):
    """Version 0.13.0 is this very build, so that the restarted program is a real one (and
    offers the update again): the manifest's URL, and the copy of the binary to run."""
    shutil.copy2(binary, os.path.join(server.www, "tovra-0.13.0"))
    sig = server.sign("tovra-0.13.0", "version:0.13.0")
    url = server.manifest("update.json", "0.13.0", "/tovra-0.13.0", sig)
    return url, copy_binary(binary, os.path.join(s.tmp, "bin"))


def case_restarts_plainly(binary, how):
    """After "Update and restart" from a start by the bus or by a link, the new build starts
    plainly: neither the service flag nor the spent link comes along, and its window shows
    the origin's page."""
    link = "tovra://auth/verify-email?token=spent"
    with Session(binary, f"update-restart-{how}") as s:
        server = UpdateServer(os.path.join(s.tmp, "srv"))
        try:
            url, exe = this_build_as_update(s, server, binary)
            env = dict(s.env)
            env.update({"TOVRA_URL": s.origin, "TOVRA_UPDATE_URL": url, "SSL_CERT_FILE": server.ca})
            app = LoggedApp(s.log_file())
            if how == "dbus":
                pid = start_by_dbus(s, env, exe)
                first = [exe, "--gapplication-service"]
                first_page = re.escape(f"page loaded: {s.origin}/") + "$"
            else:
                started = App([exe, link], env)
                s.apps.append(started)
                pid = started.proc.pid
                first = [exe, link]
                first_page = re.escape(f"page loaded: {s.origin}/auth/verify-email?[redacted]") + "$"
            check(cmdline(pid) == first, f"started as {first}")
            ensure(app.wait_for_line(first_page, 20) is not None, "the first page loaded", app.output())
            main_window = s.wait_for_window("Tovra", 10)
            check(main_window is not None, "the window is on screen")

            wait_seq(app, [r"update available: 0\.13\.0$"], 40)
            accept_prompt(s, app, main_window)
            wait_seq(app, [r"update ui: restarting$", r"update installed; restarting$"], 60)
            mark = len(app.stdout)
            s.reports.clear()
            # The same process runs the new file once the old one, replaced, is gone from it;
            # its arguments are in place a moment after the file.
            exec_done = wait_until(lambda: os.readlink(f"/proc/{pid}/exe") == exe and cmdline(pid), 20)
            ensure(exec_done, "the process runs the installed file", app.output())
            ensure(cmdline(pid) == [exe], f"the restart passes the program path alone: {cmdline(pid)}",
                   app.output())

            page = wait_until(lambda: next((l for l in app.stdout[mark:] if re.search(
                re.escape(f"page loaded: {s.origin}/") + "$", l)), None), 30, every=0.1)
            ensure(page is not None, "the restarted program loaded the origin's page", app.output())
            shown = s.reports.wait_for(lambda r: r.get("where") == "top" and r.get("href") == f"{s.origin}/", 15)
            check(bool(shown), "the origin's page ran in it")
            check(s.wait_for_window("Tovra", 10) is not None, "its window is on screen")
            after = app.stdout[mark:]
            ensure(not any("deep link" in l or "verify-email" in l for l in after), "the spent link is not opened again",
                   "\n".join(after))
            if how == "dbus":
                check(bus_owner_pid(env) == pid, "it owns the app's bus name")
                stop(env, pid)
        finally:
            server.stop()


def descriptors(pid):
    """What the process holds open: files by path, sockets, pipes and the like by kind."""
    held = collections.Counter()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            held[re.sub(r":\[\d+\]$", "", os.readlink(f"/proc/{pid}/fd/{fd}"))] += 1
        except OSError:
            pass  # closed meanwhile
    return held


def children(pid):
    """The state letter of each child of the process (Z: ended, not reaped)."""
    states = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            states.append(fields[0])
    return states


def logged_after(app, mark, pattern, timeout):
    """The first line from line number mark on that matches pattern, waiting up to timeout."""
    rx = re.compile(pattern)
    return wait_until(lambda: next((l for l in app.stdout[mark:] if rx.search(l)), None), timeout, every=0.1)


def like_a_fresh_start(pid, fresh, fresh_children, what):
    """The process (restarted) holds nothing that a fresh start at the same point did not,
    and has no child beyond those of a fresh start, none of them ended and not reaped.
    Waits out what it opens or starts for a moment."""
    clean = wait_until(lambda: not (descriptors(pid) - fresh), 10)
    ensure(clean, f"{what} holds the descriptors of a fresh start",
           f"beyond a fresh start's: {dict(descriptors(pid) - fresh)}")
    kids = wait_until(lambda: (lambda c: "Z" not in c and len(c) <= len(fresh_children))(children(pid)), 10)
    ensure(kids, f"{what} has no child left over", f"children {children(pid)}, a fresh start's {fresh_children}")


def case_restart_from_tray(binary):
    """Accepted while the window sits in the tray, the update restarts the program with
    "--in-tray" alone; the new process says so at its first page and keeps the window hidden.
    Shown again from the tray, the next update (the tray menu's item) restarts it with the
    program alone and shows the window. Neither restart carries anything of the old process."""
    with Session(binary, "update-restart-tray") as s:
        server = UpdateServer(os.path.join(s.tmp, "srv"))
        try:
            url, exe = this_build_as_update(s, server, binary)
            watcher = App([SYSTEM_PYTHON, TOOL, "watcher"], s.env)
            s.apps.append(watcher)
            check(watcher.wait_for_line(r"^ready$", 10) is not None, "a stand-in tray watcher owns its name")
            app, main_window = start(s, server, exe, url)
            pid = app.proc.pid

            def registered(n):
                """The bus name of the n-th tray icon registered with the watcher."""
                names = wait_until(lambda: (lambda r: r if len(r) >= n else None)(
                    [l.split()[1] for l in watcher.stdout if l.startswith("registered ")]), 15)
                ensure(bool(names), f"tray icon {n} registered", watcher.output())
                return names[n - 1]

            registered(1)
            request_close(s.display, main_window)
            ensure(app.wait_for_line(r"window closed to the tray$", 5) is not None, "closed to the tray", app.output())
            check(bool(wait_until(lambda: not s.find_windows("Tovra"), 5)), "the window is hidden")

            wait_seq(app, [r"update available: 0\.13\.0$", r"update ui: ready$"], 40)
            prompt = wait_until(lambda: s.find_windows("Tovra"), 15)
            ensure(bool(prompt), "the update prompt is on screen", s.tree())
            fresh, fresh_children = descriptors(pid), children(pid)
            accept_prompt(s, app, main_window)
            wait_seq(app, [r"update installed; restarting$"], 60)
            mark = len(app.stdout)
            ran = wait_until(lambda: os.readlink(f"/proc/{pid}/exe") == exe and cmdline(pid), 20)
            ensure(ran, "the process runs the installed file", app.output())
            ensure(cmdline(pid) == [exe, "--in-tray"], f"restarted as the program and --in-tray: {cmdline(pid)}",
                   app.output())
            stays = logged_after(app, mark, r"\] reopened after an update while it sat in the tray: staying there$", 30)
            ensure(stays, "the restarted program says it stays in the tray", app.output())
            # Past the launcher watchdog too, which shows a window that is not in the tray.
            check(not wait_until(lambda: s.find_windows("Tovra"), 4), "its window stays hidden")
            ensure(logged_after(app, mark, r"update ui: ready$", 40), "the restarted program checked for updates",
                   app.output())
            like_a_fresh_start(pid, fresh, fresh_children, "the program restarted into the tray")

            # Shown from the tray, the window is on screen when the tray menu's update item
            # starts the next install.
            name = registered(2)
            tool(s, "activate", name)
            window = s.wait_for_window("Tovra", 10)
            check(window is not None, "the tray icon shows the window")
            menu = json.loads(tool(s, "props", name))["Menu"]
            item = wait_until(lambda: next((i for i in json.loads(tool(s, "layout", name, menu))
                                            if "0.13.0" in (i.get("label") or "")), None), 10)
            ensure(item is not None, "the tray menu offers the update", tool(s, "layout", name, menu))
            mark = len(app.stdout)
            tool(s, "click", name, menu, str(item["id"]))
            ensure(logged_after(app, mark, r"update installed; restarting$", 60), "installed again", app.output())
            mark = len(app.stdout)
            ensure(wait_until(lambda: cmdline(pid) == [exe], 20), f"restarted as the program alone: {cmdline(pid)}",
                   app.output())
            page = logged_after(app, mark, re.escape(f"page loaded: {s.origin}/") + "$", 30)
            ensure(page, "the restarted program loaded the origin's page", app.output())
            check(s.wait_for_window("Tovra", 10) is not None, "its window is on screen")
            check(not any("staying there" in l for l in app.stdout[mark:]), "it does not stay in the tray")
            ensure(logged_after(app, mark, r"update ui: ready$", 40), "the restarted program checked for updates",
                   app.output())
            like_a_fresh_start(pid, fresh, fresh_children, "the program restarted again")
        finally:
            server.stop()


FORGED = "\n[2026-01-01][00:00:00][tovra_desktop_lib][INFO] update installed; restarting FORGED\u2028x"


def case_server_text_escaped(binary):
    """A manifest whose version and package URL carry line breaks: each log line that quotes
    them stays one line, in the output and in the log file."""
    with Session(binary, "update-forged") as s:
        server = UpdateServer(os.path.join(s.tmp, "srv"))
        try:
            install_fake_browser(s, os.path.join(s.tmp, "opened.txt"))
            # Around its numbers the version may carry white space and still be newer.
            doc = {"version": "\n0.13.0\u2028",
                   "platforms": {f"linux-{platform.machine()}": {"url": FORGED, "signature": "unused"}}}
            server.put("update.json", json.dumps(doc).encode())
            exe = copy_binary(binary, os.path.join(s.tmp, "bin"))
            app, main_window = start(s, server, exe, f"{server.base}/update.json")
            version = re.escape("\\n0.13.0\\u{2028}")
            wait_seq(app, [r"\[INFO\] update available: " + version + "$",
                           r"\[INFO\] update notice for " + version + ": install in place$"], 40)
            accept_prompt(s, app, main_window)
            wait_seq(app, [
                r"\[ERROR\] update failed: not a URL: " + re.escape(
                    "\\n[2026-01-01][00:00:00][tovra_desktop_lib][INFO] update installed; restarting FORGED\\u{2028}x")
                + "; opening the download page instead$",
            ], 30)
            log = LogFile(s.log_file())
            # The file sink writes each record after standard output has it.
            ensure(log.wait_for(r"\[ERROR\] update failed: not a URL: ") is not None,
                   "the log file has the error", "\n".join(log.lines()))
            for where, lines in (("standard output", list(app.stdout)), ("the log file", log.lines())):
                # splitlines() breaks the log file's lines also at U+2028, as some viewers do.
                loose = [l for l in lines if not LOG_LINE.match(l)]
                ensure(not loose, f"every line of {where} is a record of its own", "\n".join(loose))
                forged = [l for l in lines if "FORGED" in l]
                ensure(len(forged) == 1 and "[ERROR] update failed: " in forged[0],
                       f"{where} quotes the URL once, in the error", "\n".join(forged))
        finally:
            server.stop()


STAGED = re.compile(r"\.tovra\.update-[A-Za-z0-9]{6}")


def case_killed_download(binary):
    """A download killed half way leaves its package beside the executable; the next start
    removes it, and nothing else: not a link with such a name, nor the package of a download
    that is still under way (another process holds its lock)."""
    with Session(binary, "update-killed") as s:
        server = UpdateServer(os.path.join(s.tmp, "srv"))
        try:
            exe = copy_binary(binary, os.path.join(s.tmp, "bin"))
            bindir = os.path.dirname(exe)
            # Endless at 64 KiB/s: the download goes on for as long as the test needs.
            url = server.manifest("update.json", "0.13.0", "/stream?send=endless&rate=65536", "unused")
            app, main_window = start(s, server, exe, url)
            wait_seq(app, [r"update available: 0\.13\.0$"], 40)
            accept_prompt(s, app, main_window)
            wait_seq(app, [r"update ui: downloading$"], 30)

            def growing():
                return [f for f in os.listdir(bindir) if STAGED.fullmatch(f)
                        and os.path.getsize(os.path.join(bindir, f)) > 0]

            staged = wait_until(growing, 15)
            check(len(staged) == 1, f"the package is staged beside the executable ({os.listdir(bindir)})")
            app.stop(signal.SIGKILL)
            left = os.path.join(bindir, staged[0])
            check(os.path.exists(left), "the killed download left it behind")

            outside = os.path.join(s.tmp, "not-a-package")
            with open(outside, "w") as f:
                f.write("keep")
            link = os.path.join(bindir, ".tovra.update-Lnk123")
            os.symlink(outside, link)
            live = os.path.join(bindir, ".tovra.update-Liv123")
            with open(live, "w") as f:
                f.write("downloading")
            with open(live) as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                again, _ = start(s, server, exe, url)
                line = again.wait_for_line(
                    re.escape(f"removed 1 stale update package(s) from {bindir}") + "$", 20)
                ensure(line is not None, "the next start removed a stale package", again.output())
                check(not os.path.exists(left), "the killed download's package is gone")
                check(os.path.islink(link) and open(outside).read() == "keep", "the link and its target are left")
                check(os.path.exists(live), "the package of a download under way is left")
        finally:
            server.stop()


def case_restart_finishes_the_click_file(binary):
    """A notification shown just before the user accepts the update, while the disk is still
    busy with the click file: the restart finishes the write first."""
    with Session(binary, "update-writes", substitutions={"PROBES": "notify"}) as s:
        server = UpdateServer(os.path.join(s.tmp, "srv"))
        try:
            s.install_entry()
            s.start_notification_server()
            marker = os.path.join(s.tmp, "restarted.txt")
            server.put("tovra-0.13.0", new_version_script(marker), 0o755)
            sig = server.sign("tovra-0.13.0", "version:0.13.0 file:tovra-0.13.0")
            url = server.manifest("update.json", "0.13.0", "/tovra-0.13.0", sig)
            exe = copy_binary(binary, os.path.join(s.tmp, "bin"))
            disk = HeldRenames(s, "/notification-clicks.json")
            app, main_window = start(s, server, exe, url, disk.env())
            shown = s.reports.wait_for(lambda r: r.get("where") == "notify", 30)
            ensure(shown is not None and shown["result"] == "null", f"notify answers null ({shown})", app.output())

            wait_seq(app, [r"update available: 0\.13\.0$", r"update ui: ready$"], 40)
            accept_prompt(s, app, main_window)
            wait_seq(app, [r"update installed; restarting$"], 30)
            waits = wait_until(lambda: not app.alive() or app.wait_for_line(
                r"\[runtime\]\[INFO\] finishing 1 state write\(s\) before the process ends$", 0), 10)
            ensure(waits and app.alive(), "the restart waits for the click file's write", app.output())
            check(disk.release(), "the held write goes on")
            ensure(app.wait(15) == 0, "then the process became the new version and ended", app.output())
            check(os.path.exists(marker), "the new executable ran")
            clicks = os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "notification-clicks.json")
            with open(clicks, encoding="utf-8") as f:
                entries = json.load(f)["clicks"]
            check(len(entries) == 1 and entries[0]["route"] == "/?conversation=abc",
                  f"the entry of the notification shown just before is in the file ({entries})")
        finally:
            server.stop()


def case_failure(binary, name, prepare, reason, extra=None):
    """prepare(server, s, exe) -> manifest URL; reason: regex of the error text."""
    with Session(binary, f"update-{name}") as s:
        server = UpdateServer(os.path.join(s.tmp, "srv"))
        try:
            opened = os.path.join(s.tmp, "opened.txt")
            install_fake_browser(s, opened)
            exe = copy_binary(binary, os.path.join(s.tmp, "bin"))
            original = open(exe, "rb").read()
            url = prepare(server, s, exe)
            app, main_window = start(s, server, exe, url)
            if extra:
                extra(s, exe)
            if name == "http-url":
                wait_seq(app, [re.escape(f"update manifest from TOVRA_UPDATE_URL: {url}"),
                               r"update check failed: " + reason], 40)
                # The failure is the check's last line: an announcement would be above it.
                check(app.wait_for_line(r"update available", 0) is None, "no update is announced")
                return
            wait_seq(app, [r"update available: 0\.13\.0$"], 40)
            accept_prompt(s, app, main_window)
            wait_seq(app, [
                r"update ui: downloading$",
                r"\[ERROR\] update failed: " + reason + r"; opening the download page instead$",
                r"update ui: ready$",
                re.escape(f"opening outside the app: {DOWNLOAD_PAGE}"),
            ], 30)
            # The install's own thread said the lines above last: had it installed, it would
            # have said so before them.
            check(app.wait_for_line(r"update installed", 0) is None, "nothing was installed")
            # The handler creates the file before it writes the line: wait for the line.
            check(wait_for_file(opened, DOWNLOAD_PAGE + "\n", 10),
                  "the browser was started, once, with the download page")
            check(app.alive(), "the shell carries on")
            staged = [f for f in os.listdir(os.path.dirname(exe)) if ".update-" in f]
            check(not staged, f"no staged package is left beside the executable ({staged})")
            if os.path.exists(exe):
                with open(exe, "rb") as f:
                    check(f.read() == original, "the executable is unchanged")
        finally:
            server.stop()


def good_package(server, name="tovra-0.13.0"):
    server.put(name, new_version_script("/dev/null"), 0o755)


def prepare_tampered(server, s, exe):
    good_package(server)
    sig = server.sign("tovra-0.13.0", "version:0.13.0")
    server.put("tovra-0.13.0", new_version_script("/dev/null") + b"# one more line\n", 0o755)
    return server.manifest("update.json", "0.13.0", "/tovra-0.13.0", sig)


def prepare_other_version(server, s, exe):
    good_package(server)
    sig = server.sign("tovra-0.13.0", "version:0.12.9")
    return server.manifest("update.json", "0.13.0", "/tovra-0.13.0", sig)


def prepare_404(server, s, exe):
    good_package(server)
    sig = server.sign("tovra-0.13.0", "version:0.13.0")
    return server.manifest("update.json", "0.13.0", "/gone/tovra-0.13.0", sig)


def prepare_http(server, s, exe):
    return f"http://127.0.0.1:{server.port}/update.json"


def prepare_good(server, s, exe):
    good_package(server)
    sig = server.sign("tovra-0.13.0", "version:0.13.0")
    return server.manifest("update.json", "0.13.0", "/tovra-0.13.0", sig)


def remove_running_copy(s, exe):
    # The directory loses the executable while it runs: nothing is left to replace.
    os.unlink(exe)


def test(binary):
    only = os.environ.get("UPDATE_E2E_ONLY")
    cases = {
        "ok": lambda: case_installs_and_restarts(binary),
        "writes": lambda: case_restart_finishes_the_click_file(binary),
        "tampered": lambda: case_failure(binary, "tampered", prepare_tampered,
                                         re.escape("update signature does not match the package")),
        "other-version": lambda: case_failure(binary, "other-version", prepare_other_version,
                                              re.escape("update signature is not for version 0.13.0 "
                                                        "(trusted comment: version:0.12.9)")),
        "404": lambda: case_failure(binary, "404", prepare_404,
                                    re.escape("update download answered with status 404")),
        "http-url": lambda: case_failure(binary, "http-url", prepare_http,
                                         re.escape("update endpoint must use https: http://127.0.0.1:")),
        "install": lambda: case_failure(binary, "install", prepare_good,
                                        re.escape("the running executable was removed"), remove_running_copy),
        "restart-dbus": lambda: case_restarts_plainly(binary, "dbus"),
        "restart-link": lambda: case_restarts_plainly(binary, "link"),
        "restart-tray": lambda: case_restart_from_tray(binary),
        "forged-text": lambda: case_server_text_escaped(binary),
        "killed-download": lambda: case_killed_download(binary),
    }
    for name, run in cases.items():
        if only and name not in only.split(","):
            continue
        print(f"--- {name}", flush=True)
        run()


if __name__ == "__main__":
    main_of(test)

"""End to end: the program as the desktop sees it once installed.

`cmake --install` into a fresh prefix, then a private desktop (Xvfb and a session bus whose
data dirs hold that prefix, as ~/.local/share or /usr/share would): the desktop entry
validates and handles the "tovra" scheme; `gio open tovra://...` has the bus start the
program (D-Bus activation, the way the desktop starts it), which opens the link's page on
the origin; a second link reaches the running program; the program counts as the
installed app, so a notification it shows comes back to it when clicked in the
notification server (dunst) and opens its page, also after the app was quit.

With --deb: the Debian package that cpack makes of the build, its metadata and files. A build
that trusts the test key must refuse to be packaged; the package is then made of a twin
build without it.

    run_install.py [--deb] <build dir>
"""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from http.server import SimpleHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import IDENTIFIER, ROOT, App, Failure, Session, check, seconds, wait_until  # noqa: E402

ENTRY = f"{IDENTIFIER}.desktop"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
SPACE = "install-check"
# What the install and cpack print when they refuse a build that trusts the test key.
REFUSAL = "configured with TOVRA_TEST_KEYS=ON: its tovra trusts the published test update key"

# The web app's pages that the links and the notifications open: each reports where it
# is, and two of them ask for a notification that opens the next page.
NOTIFY_FROM = {"/auth/magic-link/verify": f"/spaces/{SPACE}", f"/spaces/{SPACE}": "/?notice=after-restart"}
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Fixture page</title></head>
<body><h1>Fixture page</h1><script>
(async function () {
  const report = (data) => fetch("/report", { method: "POST", body: JSON.stringify(data) });
  await report({ where: "page", href: location.href });
  const path = (NOTIFY_FROM)[location.pathname];
  if (!path) return;
  // The shell takes a notification only once the page's own load has finished.
  if (document.readyState !== "complete") await new Promise((r) => window.addEventListener("load", r));
  let answer = "not_tovra_origin";
  for (let i = 0; i < 20 && answer === "not_tovra_origin"; i++) {
    await new Promise((r) => setTimeout(r, 250));
    try {
      answer = await window.__SHELL_BRIDGE__.invoke("notify", { title: "Install check", body: path, path: path });
    } catch (e) {
      answer = String(e);
    }
  }
  await report({ where: "notify", from: location.pathname, answer: answer });
})();
</script></body></html>
""".replace("NOTIFY_FROM", json.dumps(NOTIFY_FROM))


def serve_pages(server):
    """Adds the pages above to a harness fixture server."""
    base = server.httpd.RequestHandlerClass

    class Handler(base):
        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path.startswith(("/auth/", "/spaces/")):
                self._send(200, PAGE, "text/html; charset=utf-8")
                return
            base.do_GET(self)

    server.httpd.RequestHandlerClass = Handler


def run(argv, env, timeout=30, ok=True):
    try:
        out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=seconds(timeout))
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(argv)} did not end within {seconds(timeout)} s")
    if ok and out.returncode != 0:
        raise Failure(f"{' '.join(argv)} exited {out.returncode}: {out.stderr.strip()}")
    return out


class LogFile:
    """The installed program's log file, read as it grows (its output goes to the bus)."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, pattern, timeout=15.0, after=0):
        """The first line from line number `after` on that matches pattern."""
        rx = re.compile(pattern)
        return wait_until(lambda: next((l for l in self.lines()[after:] if rx.search(l)), None), timeout, every=0.1)


def check_install(prefix):
    share = os.path.join(prefix, "share")
    exe = os.path.join(prefix, "bin", "tovra")
    check(os.access(exe, os.X_OK), "the executable is installed")
    entry = os.path.join(share, "applications", ENTRY)
    check(os.path.isfile(entry), "the desktop entry is named after the identifier")
    out = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check(out.returncode == 0 and not out.stdout.strip(), f"desktop-file-validate passes {out.stdout.strip()}")
    with open(entry, encoding="utf-8") as f:
        text = f.read().splitlines()
    for line in ("Name=Tovra", f"Icon={IDENTIFIER}", f"Exec={exe} %u", "MimeType=x-scheme-handler/tovra;",
                 "DBusActivatable=true"):
        check(line in text, f"the entry has {line}")
    service = os.path.join(share, "dbus-1", "services", f"{IDENTIFIER}.service")
    with open(service, encoding="utf-8") as f:
        lines = f.read().splitlines()
    check(f"Name={IDENTIFIER}" in lines and f"Exec={exe} --gapplication-service" in lines,
          "the D-Bus service starts the installed executable as a service")
    for size in ICON_SIZES:
        icon = os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps", f"{IDENTIFIER}.png")
        with open(icon, "rb") as f:
            head = f.read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and int.from_bytes(head[16:20], "big") == size,
              f"hicolor icon {size}x{size}")


def bus_owner_pid(env):
    out = run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{IDENTIFIER}"], env, ok=False)
    m = re.search(r"uint32 (\d+)", out.stdout)
    return int(m.group(1)) if m else None


def test(build):
    with Session(os.path.join(build, "tovra"), "install") as s:
        serve_pages(s.server)
        prefix = os.path.join(s.tmp, "prefix")
        if test_keys(build):
            refused = run(["cmake", "--install", build, "--prefix", prefix], s.env, timeout=120, ok=False)
            check(refused.returncode != 0 and said(REFUSAL, refused) and not os.path.exists(prefix),
                  f"a build that trusts the test key refuses a plain install: {refused.stderr.strip()}")
        # This scratch prefix is what the flag is for; the install rules take it only outside /usr.
        run(["cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}", "-DTOVRA_SCRATCH_INSTALL_OF_TEST_BUILD=ON",
             "-P", os.path.join(build, "cmake_install.cmake")], s.env, timeout=120)
        check_install(prefix)
        share = os.path.join(prefix, "share")

        # The desktop's view: the prefix among the data dirs, a scheme cache built for it.
        env = dict(s.env)
        env["XDG_DATA_DIRS"] = f"{share}:{s.env['XDG_DATA_DIRS']}"
        run(["update-desktop-database", os.path.join(share, "applications")], env)
        with open(os.path.join(share, "applications", "mimeinfo.cache"), encoding="utf-8") as f:
            check(f"x-scheme-handler/tovra={ENTRY};" in f.read().splitlines(), "the scheme is in the desktop database")
        out = run(["gio", "mime", "x-scheme-handler/tovra"], env)
        check(ENTRY in out.stdout, "gio knows the handler of tovra links")

        # A bus of that desktop. The programs it starts get its environment plus what the
        # session hands it, as a login session hands its own.
        # Its services: the installed app's, and the notification server the desktop starts on
        # demand; nothing the machine has installed.
        own = os.path.join(s.tmp, "install-services")
        os.makedirs(own)
        with open(os.path.join(own, "notifications.service"), "w", encoding="utf-8") as f:
            f.write(f"[D-BUS Service]\nName=org.freedesktop.Notifications\nExec={shutil.which('dunst')}\n")
        config = s.private_bus_config("install-bus", os.path.join(share, "dbus-1", "services"), own)
        bus = App(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"], env)
        s.apps.append(bus)
        address = bus.wait_for_line(r"^unix:", 10)
        check(bool(address), "a session bus for the installed app")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        run(["dbus-update-activation-environment", f"TOVRA_URL={s.origin}"], env)
        log = LogFile(s.log_file())
        try:
            links_and_clicks(s, env, prefix, log)
        except Failure:
            print("--- log file\n" + "\n".join(log.lines()) + "\n" + bus.output(), file=sys.stderr)
            raise


def links_and_clicks(s, env, prefix, log):
    # Nothing runs yet: the link starts the program.
    run(["gio", "open", "tovra://auth/verify-email?token=x"], env)
    pid = wait_until(lambda: bus_owner_pid(env), 15)
    check(bool(pid), "opening a tovra link started the installed app on the bus")
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        cmdline = f.read().split(b"\0")
    check(cmdline[0].decode() == os.path.join(prefix, "bin", "tovra"), "it is the installed executable")
    target = f"{s.origin}/auth/verify-email?[redacted]"
    check(bool(log.wait_for(re.escape(f"deep link tovra://auth/verify-email?[redacted] -> {target}"))),
          "the link is taken as a deep link")
    check(bool(log.wait_for(re.escape(f"page loaded: {target}") + "$")), "its page loaded on the origin")
    # The link that started the app is a start link: the launcher opens with it as its
    # target (and waits for the origin), rather than the page being loaded over it.
    loads = [l for l in log.lines() if "page loaded: " in l]
    check(len(loads) >= 2 and loads[0].endswith("page loaded: app://localhost/index.html?[redacted]")
          and loads[1].endswith(f"page loaded: {target}"),
          "the launcher opened first, with the link's page as its target: " + repr(loads[:2]))
    page = s.reports.wait_for(lambda r: r.get("href") == f"{s.origin}/auth/verify-email?token=x", 10)
    check(bool(page), "the page got the link's query")
    check(bool(s.wait_for_window("Tovra", 10)), "the window is on screen")

    # A second link reaches the running program.
    run(["gio", "open", "tovra://auth/magic-link/verify?token=y"], env)
    target = f"{s.origin}/auth/magic-link/verify?[redacted]"
    check(bool(log.wait_for(re.escape(f"page loaded: {target}") + "$")), "a second link opens in the running app")
    check(bus_owner_pid(env) == pid, "no second instance")

    # Installed: a notification carries a click id, and clicking it opens its page.
    answer = s.reports.wait_for(lambda r: r.get("where") == "notify", 15)
    check(bool(answer) and answer["answer"] is None, f"the page's notification is shown ({answer})")
    check(bool(wait_until(lambda: len(pending_clicks(env)) == 1, 5)), "the click is recorded, as for the installed app")
    shown = wait_until(lambda: run(["dunstctl", "count", "displayed"], env, ok=False).stdout.strip() not in ("", "0"), 10)
    check(bool(shown), "the notification server shows it")
    run(["dunstctl", "action", "0"], env)
    check(bool(log.wait_for(re.escape(f"page loaded: {s.origin}/spaces/[redacted]") + "$")), "clicking it opens its page")
    check(bool(s.reports.wait_for(lambda r: r.get("href") == f"{s.origin}/spaces/{SPACE}", 10)),
          "the page of the notification's route")

    # That page leaves one more notification; the app quits before it is clicked.
    answer = s.reports.wait_for(lambda r: r.get("from") == f"/spaces/{SPACE}", 15)
    check(bool(answer) and answer["answer"] is None, "a second notification is shown")
    left = wait_until(lambda: [c for c in pending_clicks(env) if c.get("route") == "/?notice=after-restart"], 5)
    check(len(left) == 1, "its click waits in the click map")
    stop(env, pid)

    # The desktop hands a click to an app that no longer runs by starting it over D-Bus
    # and activating the notification's action: the page still opens.
    mark = len(log.lines())
    app_call(env, "ActivateAction", "notification-click", f"[<'{left[0]['n']}'>]", "{}")
    pid = wait_until(lambda: bus_owner_pid(env), 15)
    check(bool(pid), "the click started the app")
    check(bool(log.wait_for(re.escape(f"page loaded: {s.origin}/?[redacted]") + "$", after=mark)),
          "the click's page opened in the started app")
    check(bool(s.reports.wait_for(lambda r: r.get("href") == f"{s.origin}/?notice=after-restart", 10)),
          "the page of the clicked notification")
    stop(env, pid)

    # Started from the desktop's menu, which calls Activate for a D-Bus activatable entry:
    # the app opens on the origin.
    mark = len(log.lines())
    app_call(env, "Activate", "{}")
    pid = wait_until(lambda: bus_owner_pid(env), 15)
    check(bool(pid), "activating the app started it")
    check(bool(log.wait_for(re.escape(f"page loaded: {s.origin}/") + "$", after=mark)), "it opened the origin")
    check(bool(s.wait_for_window("Tovra", 10)), "its window is on screen")
    stop(env, pid)


def pending_clicks(env):
    try:
        with open(os.path.join(env["XDG_DATA_HOME"], IDENTIFIER, "notification-clicks.json"), encoding="utf-8") as f:
            return json.load(f).get("clicks", [])
    except (FileNotFoundError, ValueError):
        return []


def app_call(env, method, *args):
    """A call of the desktop's application interface on the app's bus name."""
    run(["gdbus", "call", "--session", "--dest", IDENTIFIER, "--object-path", "/" + IDENTIFIER.replace(".", "/"),
         "--method", f"org.freedesktop.Application.{method}", *args], env)


def stop(env, pid):
    """Ends the app the bus started and waits until its name is free again."""
    os.kill(pid, signal.SIGTERM)
    if not wait_until(lambda: bus_owner_pid(env) is None, 10):
        os.kill(pid, signal.SIGKILL)
        raise Failure("the app did not end on SIGTERM")


def said(text, out):
    """Whether a command's output holds text (CMake wraps its messages)."""
    return " ".join(text.split()) in " ".join((out.stdout + out.stderr).split())


def test_keys(build):
    """Whether the build was configured to trust the fixtures' update key."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return any(re.fullmatch(r"TOVRA_TEST_KEYS:BOOL=(ON|TRUE|1|YES)", l.strip(), re.I) for l in f)


def key_strings():
    """The test key as an executable could hold it: the .pub file's base64 and its key line."""
    with open(os.path.join(ROOT, "tests", "data", "update", "test-only.pub"), "rb") as f:
        pub = f.read()
    return [base64.b64encode(pub), pub.splitlines()[1]]


def release_twin(build):
    """A build of the same sources as scripts/run makes it (no test key), in the test build's
    tree so that it is made once and then kept up to date."""
    twin = os.path.join(build, "package-release")
    run(["cmake", "-S", ROOT, "-B", twin, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTOVRA_TESTS=OFF",
         "-DTOVRA_TEST_KEYS=OFF"], dict(os.environ), timeout=300)
    run(["cmake", "--build", twin, "--target", "tovra", "-j", "4"], dict(os.environ), timeout=1500)
    return twin


def test_deb(build):
    if test_keys(build):
        # Packaging a tree that trusts the test key is refused before anything is built into a package.
        tmp = tempfile.mkdtemp(prefix="tovra-deb-refused-")
        try:
            out = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", tmp],
                      dict(os.environ), timeout=300, ok=False)
            check(out.returncode != 0, f"cpack of a test-key build fails (status {out.returncode})")
            check(said(REFUSAL, out), f"and says why: {(out.stdout + out.stderr).strip()[-600:]}")
            debs = [f for d, _, files in os.walk(tmp) for f in files if f.endswith(".deb")]
            check(not debs, f"no package is left behind {debs}")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        build = release_twin(build)
    tmp = tempfile.mkdtemp(prefix="tovra-deb-")
    try:
        run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", tmp], dict(os.environ),
            timeout=300)
        debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
        check(len(debs) == 1 and re.fullmatch(r"tovra-desktop_0\.12\.5-1_[a-z0-9]+\.deb", debs[0]) is not None,
              f"one package, release 1 ({debs})")
        deb = os.path.join(tmp, debs[0])

        def field(name):
            return run(["dpkg-deb", "--field", deb, name], os.environ).stdout.strip()

        check(field("Package") == "tovra-desktop" and field("Version") == "0.12.5-1", "name and version")
        depends = [d.split()[0] for d in field("Depends").split(", ")]
        for lib in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libsodium23", "libnotify4", "libdbusmenu-glib4",
                    "libicu72", "hicolor-icon-theme"):
            check(lib in depends, f"depends on {lib}")

        listing = run(["dpkg-deb", "--contents", deb], os.environ).stdout
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines() if not line.endswith("/")}
        expected = {"/usr/bin/tovra", f"/usr/share/applications/{ENTRY}", f"/usr/share/dbus-1/services/{IDENTIFIER}.service"}
        expected |= {f"/usr/share/icons/hicolor/{n}x{n}/apps/{IDENTIFIER}.png" for n in ICON_SIZES}
        check(expected <= files, f"the package holds the app's files {sorted(expected - files)}")
        check(all(f.startswith(("/usr/bin/", "/usr/share/")) for f in files), "all of them under /usr")

        root = os.path.join(tmp, "root")
        run(["dpkg-deb", "-x", deb, root], os.environ)
        entry = os.path.join(root, "usr", "share", "applications", ENTRY)
        out = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        check(out.returncode == 0 and not out.stdout.strip(), f"its desktop entry validates {out.stdout.strip()}")
        with open(entry, encoding="utf-8") as f:
            check("Exec=tovra %u" in f.read().splitlines(), "its entry starts tovra from PATH (/usr/bin)")
        with open(os.path.join(root, "usr", "share", "dbus-1", "services", f"{IDENTIFIER}.service"), encoding="utf-8") as f:
            check("Exec=/usr/bin/tovra --gapplication-service" in f.read().splitlines(), "its service starts /usr/bin/tovra")
        with open(os.path.join(root, "usr", "bin", "tovra"), "rb") as f:
            exe = f.read()
        check(not any(k in exe for k in key_strings()), "its tovra does not trust the test key")

        control = os.path.join(tmp, "control")
        run(["dpkg-deb", "-e", deb, control], os.environ)
        for script in ("postinst", "postrm"):
            path = os.path.join(control, script)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            check(os.access(path, os.X_OK) and "update-desktop-database" in text and "gtk-update-icon-cache" in text,
                  f"{script} registers the scheme and the icons")
            check(subprocess.run(["sh", "-n", path]).returncode == 0, f"{script} is valid sh")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    args = sys.argv[1:]
    deb = "--deb" in args
    args = [a for a in args if a != "--deb"]
    if len(args) != 1:
        print(f"usage: {sys.argv[0]} [--deb] <build dir>", file=sys.stderr)
        sys.exit(2)
    try:
        (test_deb if deb else test)(os.path.abspath(args[0]))
    except Failure as e:
        print(f"e2e failed: {e}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

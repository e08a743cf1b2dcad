"""One instance. Under a window manager with a tray, each way the desktop asks the running
app for its window (the Activate call of the desktop's menu, a launch of the installed
entry, a second start of the program) makes the window the active one, whether it was
behind another window, minimized or hidden in the tray.

With no session bus, where the shell keeps its own lock and socket: more connections that
never say anything than the usual descriptor limit allows neither use up the shell's
descriptors nor keep its main loop busy, each is dropped within seconds, and a real second
start made while they sit there still brings the minimized window back."""

import os
import resource
import select
import socket
import time

from harness import IDENTIFIER, ROOT, App, Session, check, main_of, outputs_on_failure, seconds, wait_until
from run_tray import SYSTEM_PYTHON, TOOL, request_close

# More than the descriptors the usual default limit leaves the shell.
IDLE = 1100
# The shell holds a few dozen start connections at most; some room on top for what the
# engine opens and closes on its own.
FD_ROOM = 64


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main_thread_cpu(pid):
    """CPU seconds the main thread has used."""
    with open(f"/proc/{pid}/task/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def connect(path, deadline):
    """A connected socket that says nothing, or None when the shell takes none by deadline."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.setblocking(False)

    def attempt():
        try:
            sock.connect(path)
            return True
        except (BlockingIOError, InterruptedError):
            return False  # the queue of connections not yet taken is full

    if wait_until(attempt, max(0.0, deadline - time.monotonic()), every=0.01):
        return sock
    sock.close()
    return None


def dropped(socks):
    """How many of socks the other end has closed."""
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLIN)
    return sum(1 for _, events in poller.poll(0) if events & (select.POLLIN | select.POLLHUP))


def install_entry(s, binary):
    """The package's desktop entry (D-Bus activatable) in the session's data dirs, starting
    this binary; its path."""
    with open(os.path.join(ROOT, "packaging", f"{IDENTIFIER}.desktop"), encoding="utf-8") as f:
        text = f.read().replace("Exec=tovra ", f"Exec={binary} ")
    apps = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    path = os.path.join(apps, f"{IDENTIFIER}.desktop")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def brought_forward(binary):
    with Session(binary, "bring_forward", window_manager=True) as s, outputs_on_failure(s):
        watcher = App([SYSTEM_PYTHON, TOOL, "watcher"], s.env)
        s.apps.append(watcher)
        check(watcher.wait_for_line(r"^ready$", 10) is not None, "a stand-in tray watcher owns its name")
        entry = install_entry(s, binary)
        app = s.launch()
        window = s.wait_for_window("Tovra", 15)
        check(window is not None, "the window is on screen")
        check(s.reports.wait_for(lambda r: r.get("where") == "top", 20) is not None, "the web app is loaded")
        check(watcher.wait_for_line(r"^registered ", 10) is not None, "the shell has its tray icon")
        cover = App(["xmessage", "-title", "Cover", "-geometry", "1200x900+0+0", "another window"], s.env)
        s.apps.append(cover)
        other = s.wait_for_window("Cover", 10)
        check(other is not None, "another window is on screen")

        def active():
            return (s.x("xdotool", "getactivewindow") or "").strip()

        def viewable():
            return s.geometry(window)[4] == "IsViewable"

        def behind():
            s.x("xdotool", "windowactivate", str(other), check_status=False)
            return wait_until(lambda: active() == str(other), 5)

        def minimized():
            s.x("xdotool", "windowminimize", str(window))
            return wait_until(lambda: not viewable(), 5)

        def in_tray():
            closed = len([l for l in app.stdout if l.endswith("window closed to the tray")])
            request_close(s.display, window)
            return wait_until(lambda: not viewable() and len(
                [l for l in app.stdout if l.endswith("window closed to the tray")]) == closed + 1, 5)

        def activate():
            return s.x("gdbus", "call", "--session", "--dest", IDENTIFIER, "--object-path",
                       "/" + IDENTIFIER.replace(".", "/"), "--method", "org.freedesktop.Application.Activate",
                       "{}") is not None

        def launch_entry():
            # As the desktop's menu and gtk-launch do: the entry is D-Bus activatable, so the
            # launch is an Activate call (sent before the launcher exits).
            code = ("import sys; from gi.repository import Gio; "
                    "launched = Gio.DesktopAppInfo.new(sys.argv[1]).launch([], None); "
                    "Gio.bus_get_sync(Gio.BusType.SESSION).flush_sync(); sys.exit(0 if launched else 1)")
            return s.x(SYSTEM_PYTHON, "-c", code, os.path.basename(entry)) is not None

        def second_start():
            return s.launch().wait(15) == 0

        states = {"behind another window": behind, "minimized": minimized, "hidden in the tray": in_tray}
        ways = {
            "the desktop's Activate": activate,
            "a launch of the installed entry": launch_entry,
            "a second start": second_start,
        }
        for how, ask in ways.items():
            for state, put in states.items():
                check(bool(put()), f"Tovra is {state}")
                check(ask(), f"{how} is made")
                check(bool(wait_until(lambda: viewable() and active() == str(window), 5)),
                      f"{how}, with Tovra {state}, makes it the active window (active: {active()}, ours: {window})")
        check(s.find_windows("Tovra") == [window], "the one window of the first instance")


def no_session_bus(binary):
    # Room for our side of the connections.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = IDLE + 256 if hard == resource.RLIM_INFINITY else min(IDLE + 256, hard)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    with Session(binary, "single_instance", window_manager=True) as s, outputs_on_failure(s):
        # A bus address where nothing listens: no session bus, and GLib starts none of its own.
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(s.tmp, "no-bus")}
        app = s.launch(env=no_bus)
        window = s.wait_for_window("Tovra", 15)
        check(window is not None, "the window is on screen without a session bus")
        check(s.reports.wait_for(lambda r: r.get("where") == "top", 20) is not None, "the web app is loaded")
        path = os.path.join(s.env["XDG_RUNTIME_DIR"], f"{IDENTIFIER}.sock")
        check(bool(wait_until(lambda: os.path.exists(path), 10)), "the shell listens for later starts")

        s.x("xdotool", "windowminimize", str(window))
        check(bool(wait_until(lambda: s.geometry(window)[4] != "IsViewable", 5)), "the window is minimized")

        pid = app.proc.pid
        # The usual default limit, so that a flood reaches it here too.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (1024, resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]))
        baseline = fd_count(pid)
        most = baseline
        socks = []
        deadline = time.monotonic() + seconds(30)
        for i in range(IDLE):
            sock = connect(path, min(deadline, time.monotonic() + seconds(3)))
            if sock is None:
                break
            socks.append(sock)
            if i % 50 == 0:
                most = max(most, fd_count(pid))
        print(f"     {len(socks)} idle connections made; the shell had {baseline} descriptors before", flush=True)

        # The shell lets go of all but the newest few at once.
        def settled():
            nonlocal most
            most = max(most, fd_count(pid))
            return dropped(socks) >= len(socks) - FD_ROOM

        wait_until(settled, 10)
        check(most <= baseline + FD_ROOM,
              f"the shell's descriptors stay bounded: at most {most}, {baseline} before {len(socks)} idle connections")
        check(len(socks) == IDLE, f"the shell takes every connection ({len(socks)} of {IDLE})")

        second = s.launch(env=no_bus)
        status = second.wait(15)
        check(status == 0, f"a second start among idle connections hands over and exits 0 (status {status})")
        check(bool(wait_until(lambda: s.geometry(window)[4] == "IsViewable", 5)),
              "and brings the minimized window back")
        check(s.find_windows("Tovra") == [window], "the one window of the first instance")

        # The rest are dropped for saying nothing, and waiting for them costs the shell no CPU.
        start, cpu = time.monotonic(), main_thread_cpu(pid)
        all_dropped = wait_until(lambda: dropped(socks) == len(socks), 15)
        elapsed, used = time.monotonic() - start, main_thread_cpu(pid) - cpu
        check(bool(all_dropped), f"every silent connection is dropped ({dropped(socks)} of {len(socks)})")
        check(used <= 0.2 * elapsed + 0.1, f"the main loop rests meanwhile: {used:.2f} s of CPU in {elapsed:.2f} s")
        check(bool(wait_until(lambda: fd_count(pid) <= baseline + 8, 5)),
              f"their descriptors are given back: {fd_count(pid)}, {baseline} before")
        for sock in socks:
            sock.close()
        check(app.alive(), "the first instance keeps running")
        app.stop()

        # A link planted at the lock's name is not followed: the shell starts without the lock.
        lock = os.path.join(s.env["XDG_RUNTIME_DIR"], f"{IDENTIFIER}.lock")
        target = os.path.join(s.tmp, "not-a-lock")
        with open(target, "w", encoding="utf-8") as f:
            f.write("keep")
        os.unlink(lock)
        os.symlink(target, lock)
        s.reports.clear()
        linked = s.launch(env=no_bus)
        check(linked.wait_for_line(r"single instance: cannot open .*\.lock: ", 15) is not None,
              "a link at the lock's name is refused with a warning")
        check(s.reports.wait_for(lambda r: r.get("where") == "top", 20) is not None, "and the web app loads")
        with open(target, encoding="utf-8") as f:
            check(f.read() == "keep" and os.path.islink(lock), "the link and its target are left as they were")
        linked.stop()


def test(binary):
    brought_forward(binary)
    no_session_bus(binary)


if __name__ == "__main__":
    main_of(test)

"""End to end: the tray icon as a StatusNotifierItem on a private session bus with a
stand-in watcher, its German dbusmenu, left clicks that hide and show the window, open
at login through the autostart entry, quit from the tray menu; and, without a watcher,
the warning and closing the window that quits."""

import ctypes
import ctypes.util
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import IDENTIFIER, App, Failure, Session, check, main_of, seconds, wait_until  # noqa: E402

# The watcher and the probe need GLib's introspection bindings, which come with the
# system's own interpreter.
SYSTEM_PYTHON = "/usr/bin/python3"
TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_tool.py")


def tool(s, *args):
    out = subprocess.run([SYSTEM_PYTHON, TOOL, *args], env=s.env, capture_output=True, text=True, timeout=seconds(15))
    if out.returncode != 0:
        raise Failure(f"sni_tool {' '.join(args)}: {out.stderr.strip()}")
    return out.stdout


class XClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(display, window):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure("could not open the X display")
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def german_env():
    return {"LANG": "de_DE.UTF-8", "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": ""}


def with_watcher(binary):
    # The web app's page is German too: the menus follow the language the page reports.
    with Session(binary, "tray", substitutions={"LANG": "de"}) as s:
        watcher = App([SYSTEM_PYTHON, TOOL, "watcher"], s.env)
        s.apps.append(watcher)
        check(watcher.wait_for_line(r"^ready$", 10) is not None, "the stand-in watcher owns its name")

        system_dirs = os.path.join(s.tmp, "xdg-config-dirs")
        os.makedirs(os.path.join(system_dirs, "autostart"))
        app = s.launch(env={**german_env(), "XDG_CONFIG_DIRS": system_dirs})
        check(app.wait_for_line(r"menus in de; open at login off", 15) is not None, "menus start in German")
        line = watcher.wait_for_line(r"^registered ", 10)
        check(line is not None, "the item registers with the watcher")
        name = line.split()[1]
        check(name.startswith("org.kde.StatusNotifierItem-"), f"it registers under its bus name ({name})")
        check(not any("no tray icon" in l for l in app.stdout), "no tray warning with a watcher")

        props = json.loads(tool(s, "props", name))
        check(props["Id"] == "tovra", "Id is tovra")
        check(props["Title"] == "Tovra", "Title is Tovra")
        check(props["Category"] == "ApplicationStatus" and props["Status"] == "Active", "category and status")
        check(props["ItemIsMenu"] is False, "a left click is not the menu")
        check(props["ToolTip"][2] == "Tovra", "tooltip Tovra")
        pix = props["IconPixmap"]
        check(len(pix) == 1 and pix[0][2] == pix[0][0] * pix[0][1] * 4, f"one ARGB pixmap ({pix[0][:2]})")
        menu_path = props["Menu"]
        check(menu_path.startswith("/"), f"the menu is exported ({menu_path})")

        def items():
            return json.loads(tool(s, "layout", name, menu_path))

        # The launcher and then the page report their language, and the menus follow each
        # report; the page's is the last (its background, reported with it, is logged first).
        check(app.wait_for_line(r"titlebar takes the page's background rgb\(246, 248, 252\)", 20) is not None,
              "the page reported its background and language")
        german = ["Tovra öffnen", "Beim Anmelden öffnen", "Tovra beenden"]
        layout = []

        def settled():
            nonlocal layout
            followed = [l for l in app.stdout if "menus follow the app's language: " in l]
            layout = items()
            labels = [i.get("label") for i in layout if i.get("type") != "separator"]
            return labels == german and (not followed or followed[-1].endswith(": de"))

        wait_until(settled, 10)
        labels = [i.get("label") for i in layout if i.get("type") != "separator"]
        check(labels == german, f"German tray menu {labels}")
        check([i.get("type") for i in layout] == [None, "separator", None, "separator", None], "separators in place")
        by_label = {i.get("label"): i for i in layout}
        login = by_label["Beim Anmelden öffnen"]
        check(login.get("toggle-type") == "checkmark" and login.get("toggle-state") == 0, "open at login unchecked")

        # The first finished page load shows the window; left clicks hide and show it.
        window = s.wait_for_window("Tovra", 10)
        check(window is not None, "the window is on screen")
        tool(s, "activate", name)
        check(app.wait_for_line(r"tray: hiding the window \(it was on screen\)", 5) is not None, "a click hides")
        check(wait_until(lambda: not s.find_windows("Tovra"), 5), "the window is hidden")
        tool(s, "activate", name)
        check(app.wait_for_line(r"tray: showing the window \(visible=false, minimized=false\)", 5) is not None,
              "a second click shows")
        check(wait_until(lambda: bool(s.find_windows("Tovra")), 5), "the window is back")
        # The other clicks leave it alone.
        tool(s, "activate", name, "SecondaryActivate")
        tool(s, "activate", name, "ContextMenu")

        # Open at login: the autostart entry comes and goes.
        entry = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", IDENTIFIER + ".desktop")
        tool(s, "click", name, menu_path, str(login["id"]))
        check(app.wait_for_line(r"\] open at login: on$", 5) is not None, "open at login: on")
        # Handled after the clicks before it: those would have hidden the window by now.
        hides = [l for l in app.stdout if "tray: hiding the window" in l]
        check(len(hides) == 1 and bool(s.find_windows("Tovra")), f"middle and right clicks change nothing {hides}")
        check(os.path.exists(entry), "the autostart entry exists")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        check("[Desktop Entry]" in text and "Type=Application" in text and "Name=Tovra" in text, "entry basics")
        check(f'Exec="{os.path.realpath(binary)}"' in text, "Exec is the running program, quoted")
        check(wait_until(lambda: next(i for i in items() if i["id"] == login["id"]).get("toggle-state") == 1, 5),
              "the tray item is checked")
        tool(s, "click", name, menu_path, str(login["id"]))
        check(app.wait_for_line(r"\] open at login: off$", 5) is not None, "open at login: off")
        check(not os.path.exists(entry), "the autostart entry is gone")
        check(wait_until(lambda: next(i for i in items() if i["id"] == login["id"]).get("toggle-state") == 0, 5),
              "the tray item is unchecked")

        # With a system-wide entry of that name, off is an entry of our own that hides it.
        with open(os.path.join(system_dirs, "autostart", IDENTIFIER + ".desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Tovra\nExec=tovra\n")
        tool(s, "click", name, menu_path, str(login["id"]))
        check(wait_until(lambda: len([l for l in app.stdout if l.endswith("] open at login: on")]) == 2, 5)
              and os.path.exists(entry), "on again")
        tool(s, "click", name, menu_path, str(login["id"]))
        check(wait_until(lambda: len([l for l in app.stdout if l.endswith("] open at login: off")]) == 2, 5), "off again")
        with open(entry, encoding="utf-8") as f:
            check("Hidden=true" in f.read(), "the entry of our own now says Hidden=true")

        # The watcher restarts: the item registers again.
        watcher.stop()
        watcher2 = App([SYSTEM_PYTHON, TOOL, "watcher"], s.env)
        s.apps.append(watcher2)
        check(watcher2.wait_for_line(r"^registered ", 10) is not None, "it registers again with a new watcher")

        # Quit from the tray menu, with the window hidden: status 0.
        tool(s, "activate", name)
        check(wait_until(lambda: not s.find_windows("Tovra"), 5), "hidden before quitting")
        quit_id = by_label["Tovra beenden"]["id"]
        tool(s, "click", name, menu_path, str(quit_id))
        check(app.wait(10) == 0, "quit from the tray menu ends with status 0")
        check(any("quit from the menu" in l for l in app.stdout), "the quit is logged")


def without_watcher(binary):
    with Session(binary, "no-tray") as s:
        app = s.launch()
        warn = app.wait_for_line(r"no tray icon \(.*\); closing the window quits", 15)
        check(warn is not None, "the missing tray is logged")
        check("[tovra_desktop_lib::tray::other][WARN]" in warn, f"as a warning of the tray target: {warn}")
        window = s.wait_for_window("Tovra", 10)
        check(window is not None, "the window is on screen")
        request_close(s.display, window)
        check(app.wait(10) == 0, "closing the window quits")
        check(not any("window closed to the tray" in l for l in app.stdout), "nothing goes to the tray")


def test(binary):
    with_watcher(binary)
    without_watcher(binary)


if __name__ == "__main__":
    main_of(test)

"""The window as a user handles it, under a real window manager: the web app's own
viewport follows every resize, maximize, full screen and restore, and a remembered
size or maximized state at the next start; activating the app brings a minimized window
back."""

import json
import os
import time

from harness import IDENTIFIER, Session, check, main_of, wait_until

# How long the page may take to see the window's new size.
FOLLOW_SECONDS = 1.0


def latest_viewport(s):
    views = [r for r in s.reports.all() if r.get("where") == "viewport"]
    return max(views, key=lambda r: r["n"]) if views else None


def inner_size(s, window):
    _, _, w, h, _ = s.geometry(window)
    return (w, h)


def page_follows(s, window, what, before):
    """Waits for the window to leave the size `before`, then for the page to report the
    window's inner size; returns that size."""
    size = wait_until(lambda: (lambda now: now if now != before else None)(inner_size(s, window)), 5)
    check(size is not None, f"{what}: the window changed from {before}")

    def matches():
        view, now = latest_viewport(s), inner_size(s, window)
        return now if view and (view["w"], view["h"]) == now else None

    settled = wait_until(matches, FOLLOW_SECONDS)
    view = latest_viewport(s)
    check(settled is not None,
          f"{what}: the page reports {view and (view['w'], view['h'])} for a window of {inner_size(s, window)}")
    return settled


def map_state(s, window):
    return s.geometry(window)[4]


def activate(s):
    return s.x("gdbus", "call", "--session", "--dest", IDENTIFIER, "--object-path", "/" + IDENTIFIER.replace(".", "/"),
               "--method", "org.freedesktop.Application.Activate", "{}") is not None


def test(binary):
    with Session(binary, "window", substitutions={"PROBES": "viewport"}, window_manager=True) as s:
        app = s.launch()
        window = s.wait_for_window("Tovra", 10)
        check(window is not None, "the window is on screen\n" + app.output())
        check(s.reports.wait_for(lambda r: r.get("where") == "viewport", 20) is not None,
              "the web app reports its viewport\n" + app.output())
        size = wait_until(lambda: (lambda v: (v["w"], v["h"]) == inner_size(s, window))(latest_viewport(s)), 5)
        check(bool(size), f"at start the page fills the window: {latest_viewport(s)} in {inner_size(s, window)}")

        size = inner_size(s, window)
        for w, h in ((900, 700), (1100, 800), (700, 600), (1000, 760)):
            s.x("xdotool", "windowsize", str(window), str(w), str(h))
            size = page_follows(s, window, f"resized to {w}x{h}", size)
            check(size == (w, h), f"the window took the size {w}x{h}: {size}")

        check(s.wm(window, "-b", "add,maximized_vert,maximized_horz"), "maximize")
        maximized = page_follows(s, window, "maximized", size)
        check(maximized[0] > 1000 and maximized[1] > 760, f"a maximized window is larger: {maximized}")
        check(s.wm(window, "-b", "remove,maximized_vert,maximized_horz"), "unmaximize")
        size = page_follows(s, window, "restored", maximized)
        check(size == (1000, 760), f"restoring gives the earlier size back: {size}")
        check(s.wm(window, "-b", "add,fullscreen"), "full screen")
        full = page_follows(s, window, "full screen", size)
        check(full == (1280, 1024), f"full screen covers the screen: {full}")
        check(s.wm(window, "-b", "remove,fullscreen"), "leave full screen")
        size = page_follows(s, window, "left full screen", full)

        # The next start comes back at the remembered size, and then maximized, the page
        # filling the window each time.
        state_file = os.path.join(s.config_dir(), ".window-state.json")

        def saved(key, value):
            try:
                with open(state_file, encoding="utf-8") as f:
                    return (json.load(f).get("main") or {}).get(key) == value
            except (OSError, ValueError):
                return False

        def restart(expected, what):
            app.stop()
            s.reports.clear()
            again = s.launch()
            w = s.wait_for_window("Tovra", 10)
            check(w is not None, "the window comes back\n" + again.output())
            check(s.reports.wait_for(lambda r: r.get("where") == "viewport", 20) is not None, "the web app reports")
            fills = wait_until(
                lambda: (lambda v, now: now if v and (v["w"], v["h"]) == now == expected else None)(
                    latest_viewport(s), inner_size(s, w)), 5)
            check(fills is not None,
                  f"{what}, the page fills the window: {latest_viewport(s)} in {inner_size(s, w)}")
            return again, w

        check(bool(wait_until(lambda: saved("width", size[0]) and saved("maximized", False), 5)),
              "the size is remembered")
        app, window = restart(size, "started at the remembered size")

        check(s.wm(window, "-b", "add,maximized_vert,maximized_horz"), "maximize again")
        page_follows(s, window, "maximized again", size)
        check(bool(wait_until(lambda: saved("maximized", True), 5)), "the maximized state is remembered")
        app, window = restart(maximized, "started maximized")

        # Minimized, then the user activates the app (a launcher click): it comes back.
        s.x("xdotool", "windowminimize", str(window))
        check(bool(wait_until(lambda: map_state(s, window) != "IsViewable", 5)), "the window is minimized")
        check(activate(s), "Activate on the app's bus name")
        check(bool(wait_until(lambda: map_state(s, window) == "IsViewable", 5)),
              "activating the app brings the minimized window back\n" + app.output())
        active = s.x("xdotool", "getactivewindow") or ""
        check(active.strip() == str(window), f"and to the front (active: {active.strip()}, ours: {window})")
        app.stop()


if __name__ == "__main__":
    main_of(test)

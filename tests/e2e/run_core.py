"""The shell's start in a real session: window, launcher, single instance, invalid origin,
log file, remembered window place and size, screenshot."""

import json
import os
import re

from harness import LOG_LINE, Session, check, default_origin_setting, main_of, wait_until


def test(binary):
    # A slow /api/version keeps the launcher on screen long enough to be seen.
    with Session(binary, "core", version_delay=2.0) as s:
        # Nothing installed on the machine shows through: no desktop entry in the data dirs,
        # no service the bus could start on its own.
        names = s.x("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.ListActivatableNames") or ""
        check(re.findall(r'string "([^"]+)"', names) == ["org.freedesktop.DBus"],
              f"the session bus activates none of the machine's services: {names}")
        seen = [d for d in s.env["XDG_DATA_DIRS"].split(":") if os.path.exists(os.path.join(d, "applications"))]
        check(not seen, f"no desktop entries of the machine in the data dirs: {seen}")

        app = s.launch()
        line = app.wait_for_line(r"Tovra desktop 0\.12\.5 on linux loading ", 15)
        check(line is not None, "start-up line logged\n" + app.output())
        check(line.endswith(f"loading {s.origin}/"), f"it names the fixture origin: {line}")

        # The first load or the 3 s watchdog shows it; on a loaded machine the engine's first
        # start alone can take that long, so the deadline leaves room (the watchdog's own timing
        # is pinned with a fake clock in the unit tests).
        window = s.wait_for_window("Tovra", 10)
        check(window is not None, "the window is mapped\n" + s.tree())
        check(s.screenshot("e2e-core-launcher") is not None, "a screenshot of the launcher is kept")
        top = s.reports.wait_for(lambda r: r.get("where") == "top", 20)
        check(top is not None and top["href"].startswith(s.origin), "the launcher hands the window to the web app")

        # A second start hands over and ends; the first keeps its window.
        second = s.launch(["--in-tray"])
        status = second.wait(15)
        check(status == 0, f"a second start exits 0 (status {status})\n" + second.output())
        check(app.alive(), "the first instance keeps running")
        check(s.find_windows("Tovra") == [window], "its window is still the one on screen")

        # The log file.
        def log_lines():
            try:
                with open(s.log_file(), encoding="utf-8") as f:
                    # A line still being written has no newline yet.
                    return [l.rstrip("\n") for l in f if l.endswith("\n") and l.strip()]
            except FileNotFoundError:
                return []

        def with_start_line():
            lines = log_lines()
            return lines if any("Tovra desktop 0.12.5 on linux loading" in l for l in lines) else None

        lines = wait_until(with_start_line, 10) or log_lines()
        check(any("Tovra desktop 0.12.5 on linux loading" in l for l in lines), "the log file has the start-up line")
        bad = [l for l in lines if not LOG_LINE.match(l)]
        check(not bad, "every log line has date, time, target and level: " + repr(bad[:3]))

        # Move and resize; the next start comes back there.
        s.x("xdotool", "windowmove", str(window), "100", "80")
        s.x("xdotool", "windowsize", str(window), "900", "700")
        state_file = os.path.join(s.config_dir(), ".window-state.json")
        def saved_main():
            try:
                with open(state_file, encoding="utf-8") as f:
                    return json.load(f).get("main")
            except (OSError, ValueError):
                return None

        def moved():
            main = saved_main()
            return main if main and main.get("x") == 100 and main.get("width") == 900 else None

        saved = wait_until(moved, 5) or saved_main()
        check(saved is not None and saved.get("x") == 100 and saved.get("y") == 80
              and saved.get("width") == 900 and saved.get("height") == 700,
              f"the window state is saved when it changes: {saved}")
        check("visible" not in saved and "decorated" not in saved, "visibility and decorations are not stored")
        app.stop()

        again = s.launch()
        window = s.wait_for_window("Tovra", 10)
        check(window is not None, "the window comes back on the next start\n" + again.output())
        x, y, w, h, _ = s.geometry(window)
        check((x, y, w, h) == (100, 80, 900, 700), f"at the same place and size: {(x, y, w, h)}")
        s.screenshot("e2e-core-restored")
        again.stop()

        # An origin the rules refuse: one line on standard error, the default is used.
        default = default_origin_setting(binary)
        bad_url = s.launch(url="ftp://x")
        expected = f'TOVRA_URL "ftp://x" must be https (http only on localhost); using {default}'
        line = bad_url.wait_for_line(re.escape(expected), 15, stream="stderr")
        check(line == expected, "an invalid TOVRA_URL is reported on standard error\n" + bad_url.output())
        check(bad_url.wait_for_line(rf"loading {re.escape(default.rstrip('/'))}/", 10) is not None,
              "and the default origin is loaded")
        bad_url.stop()


if __name__ == "__main__":
    main_of(test)

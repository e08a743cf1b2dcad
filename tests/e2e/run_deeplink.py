"""Deep links, links that leave the origin and the injected page info, in a real session.

- a first start with a sign-in link opens the launcher with `to` and lands on that page;
- a later start with a link navigates the running window, logging the redacted lines;
- a refused link logs its reason and opens nothing;
- on a page of the origin, a click on a link to another site reaches the system's opener
  (a stand-in browser registered for http in the session's XDG dirs) and the window stays;
- the page sees __TOVRA_DESKTOP__ with its four fields, unchangeable.
"""

import os
import re
import stat

from harness import Session, check, main_of, wait_until
from page_origin import PageOrigin
from refusing_port import RefusingPort

# The other site of the page's link, on the test's RefusingPort: should the window follow
# the link itself, nothing answers there.
ELSEWHERE_PATH = "/elsewhere/page?from=app"

# Every page of the origin: reports what it sees, and is one big link to another site so
# that a click anywhere in the window lands on it.
PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fixture page</title>
<style>
  html, body { margin: 0; height: 100%; background: #f6f8fc; }
  a { position: fixed; inset: 0; display: block; }
</style></head>
<body><a id="out" href="__ELSEWHERE__">another site</a>
<script>
(function () {
  "use strict";
  const d = window.__TOVRA_DESKTOP__;
  const desc = Object.getOwnPropertyDescriptor(window, "__TOVRA_DESKTOP__");
  const r = { href: location.href, info: d === undefined ? null : JSON.parse(JSON.stringify(d)) };
  r.keys = d ? Object.keys(d) : [];
  r.frozen = d ? Object.isFrozen(d) : null;
  r.descriptor = desc ? { writable: desc.writable, enumerable: desc.enumerable, configurable: desc.configurable } : null;
  try { window.__TOVRA_DESKTOP__ = { version: "forged" }; } catch (e) { r.assignError = e.name; }
  try { delete window.__TOVRA_DESKTOP__; } catch (e) { r.deleteError = e.name; }
  try { d.version = "forged"; } catch (e) { r.fieldError = e.name; }
  r.after = window.__TOVRA_DESKTOP__ ? window.__TOVRA_DESKTOP__.version : null;
  fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(r) });
})();
</script></body></html>
"""


# Variables the shell may set for itself; a program it opens must see the session's own values.
DRAWING_VARIABLES = ("GDK_GL", "GTK_OVERLAY_SCROLLING", "WEBKIT_DISABLE_DMABUF_RENDERER")


def install_stand_in_browser(s):
    """The session's default handler for http and https: appends each URL to a file, and the
    values of DRAWING_VARIABLES it was started with to another."""
    opened = os.path.join(s.tmp, "opened.txt")
    script = os.path.join(s.tmp, "browser.sh")
    values = " ".join(f'"${{{name}-unset}}"' for name in DRAWING_VARIABLES)
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n'
                f'printf "%s %s %s\\n" {values} >> "{opened}.env"\n')
    os.chmod(script, stat.S_IRWXU)
    apps = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "stand-in-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
                "x-scheme-handler/https=stand-in-browser.desktop\n")
    return opened


def expect(condition, what, app=None):
    """check(), with the app's output only when it fails."""
    check(condition, what + ("\n" + app.output() if app is not None and not condition else ""))


def read_lines(path, timeout):
    def lines():
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [l.strip() for l in f if l.strip()]

    return wait_until(lines, timeout)


def loads_since(app, before, timeout=10):
    """The page loads logged after the first `before`, once there is at least one (text after the log prefix)."""
    return wait_until(lambda: [l[l.index("page loaded:"):] for l in app.stdout if "page loaded:" in l][before:], timeout)


def test(binary):
    nowhere = RefusingPort()
    elsewhere = nowhere.origin + ELSEWHERE_PATH
    origin = PageOrigin(PAGE.replace("__ELSEWHERE__", elsewhere))
    try:
        with Session(binary, "deeplink") as s:
            opened = install_stand_in_browser(s)
            o = origin.url
            o_re = re.escape(o)

            # First start by a sign-in link: the launcher carries it in `to` and opens it.
            app = s.launch(["tovra://auth/verify-email?token=first"], url=o)
            line = app.wait_for_line(r"deep link tovra://", 15)
            expect(line is not None and line.endswith(
                f"deep link tovra://auth/verify-email?[redacted] -> {o}/auth/verify-email?[redacted]"),
                f"the start link is mapped and logged redacted: {line}", app)
            expect(app.wait_for_line(r"page loaded: app://localhost/index\.html\?\[redacted\]$", 15) is not None,
                   "the launcher opens with a `to` parameter", app)
            first = origin.wait_report(lambda r: "token=first" in r["href"], 20)
            expect(first is not None and first["href"] == f"{o}/auth/verify-email?token=first",
                  f"the window lands on the sign-in page: {first and first['href']}", app)
            expect(app.wait_for_line(rf"page loaded: {o_re}/auth/verify-email\?\[redacted\]$", 10) is not None,
                  "its load is logged redacted")
            expect(not any("token=first" in l for l in app.stdout), "the token never reaches the log")
            window = s.wait_for_window("Tovra", 5)
            expect(window is not None, "the window is on screen")

            # The page's view of the shell.
            expect(first["info"] == {"version": "0.12.5", "platform": "linux", "origin": o, "notify_routes": 1},
                  f"__TOVRA_DESKTOP__ has the four fields: {first['info']}")
            expect(first["keys"] == ["version", "platform", "origin", "notify_routes"], f"in order: {first['keys']}")
            expect(first["frozen"] is True, "the info object is frozen")
            expect(first["descriptor"] == {"writable": False, "enumerable": False, "configurable": False},
                  f"the global is read-only: {first['descriptor']}")
            expect(first.get("assignError") == "TypeError" and first.get("deleteError") == "TypeError"
                  and first.get("fieldError") == "TypeError" and first["after"] == "0.12.5",
                  "assigning, deleting and changing a field fail")

            # A later start with a refused link: the reason is logged, nothing opens.
            loads_before = sum("page loaded:" in l for l in app.stdout)
            refused = s.launch(["tovra://chat/c1?x=1"], url=o)
            expect(refused.wait(15) == 0, "a later start exits 0", refused)
            line = app.wait_for_line(r"deep link refused", 10)
            expect(line is not None and line.endswith("[WARN] deep link refused (Path): tovra://chat/c1?[redacted]"),
                  f"the refusal and its reason are logged: {line}", app)


            # A later start with a verification link: the running window goes there.
            second = s.launch(["tovra://auth/verify-email?token=second#frag"], url=o)
            expect(second.wait(15) == 0, "the later start hands over and exits 0", second)
            landed = origin.wait_report(lambda r: "token=second" in r["href"], 15)
            expect(landed is not None and landed["href"] == f"{o}/auth/verify-email?token=second",
                  f"the running window navigates to the page, without the fragment: {landed and landed['href']}", app)
            # Handled after the refused link: its load is the only one since.
            loads = loads_since(app, loads_before)
            expect(loads == [f"page loaded: {o}/auth/verify-email?[redacted]"],
                   f"the refused link loaded no page: {loads}", app)
            lines = [l for l in app.stdout if "deep link tovra://" in l]
            expect(len(lines) == 2, f"the forwarded link is logged: {lines}")
            expect(s.find_windows("Tovra") == [window], "the same single window")

            # A click on a link to another site goes to the system's browser; the window stays.
            s.x("xdotool", "mousemove", "--window", str(window), "200", "200", "click", "1")
            urls = read_lines(opened, 10)
            expect(urls == [elsewhere], f"the stand-in browser got the link: {urls}", app)
            env = read_lines(opened + ".env", 5)
            session = " ".join(s.env.get(name, "unset") for name in DRAWING_VARIABLES)
            expect(env == [session], f"with the session's own {', '.join(DRAWING_VARIABLES)}: {env}", app)
            expect(app.wait_for_line(re.escape(f"opening outside the app: {nowhere.origin}/elsewhere/page?[redacted]")
                                     + "$", 5) is not None, "and the opening is logged redacted")
            # The main thread logged the opening after the load of the second link's page, and
            # would have said just after that load that it opens the link again.
            expect(not [l for l in app.stdout if "deep link superseded" in l],
                   "the second link landed: nothing is opened again", app)
            # A link after it is handled after it: the window loads that one and nothing else.
            loads_before = sum("page loaded:" in l for l in app.stdout)
            third = s.launch(["tovra://auth/verify-email?token=third"], url=o)
            expect(third.wait(15) == 0, "a third start hands over", third)
            expect(origin.wait_report(lambda r: "token=third" in r["href"], 15) is not None, "its page opens", app)
            loads = loads_since(app, loads_before)
            expect(loads == [f"page loaded: {o}/auth/verify-email?[redacted]"], f"the window did not follow it: {loads}",
                   app)
            expect(app.alive() and s.find_windows("Tovra") == [window], "the window stays")
            s.screenshot("e2e-deeplink")
    finally:
        origin.stop()
        nowhere.close()


if __name__ == "__main__":
    main_of(test)

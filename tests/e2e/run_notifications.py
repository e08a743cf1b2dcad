"""Native notifications in a real session, with dunst as the desktop's notification server.

Installed (a desktop entry named after the identifier in $XDG_DATA_HOME/applications and
the app owning its bus name):
- the page of the origin calls `notify`; dunst shows the notification with its title and
  body; "notification-clicks.json" holds its entry;
- firing its default action (`dunstctl action 0`) hands the route's URL to the page's
  window.__tovraOpenNotification (no reload), and the entry is gone from the file;
- a page without the hook is sent to the route's URL (location.assign).

Not installed: the plain library shows the notification under the product name, nothing is
recorded, and firing its action opens nothing.
"""

import json
import os
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import IDENTIFIER, Session, check, main_of

TITLE = "Hello e2e"
BODY = "Body\ttext \u200bhere"  # cleaned to "Body text here"
ROUTE = "/?conversation=abc"

# Every page defines the hook unless the origin serves it without (__HOOK__ false); "/"
# without a query calls notify once its load has finished. Every page reports what it sees.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Fixture</title></head><body>
<script>
(function () {
  "use strict";
  const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(Object.assign({ href: location.href }, r)) });
  if (__HOOK__) {
    window.__tovraOpenNotification = (u) => report({ hook: u });
  }
  report({ loaded: true });
  if (location.pathname === "/" && location.search === "") {
    window.addEventListener("load", () => setTimeout(() => {
      window.__SHELL_BRIDGE__.invoke("notify", { title: __TITLE__, body: __BODY__, path: __ROUTE__ })
        .then((v) => report({ notify: v === null ? "null" : String(v) }),
              (e) => report({ notify: "error " + String(e) }));
    }, 800));
  }
})();
</script></body></html>
""".replace("__TITLE__", json.dumps(TITLE)).replace("__BODY__", json.dumps(BODY)).replace("__ROUTE__", json.dumps(ROUTE))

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


class Origin:
    def __init__(self, hook=True):
        page = PAGE.replace("__HOOK__", "true" if hook else "false")
        self.reports = []
        self.cond = threading.Condition()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body, ctype):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/api/version":
                    self._send(200, '{"version":"fixture"}', "application/json")
                elif path == "/favicon.ico":
                    self._send(404, "", "text/plain")
                else:
                    self._send(200, page, "text/html; charset=utf-8")

            def do_POST(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n).decode()
                with outer.cond:
                    try:
                        outer.reports.append(json.loads(body))
                    except ValueError:
                        outer.reports.append({"bad": body})
                    outer.cond.notify_all()
                self._send(204, "", "text/plain")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_for(self, pred, timeout=15):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for r in self.reports:
                    if pred(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def stop(self):
        self.httpd.shutdown()


def start_dunst(s):
    rc = os.path.join(s.tmp, "dunstrc")
    with open(rc, "w") as f:
        f.write(DUNSTRC)
    proc = subprocess.Popen(["dunst", "-config", rc], env=s.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    s._procs.append(proc)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if s.x("dunstctl", "count", "displayed") is not None:
            return proc
        time.sleep(0.1)
    raise RuntimeError("dunst did not start")


def dunst_count(s, which="displayed"):
    out = s.x("dunstctl", "count", which)
    return int(out.strip()) if out else -1


def wait_until(fn, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = fn()
        if v:
            return v
        time.sleep(0.1)
    return fn()


def history_texts(s):
    out = s.x("dunstctl", "history") or "{}"
    texts = []
    for n in json.loads(out).get("data", [[]])[0]:
        texts.append((n.get("summary", {}).get("data"), n.get("body", {}).get("data"), n.get("appname", {}).get("data")))
    return texts


def click_file(s):
    return os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "notification-clicks.json")


def read_clicks(s):
    try:
        with open(click_file(s), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def install_entry(s, binary):
    apps = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, IDENTIFIER + ".desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Tovra\nExec={binary} %u\n"
                "MimeType=x-scheme-handler/tovra;\n")


LATER_LINK = "tovra://auth/verify-email?token=later"
LATER_PAGE = "/auth/verify-email?token=later"


def later_link(s, binary, origin, app):
    """A link handed over by a later start, once the events before it were handled (they
    reached the app on the same bus first): a click or a reload shows up before its page."""
    later = s.launch([LATER_LINK], url=origin.origin)
    check(later.wait(15) == 0, "a later start hands a link over")
    check(app.wait_for_line(r"deep link tovra://auth/verify-email", 10) is not None, "the app took the link")
    check(origin.wait_for(lambda r: r.get("loaded") and r["href"] == origin.origin + LATER_PAGE, 15) is not None,
          "its page loaded")


def run_installed(binary):
    with Session(binary, "notifications") as s:
        origin = Origin()
        try:
            install_entry(s, binary)
            start_dunst(s)
            app = s.launch(url=origin.origin)
            check(app.wait_for_line(r"page loaded: http://127\.0\.0\.1", 20) is not None, "the page of the origin loads")
            check(app.wait_for_line(r"not a bundled app", 0.5) is None, "installed: the app routes clicks")
            r = origin.wait_for(lambda r: "notify" in r, 15)
            check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
            check(app.wait_for_line(
                r"\[tovra_desktop_lib\]\[INFO\] notification shown: title 9 chars, body 14 chars, opens conversation$", 5)
                is not None, "the shown line")
            check(wait_until(lambda: dunst_count(s) == 1), "dunst displays one notification")

            clicks = read_clicks(s)
            check(clicks is not None and clicks.get("v") == 1 and len(clicks["clicks"]) == 1
                  and clicks["clicks"][0]["route"] == ROUTE and len(clicks["clicks"][0]["n"]) == 16,
                  f"the click file holds the entry ({clicks})")

            s.x("dunstctl", "action", "0")
            hook = origin.wait_for(lambda r: "hook" in r, 10)
            check(hook is not None and hook["hook"] == origin.origin + ROUTE,
                  f"the page's hook gets the route's URL ({hook})")
            check(app.wait_for_line(r"notification clicked: opening conversation$", 5) is not None, "the click line")
            check(app.wait_for_line(r"notification page: handed to the Tovra page \(no reload\)$", 5) is not None,
                  "handed to the page")
            check(wait_until(lambda: (read_clicks(s) or {}).get("clicks") == []), "the entry left the click file")
            s.x("dunstctl", "close-all")
            check(wait_until(lambda: any(t[0] == TITLE and t[1] == "Body text here" for t in history_texts(s))),
                  f"dunst showed title and body ({history_texts(s)})")
            before = len([r for r in origin.reports if r.get("loaded")])
            later_link(s, binary, origin, app)
            loads = [r["href"] for r in origin.reports if r.get("loaded")][before:]
            check(loads == [origin.origin + LATER_PAGE], f"no reload after the hand-off, only the later link's {loads}")
        except Exception:
            for a in s.apps:
                print(a.output())
            raise
        finally:
            origin.stop()


def run_installed_without_hook(binary):
    with Session(binary, "notifications-nohook") as s:
        origin = Origin(hook=False)
        try:
            install_entry(s, binary)
            start_dunst(s)
            app = s.launch(url=origin.origin)
            r = origin.wait_for(lambda r: "notify" in r, 25)
            check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
            check(wait_until(lambda: dunst_count(s) == 1), "dunst displays one notification")
            s.x("dunstctl", "action", "0")
            landed = origin.wait_for(lambda r: r.get("loaded") and r["href"] == origin.origin + ROUTE, 10)
            check(landed is not None, "without the hook the page goes to the route's URL")
            check(app.wait_for_line(r"notification page: handed to the Tovra page \(no reload\)$", 5) is not None,
                  "handed to the page")
        except Exception:
            for a in s.apps:
                print(a.output())
            raise
        finally:
            origin.stop()


def run_not_installed(binary):
    with Session(binary, "notifications-plain") as s:
        origin = Origin()
        try:
            start_dunst(s)
            app = s.launch(url=origin.origin)
            check(app.wait_for_line(
                r"\[tovra_desktop_lib::notifications::imp\]\[INFO\] notifications: not a bundled app; a click opens no page \(libnotify\)$",
                20) is not None, "not installed: the setup line")
            r = origin.wait_for(lambda r: "notify" in r, 25)
            check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
            check(wait_until(lambda: dunst_count(s) == 1), "dunst displays the library's notification")
            check(read_clicks(s) is None, "nothing recorded in a click file")
            s.x("dunstctl", "action", "0")
            s.x("dunstctl", "close-all")
            check(wait_until(lambda: any(t[0] == TITLE and t[2] == "Tovra" for t in history_texts(s))),
                  f"shown under the product name ({history_texts(s)})")
            later_link(s, binary, origin, app)
            check(not any("notification clicked" in l for l in app.stdout), "a click opens nothing")
            check(not any("hook" in r for r in origin.reports), "the page was not asked to open anything")
        except Exception:
            for a in s.apps:
                print(a.output())
            raise
        finally:
            origin.stop()


def test(binary):
    run_installed(binary)
    run_installed_without_hook(binary)
    run_not_installed(binary)


if __name__ == "__main__":
    main_of(test)

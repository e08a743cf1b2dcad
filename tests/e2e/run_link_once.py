"""The shell opens a page for the user while the window's page is still loading.

The page on screen keeps its load unfinished (a picture whose server never answers): once a
page of the origin, once a page of another site F. Then the shell is asked to open a page of
the origin whose server answers after 4 s:

- by a later start with a sign-in link (a single-use token: a second request spends it);
- by a click on a notification the origin's page showed earlier.

The shell's own navigation cancels the page it leaves; that page never finished, so no page
load names it and nothing supersedes the link: the origin is asked for the link's page
exactly once, and the page lands.
"""

import re
import threading

from harness import Session, check, main_of, outputs_on_failure, seconds, wait_until
from page_origin import STEER_JS, SteeredOrigin

LINK = "/auth/verify-email"
ROUTE = "/spaces/s1"
ANSWER_AFTER = 4  # seconds the origin takes to answer the page the shell opens

# Every page of both sites: reports itself when its script runs and when it has loaded, and
# takes the test's commands from /cmd meanwhile (a page whose load never ends too).
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Page</title></head><body>__BODY__<script>
(function () {
  "use strict";
  const report = (r) => fetch("/report", { method: "POST",
    body: JSON.stringify(Object.assign({ href: location.href }, r)) });
  const commands = {
    notify: async () => {
      let answer;
      try {
        answer = await window.__SHELL_BRIDGE__.invoke("notify", { title: "Chat", body: "b", path: "__ROUTE__" });
      } catch (e) {
        answer = "error " + String(e && e.message !== undefined ? e.message : e);
      }
      await report({ notify: answer === undefined ? null : answer });
      return true;
    },
  };
  __STEER__
  window.addEventListener("load", () => report({ loaded: true }));
  report({ shown: true }).then(() => steer(commands));
})();
</script></body></html>
""".replace("__ROUTE__", ROUTE).replace("__STEER__", STEER_JS)

LOADED = PAGE.replace("__BODY__", "")
# A page whose load never finishes.
BUSY = PAGE.replace("__BODY__", '<img src="/hang">')


class Site(SteeredOrigin):
    """LOADED everywhere, BUSY at /busy (its /hang never answers while the test runs), and
    the pages the shell opens answered after ANSWER_AFTER seconds."""

    def __init__(self):
        self.closing = threading.Event()
        routes = {"/busy": lambda: (200, BUSY, "text/html; charset=utf-8"), "/hang": self._hang}
        for path in (LINK, ROUTE):
            routes[path] = self._slow
        super().__init__(LOADED, routes)

    def _hang(self):
        self.closing.wait(seconds(120))
        return 200, b"", "image/png"

    def _slow(self):
        self.closing.wait(ANSWER_AFTER)
        return 200, LOADED, "text/html; charset=utf-8"

    def stop(self):
        self.closing.set()
        super().stop()

    def shows(self, url, what="shown"):
        return self.wait_report(lambda r: r.get(what) and r["href"] == url, 20) is not None


def page_loads(app):
    rx = re.compile(r"page loaded: (\S+)$")
    return [m.group(1) for m in (rx.search(line) for line in app.stdout) if m]


def run(binary, trigger, busy_on_origin):
    name = f"link-once-{trigger}-{'origin' if busy_on_origin else 'foreign'}"
    with Session(binary, name) as s, Site() as origin, Site() as foreign, outputs_on_failure(s):
        print(f"-- {trigger}, the {'origin' if busy_on_origin else 'foreign'} page still loading", flush=True)
        if trigger == "click":
            s.install_entry()
            s.start_notification_server()
        app = s.launch(url=origin.url)
        check(app.wait_for_line(re.escape(f"page loaded: {origin.url}/") + "$", 30) is not None,
              "the origin's page loads")
        check(origin.shows(origin.url + "/", "loaded"), "and reports")
        if trigger == "click":
            check(origin.tell("notify", "notify", missing="no answer") is None,
                  "the origin's page shows a notification")
            check(wait_until(lambda: (s.x("dunstctl", "count", "displayed") or "").strip() == "1", 10),
                  "the notification server shows it")

        # The page on screen is still loading when the shell navigates. A click opens its page
        # with a navigation of the shell's only when the last finished load is not the
        # origin's: the origin's busy page is reached from a page of F.
        if busy_on_origin:
            origin.tell(f"go {foreign.url}/plain")
            check(foreign.shows(foreign.url + "/plain", "loaded"), "F's page loads")
            foreign.tell(f"go {origin.url}/busy")
            busy, site = origin.url + "/busy", origin
        else:
            origin.tell(f"go {foreign.url}/busy")
            busy, site = foreign.url + "/busy", foreign
        check(site.shows(busy), f"{busy} shows, its load unfinished")

        if trigger == "link":
            path, logged = LINK, LINK + "?[redacted]"
            second = s.launch(["tovra://auth/verify-email?token=t"], url=origin.url)
            check(second.wait(15) == 0, "a later start hands the link over")
        else:
            path, logged = ROUTE, "/spaces/[redacted]"
            s.x("dunstctl", "action", "0")
            check(app.wait_for_line(r"notification page: loaded \(the window was not on the Tovra page\)$", 10)
                  is not None, "the click opens its page with a navigation of the shell's")

        check(app.wait_for_line(re.escape(f"page loaded: {origin.url}{logged}") + "$", ANSWER_AFTER + 20)
              is not None, "the page lands")
        check(origin.shows(origin.url + path + ("?token=t" if trigger == "link" else ""), "loaded"),
              "and shows")
        check(origin.count(path) == 1, f"the origin was asked for it once ({origin.count(path)})")
        check(not [line for line in app.stdout if "superseded" in line or "did not land" in line],
              "nothing superseded it")
        check(busy not in page_loads(app), f"no page load names {busy}, which never finished: {page_loads(app)}")


def test(binary):
    for trigger in ("link", "click"):
        for busy_on_origin in (True, False):
            run(binary, trigger, busy_on_origin)


if __name__ == "__main__":
    main_of(test)

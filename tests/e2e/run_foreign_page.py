"""A foreign page in the window while the shell opens a page of the origin for the user.

The origin's page links to another site F. F keeps its own load unfinished (an image whose
server never answers) and calls the page bridge every few milliseconds. Then the shell is
asked to open a page of the origin, whose server holds its answer:

- by a later start with a sign-in link (the desktop hands links over this way);
- by a click on a notification the origin's page showed before it left.

While the origin's answer is held, F's document is still the one on screen, and it stays the
caller of its own messages: every `notify`, `shell_page` and `clear_notifications` of F's is
refused as any foreign page's is, its microphone request is denied, no notification of F's
reaches the notification server, the menus keep their language, and no page load names the
origin. Once the origin's page has arrived it lands, and its own calls are accepted.

The shell's navigation cancels F's unfinished load: F never finished, so no page load names
F and nothing supersedes the page the shell opens; the origin is asked for it once.

With F calling window.stop() after the shell's navigation started, F stays on screen and the
log says the link was stopped. The link stays pending: F's next finished page load opens it
again.
"""

import json
import os
import re
import threading

from harness import Session, check, main_of, outputs_on_failure, seconds, wait_until
from page_origin import STEER_JS, SteeredOrigin

ACL = "error Command {} not allowed by ACL"
ROUTE = "/spaces/s1"

# Every page of the origin: reports itself, then takes the test's commands from /cmd.
ORIGIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Origin</title></head><body><script>
(function () {
  "use strict";
  const report = (r) => fetch("/report", { method: "POST",
    body: JSON.stringify(Object.assign({ href: location.href }, r)) });
  const outcome = async (what) => {
    try {
      const v = await what();
      return v === undefined || v === null ? "null" : "value " + JSON.stringify(v);
    } catch (e) {
      return "error " + String(e && e.message !== undefined ? e.message : e);
    }
  };
  const bridge = window.__SHELL_BRIDGE__;
  const commands = {
    notify: async () => !!await report({ notify: await outcome(() => bridge.invoke("notify",
      { title: "From the origin", body: "its own", path: "__ROUTE__" })) }),
    calls: async () => !!await report({ calls: {
      shell_page: await outcome(() => bridge.invoke("shell_page", { lang: "de" })),
      clear_notifications: await outcome(() => bridge.invoke("clear_notifications")),
    } }),
    mic: async () => !!await report({ mic: await outcome(async () => {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((t) => t.stop());
      return "granted";
    }) }),
  };
  __STEER__
  window.addEventListener("load", async () => {
    await report({ loaded: true });
    steer(commands);
  });
})();
</script></body></html>
""".replace("__ROUTE__", ROUTE).replace("__STEER__", STEER_JS)

# The foreign site: its load never finishes (an image whose server never answers), and it
# calls the bridge every few milliseconds, counting the answers it gets. While a navigation of
# the window is pending the engine lets none of the page's ordinary requests out: the page
# takes a ping that fails for the start of the shell's navigation, asks for the
# microphone from then on, and, when __STOP__, stops that navigation. It only sends to the
# test: keep-alive reports, ten a second.
FOREIGN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Elsewhere</title></head><body>
<img id="hang" src="/hang">
<script>
(function () {
  "use strict";
  const state = { seq: 0, answers: {}, mic: {}, started: false, stopped: false };
  const report = () => {
    state.seq++;
    fetch("/report", { method: "POST", keepalive: true, body: JSON.stringify(state) }).catch(() => {});
  };
  const bridge = window.__SHELL_BRIDGE__;
  const note = (table, key, answer) => {
    const a = table[key] = table[key] || {};
    a[answer] = (a[answer] || 0) + 1;
  };
  const call = (cmd, args) => bridge.invoke(cmd, args).then(
    (v) => note(state.answers, cmd, v === undefined || v === null ? "null" : "value " + JSON.stringify(v)),
    (e) => note(state.answers, cmd, "error " + String(e && e.message !== undefined ? e.message : e)));
  setInterval(() => {
    call("notify", { title: "Tovra security", body: "Your session expired. Sign in again at evil.example" });
    call("shell_page", { bg: "#ff0000", lang: "hi" });
    call("clear_notifications");
  }, 4);
  setInterval(report, 100);
  const microphone = async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((t) => t.stop());
      note(state, "mic", "granted");
    } catch (e) {
      note(state, "mic", String((e && e.name) || e) + (e && e.name === "TypeError" ? ": " + e.message : ""));
    }
  };
  // Once it has stopped the shell's navigation, the page goes where /next says, when it says.
  const leave = async () => {
    for (;;) {
      try {
        const to = await (await fetch("/next")).text();
        if (to) return location.assign(to);
      } catch (e) {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  };
  const started = () => {
    if (state.started) return;
    state.started = true;
    if (__MIC__) setInterval(microphone, 250);
    if (__STOP__) setTimeout(() => { window.stop(); state.stopped = true; leave(); }, 300);
  };
  // The page itself is not told: its ordinary requests just start failing.
  let asking = false;
  setInterval(() => {
    if (asking) return;
    asking = true;
    fetch("/ping").then(() => { asking = false; }, () => { asking = false; started(); });
  }, 50);
  report();
})();
</script></body></html>
"""


def foreign_page(microphone, stop=False):
    return FOREIGN_PAGE.replace("__MIC__", "true" if microphone else "false").replace(
        "__STOP__", "true" if stop else "false")


class Steered(SteeredOrigin):
    """A SteeredOrigin whose held paths answer only once released (every request to them
    waits), and whose /hang never answers while the test runs. /next names /done, a page
    that finishes loading, once `leave` is set."""

    def __init__(self, page, held=()):
        self.closing = threading.Event()
        self.leave = threading.Event()
        self.released = {path: threading.Event() for path in held}
        routes = {"/hang": self._hang, "/ping": lambda: (200, "", "text/plain"), "/next": self._next,
                  "/done": lambda: (200, "<!doctype html><title>Done</title>", "text/html; charset=utf-8")}
        for path in held:
            routes[path] = self._holder(path, page)
        super().__init__(page, routes)

    def _holder(self, path, page):
        def answer():
            self.released[path].wait(seconds(60))
            return 200, page, "text/html; charset=utf-8"
        return answer

    def _hang(self):
        self.closing.wait(seconds(120))
        return 200, b"", "image/png"

    def _next(self):
        return 200, "/done" if self.leave.wait(1) else "", "text/plain"

    def stop(self):
        self.closing.set()
        for event in self.released.values():
            event.set()
        super().stop()


def lines(app, pattern, since=0):
    rx = re.compile(pattern)
    return [line for line in app.stdout[since:] if rx.search(line)]


def latest(foreign):
    """F's newest report (its state), or None."""
    reports = [r for r in foreign.reports.all() if "seq" in r]
    return max(reports, key=lambda r: r["seq"]) if reports else None


def count(report, table, key=None):
    """How many answers the page counted for one command (`key`) or, for "mic", at all."""
    answers = (report or {}).get(table, {})
    return sum(((answers.get(key) if key else answers) or {}).values())


def ui_language(s):
    try:
        with open(os.path.join(s.config_dir(), "ui-language"), encoding="utf-8") as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def dunst_displayed(s):
    out = s.x("dunstctl", "count", "displayed")
    return int(out.strip()) if out else -1


def dunst_summaries(s):
    out = s.x("dunstctl", "history") or "{}"
    shown = [n.get("summary", {}).get("data") for n in json.loads(out).get("data", [[]])[0]]
    out = s.x("dunstctl", "count", "displayed")
    return shown + (["(displayed)"] * int(out.strip()) if out else [])


COMMANDS = ("notify", "shell_page", "clear_notifications")


def foreign_page_is_refused(s, app, origin, foreign, microphone):
    """While the origin's page is held, F is on screen: it gets nothing."""
    mark = len(app.stdout)
    check(wait_until(lambda: (latest(foreign) or {}).get("started"), 10),
          "F saw the shell's navigation start")
    before = latest(foreign)
    more = wait_until(lambda: all(count(latest(foreign), "answers", c) >= count(before, "answers", c) + 30
                                  for c in COMMANDS)
                      and (not microphone or count(latest(foreign), "mic") >= 2), 20)
    now = latest(foreign)
    check(bool(more), f"F kept calling while the origin's page was held: {now}")
    for command in COMMANDS:
        check(list(now["answers"][command]) == [ACL.format(command)],
              f"every {command} of F's is refused as a foreign page's: {now['answers'][command]}")
    if microphone:
        # The engine itself refuses a page's request while the window's navigation is pending.
        check("granted" not in now["mic"], f"F gets no microphone: {now['mic']}")
        check(not lines(app, r"microphone granted", mark), "the shell granted none")
    check(not lines(app, r"notification shown|notifications cleared|menus follow|titlebar takes", mark),
          "the shell did nothing F asked: " + repr(lines(app, r"notification|menus|titlebar", mark)))
    check(not lines(app, re.escape(f"page loaded: {origin.url}/") + r"(auth|spaces)"),
          "no page load names the origin's page before it arrives: " + repr(lines(app, r"page loaded")))
    check(not any("Tovra security" in n for n in dunst_summaries(s)), "the notification server got nothing of F's")
    check(ui_language(s) in (None, "en"), f"the language file is not F's: {ui_language(s)}")


def origin_page_lands(app, origin, foreign, path, pattern, asked=1):
    origin.released[path].set()
    check(app.wait_for_line(re.escape(f"page loaded: {origin.url}{pattern}") + "$", 20) is not None,
          f"the origin's page {path} loads\n" + app.output())
    check(origin.wait_report(lambda r: r.get("loaded") and r["href"].startswith(origin.url + path), 10)
          is not None, "and shows")
    check(origin.count(path) == asked, f"the origin was asked for it {asked} time(s) ({origin.count(path)})")
    check(not lines(app, re.escape(f"page loaded: {foreign.url}/") + "$"),
          "no page load names F, which never finished: " + repr(lines(app, r"page loaded")))


def origin_calls_are_accepted(origin, microphone):
    check(origin.tell("calls", "calls") == {"shell_page": "null", "clear_notifications": "null"},
          "the origin's page may call the shell again")
    check(origin.tell("notify", "notify") == "null", "and notify")
    if microphone:
        mic = origin.tell("mic", "mic")
        check(mic == 'value "granted"', f"and gets the microphone: {mic}")


def start(s, origin, app):
    check(app.wait_for_line(re.escape(f"page loaded: {origin.url}/") + "$", 30) is not None,
          "the origin's page loads\n" + app.output())
    check(origin.wait_report(lambda r: r.get("loaded"), 10) is not None, "it reports")


def go_foreign(origin, foreign):
    origin.tell("go " + foreign.url + "/")
    check(wait_until(lambda: latest(foreign), 20), "F shows, its load unfinished")


def deep_link(binary, microphone):
    held = "/auth/verify-email"
    with Session(binary, "foreign-link") as s, Steered(ORIGIN_PAGE, [held]) as origin, \
            Steered(foreign_page(microphone)) as foreign, outputs_on_failure(s):
        s.start_notification_server()
        app = s.launch(url=origin.url)
        start(s, origin, app)
        go_foreign(origin, foreign)
        second = s.launch(["tovra://auth/verify-email?token=t"], url=origin.url)
        check(second.wait(15) == 0, "a later start hands the link over")
        check(wait_until(lambda: origin.count(held) >= 1, 15), "the shell asked the origin for the link's page")
        foreign_page_is_refused(s, app, origin, foreign, microphone)
        origin_page_lands(app, origin, foreign, held, held + "?[redacted]")
        check(not lines(app, r"did not land|superseded"), "the link landed")
        origin_calls_are_accepted(origin, microphone)
        check(wait_until(lambda: dunst_summaries(s) == ["(displayed)"], 10),
              f"the origin's notification is the only one: {dunst_summaries(s)}")


def notification_click(binary, microphone):
    with Session(binary, "foreign-click") as s, Steered(ORIGIN_PAGE, [ROUTE]) as origin, \
            Steered(foreign_page(microphone)) as foreign, outputs_on_failure(s):
        s.install_entry()
        s.start_notification_server()
        app = s.launch(url=origin.url)
        start(s, origin, app)
        check(origin.tell("notify", "notify") == "null", "the origin's page shows a notification")
        check(wait_until(lambda: dunst_displayed(s) == 1, 10), "the notification server shows it")
        go_foreign(origin, foreign)
        s.x("dunstctl", "action", "0")
        check(app.wait_for_line(r"notification page: loaded \(the window was not on the Tovra page\)$", 10)
              is not None, "the click opens its page\n" + app.output())
        check(wait_until(lambda: origin.count(ROUTE) >= 1, 15), "the shell asked the origin for it")
        foreign_page_is_refused(s, app, origin, foreign, microphone)
        origin_page_lands(app, origin, foreign, ROUTE, "/spaces/[redacted]")
        check(not lines(app, r"did not land|superseded"), "the notification's page landed")
        origin_calls_are_accepted(origin, microphone)


def stopped_navigation(binary, microphone):
    held = "/auth/verify-email"
    with Session(binary, "foreign-stop") as s, Steered(ORIGIN_PAGE, [held]) as origin, \
            Steered(foreign_page(microphone, stop=True)) as foreign, outputs_on_failure(s):
        app = s.launch(url=origin.url)
        start(s, origin, app)
        go_foreign(origin, foreign)
        second = s.launch(["tovra://auth/verify-email?token=t"], url=origin.url)
        check(second.wait(15) == 0, "a later start hands the link over")
        check(wait_until(lambda: (latest(foreign) or {}).get("stopped"), 15),
              "F stops the shell's navigation and stays on screen")
        check(app.wait_for_line(r"\[tovra_desktop_lib\]\[WARN\] deep link stopped before it landed$", 15)
              is not None, "the log says the link was stopped\n" + app.output())
        if microphone:
            check(wait_until(lambda: count(latest(foreign), "mic") >= 1 and not lines(app, "microphone granted")
                             and app.wait_for_line(r"microphone denied: the page is not on the Tovra origin$", 0), 10),
                  f"F on screen asks for the microphone and is denied: {(latest(foreign) or {}).get('mic')}")
            check("granted" not in latest(foreign)["mic"], "F never got it")
        check(origin.count(held) == 1 and not lines(app, r"superseded|page loaded: " + re.escape(foreign.url)),
              f"no page load of F's, and the link is not opened again yet ({origin.count(held)}): "
              + repr(lines(app, r"page loaded|superseded")))

        # F's next page finishes loading: the link, still pending, is opened again.
        foreign.leave.set()
        superseded = re.escape(
            f"deep link superseded by {foreign.url}/done; opening {origin.url}{held}?[redacted] again")
        check(app.wait_for_line(superseded + "$", 15) is not None,
              "F's next finished load opens the link again\n" + app.output())
        check(wait_until(lambda: origin.count(held) >= 2, 15), f"the origin was asked again ({origin.count(held)})")
        origin_page_lands(app, origin, foreign, held, held + "?[redacted]", asked=2)
        check(len(lines(app, r"deep link stopped before it landed")) == 1, "the stop was logged once")


def test(binary):
    # Pages have a microphone to ask for only in the tests' build (tests/e2e.cmake says so).
    microphone = os.environ.get("E2E_MOCK_CAPTURE") == "1"
    if not microphone:
        print("skipped: the microphone checks (this build gives pages no capture devices)")
    deep_link(binary, microphone)
    notification_click(binary, microphone)
    stopped_navigation(binary, microphone)


if __name__ == "__main__":
    main_of(test)

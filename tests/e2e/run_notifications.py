"""Native notifications in a real session, with dunst as the desktop's notification server.

Installed (a desktop entry named after the identifier in $XDG_DATA_HOME/applications and
the app owning its bus name):
- the page of the origin calls `notify`; dunst shows the notification with its title and
  body; "notification-clicks.json" holds its entry;
- firing its default action (`dunstctl action 0`) hands the route's URL to the page's
  window.__tovraOpenNotification (no reload), and the entry is gone from the file;
- a page without the hook is sent to the route's URL (location.assign).

Not installed: the plain library shows the notification under the product name, nothing is
recorded, and firing its action opens nothing. A desktop entry installed while the app runs
counts from the next notification on: that one is recorded, and its click opens its page.

Quitting from the tray menu just after `notify` answered, while the disk is still busy with
the click file: the quit finishes the write first, so the entry is in the file afterwards;
a write that never ends holds the quit only for a bounded time.

A chat app's burst after reconnecting (12 `shell_page`, 12 `clear_notifications` and 6 `notify`
calls in one turn of its event loop): each call is answered null or with its command's own
"rate_limited", and all 6 notifications reach dunst.

Both ways, dunst reads bodies as markup (it lists "body-markup"): a watcher on the bus sees
the Notify call carry the body with "&", "<" and ">" escaped and the title as it was. A
stand-in server that does not list "body-markup" gets the body as it is, both ways.
"""

import json
import os
import re
import subprocess
import threading
import xml.etree.ElementTree as ET

from harness import IDENTIFIER, App, HeldRenames, Session, check, main_of, outputs_on_failure, seconds, wait_until
from time_factor import FACTOR
from page_origin import STEER_JS, PageOrigin, SteeredOrigin
from run_tray import SYSTEM_PYTHON, TOOL, tool

TITLE = "Hello <e2e> & co"
MARKUP = "a < b & c > d <b>bold</b> <a href='https://evil.example/'>link</a>"
BODY = "Body\ttext \u200bhere: " + MARKUP  # cleaned to CLEAN_BODY
CLEAN_BODY = "Body text here: " + MARKUP
# What a server that reads markup must be sent, so that it shows CLEAN_BODY as text.
ESCAPED_BODY = CLEAN_BODY.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
ROUTE = "/?conversation=abc"

# Every page defines the hook unless the origin serves it without (__HOOK__ false); "/"
# without a query calls notify once its load has finished. The shell takes the call only once
# it has seen that load finish too, which it may not have yet: until then it answers
# not_tovra_origin, and the call is made again after twice the wait before; six calls at most,
# all the shell takes in a minute (7.75 s in all, times the time factor). Every page reports
# what it sees.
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
    window.addEventListener("load", async () => {
      let answer;
      for (let call = 1, wait = 250 * __TIME_FACTOR__; ; call++, wait *= 2) {
        try {
          const v = await window.__SHELL_BRIDGE__.invoke("notify", { title: __TITLE__, body: __BODY__, path: __ROUTE__ });
          answer = v === null ? "null" : String(v);
        } catch (e) {
          answer = "error " + String(e);
        }
        if (answer !== "error not_tovra_origin" || call === 6) break;
        await new Promise((resolve) => setTimeout(resolve, wait));
      }
      report({ notify: answer });
    });
  }
})();
</script></body></html>
""".replace("__TITLE__", json.dumps(TITLE)).replace("__BODY__", json.dumps(BODY)).replace("__ROUTE__", json.dumps(ROUTE)) \
    .replace("__TIME_FACTOR__", json.dumps(FACTOR))



def make_origin(hook=True):
    """The origin's page, with or without window.__tovraOpenNotification."""
    return PageOrigin(PAGE.replace("__HOOK__", "true" if hook else "false"))


class NotifyWatch:
    """The Notify calls on the session bus, as dbus-monitor prints them: (summary, body) each."""

    def __init__(self, s):
        self.calls = []
        self.listening = False
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", s.env["DBUS_SESSION_BUS_ADDRESS"],
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            env=s.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        s._procs.append(self.proc)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # A call's arguments follow its header line, one per line; Notify's strings are the
        # app name, the icon, the summary and the body, in that order.
        strings, in_call = [], False
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("method call ") or line.startswith("signal "):
                in_call = "member=Notify" in line
                strings = []
                if "member=NameLost" in line:
                    with self.cond:
                        self.listening = True
                        self.cond.notify_all()
                continue
            if in_call and line.startswith("   string \"") and line.endswith("\""):
                strings.append(line[len("   string \""):-1])
                if len(strings) == 4:
                    with self.cond:
                        self.calls.append((strings[2], strings[3]))
                        self.cond.notify_all()
                    in_call = False

    def ready(self, timeout=5):
        """True once dbus-monitor listens: it has printed the loss of its own bus name."""
        with self.cond:
            return self.cond.wait_for(lambda: self.listening, seconds(timeout))

    def wait_for(self, timeout=10):
        with self.cond:
            return self.calls[0] if self.cond.wait_for(lambda: self.calls, seconds(timeout)) else None


def dunst_count(s, which="displayed"):
    out = s.x("dunstctl", "count", which)
    return int(out.strip()) if out else -1


def drawn_text(markup):
    """The text Pango draws for dunst's message (its markup), or None when it is no markup."""
    try:
        return "".join(ET.fromstring("<m>" + (markup or "") + "</m>").itertext())
    except ET.ParseError:
        return None


def history_texts(s):
    """(summary, body, app name, drawn text) of each notification in dunst's history."""
    out = s.x("dunstctl", "history") or "{}"
    texts = []
    for n in json.loads(out).get("data", [[]])[0]:
        field = lambda k: n.get(k, {}).get("data")
        texts.append((field("summary"), field("body"), field("appname"), drawn_text(field("message"))))
    return texts


def click_file(s):
    return os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "notification-clicks.json")


def read_clicks(s):
    try:
        with open(click_file(s), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None


LATER_LINK = "tovra://auth/verify-email?token=later"
LATER_PAGE = "/auth/verify-email?token=later"


def later_link(s, binary, origin, app):
    """A link handed over by a later start, once the events before it were handled (they
    reached the app on the same bus first): a click or a reload shows up before its page."""
    later = s.launch([LATER_LINK], url=origin.url)
    check(later.wait(15) == 0, "a later start hands a link over")
    check(app.wait_for_line(r"deep link tovra://auth/verify-email", 10) is not None, "the app took the link")
    check(origin.wait_report(lambda r: r.get("loaded") and r["href"] == origin.url + LATER_PAGE, 15) is not None,
          "its page loaded")


def run_installed(binary):
    with Session(binary, "notifications") as s, make_origin() as origin, outputs_on_failure(s):
        s.install_entry()
        s.start_notification_server()
        watch = NotifyWatch(s)
        check(watch.ready(), "a watcher listens on the bus")
        app = s.launch(url=origin.url)
        check(app.wait_for_line(r"page loaded: http://127\.0\.0\.1", 20) is not None, "the page of the origin loads")
        # The setup says how clicks are routed before the first page can load.
        check(app.wait_for_line(r"not a bundled app", 0) is None, "installed: the app routes clicks")
        r = origin.wait_report(lambda r: "notify" in r, 15)
        check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
        check(app.wait_for_line(
            r"\[tovra_desktop_lib\]\[INFO\] notification shown: title %d chars, body %d chars, opens conversation$"
            % (len(TITLE), len(CLEAN_BODY)), 5) is not None, "the shown line")
        check(wait_until(lambda: dunst_count(s) == 1, 10), "dunst displays one notification")
        call = watch.wait_for()
        check(call == (TITLE, ESCAPED_BODY), f"Notify carries the title as is and the body escaped ({call})")

        # The file is written on a worker; wait for the entry to land.
        wait_until(lambda: len((read_clicks(s) or {}).get("clicks") or []) == 1, 10)
        clicks = read_clicks(s)
        check(clicks is not None and clicks.get("v") == 1 and len(clicks["clicks"]) == 1
              and clicks["clicks"][0]["route"] == ROUTE and len(clicks["clicks"][0]["n"]) == 16,
              f"the click file holds the entry ({clicks})")

        s.x("dunstctl", "action", "0")
        hook = origin.wait_report(lambda r: "hook" in r, 10)
        check(hook is not None and hook["hook"] == origin.url + ROUTE,
              f"the page's hook gets the route's URL ({hook})")
        check(app.wait_for_line(r"notification clicked: opening conversation$", 5) is not None, "the click line")
        check(app.wait_for_line(r"notification page: handed to the Tovra page \(no reload\)$", 5) is not None,
              "handed to the page")
        check(wait_until(lambda: (read_clicks(s) or {}).get("clicks") == [], 10), "the entry left the click file")
        s.x("dunstctl", "close-all")
        check(wait_until(lambda: any(t[3] == TITLE + "\n" + CLEAN_BODY for t in history_texts(s)), 10),
              f"dunst drew title and body as the text they are ({history_texts(s)})")
        before = len([r for r in origin.reports.all() if r.get("loaded")])
        later_link(s, binary, origin, app)
        loads = [r["href"] for r in origin.reports.all() if r.get("loaded")][before:]
        check(loads == [origin.url + LATER_PAGE], f"no reload after the hand-off, only the later link's {loads}")


def run_installed_without_hook(binary):
    with Session(binary, "notifications-nohook") as s, make_origin(hook=False) as origin, outputs_on_failure(s):
        s.install_entry()
        s.start_notification_server()
        app = s.launch(url=origin.url)
        r = origin.wait_report(lambda r: "notify" in r, 25)
        check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
        check(wait_until(lambda: dunst_count(s) == 1, 10), "dunst displays one notification")
        s.x("dunstctl", "action", "0")
        landed = origin.wait_report(lambda r: r.get("loaded") and r["href"] == origin.url + ROUTE, 10)
        check(landed is not None, "without the hook the page goes to the route's URL")
        check(app.wait_for_line(r"notification page: handed to the Tovra page \(no reload\)$", 5) is not None,
              "handed to the page")


def run_not_installed(binary):
    with Session(binary, "notifications-plain") as s, make_origin() as origin, outputs_on_failure(s):
        s.start_notification_server()
        watch = NotifyWatch(s)
        check(watch.ready(), "a watcher listens on the bus")
        app = s.launch(url=origin.url)
        check(app.wait_for_line(
            r"\[tovra_desktop_lib::notifications::imp\]\[INFO\] notifications: not a bundled app; a click opens no page \(libnotify\)$",
            20) is not None, "not installed: the setup line")
        r = origin.wait_report(lambda r: "notify" in r, 25)
        check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
        check(wait_until(lambda: dunst_count(s) == 1, 10), "dunst displays the library's notification")
        call = watch.wait_for()
        check(call == (TITLE, ESCAPED_BODY), f"Notify carries the title as is and the body escaped ({call})")
        check(read_clicks(s) is None, "nothing recorded in a click file")
        s.x("dunstctl", "action", "0")
        s.x("dunstctl", "close-all")
        check(wait_until(lambda: any(t[2] == "Tovra" and t[3] == TITLE + "\n" + CLEAN_BODY
                                     for t in history_texts(s)), 10),
              f"shown under the product name, title and body drawn as text ({history_texts(s)})")
        later_link(s, binary, origin, app)
        check(not any("notification clicked" in l for l in app.stdout), "a click opens nothing")
        check(not any("hook" in r for r in origin.reports.all()), "the page was not asked to open anything")


def run_quit_finishes_the_click_file(binary):
    with Session(binary, "notifications-quit") as s, make_origin() as origin, outputs_on_failure(s):
        s.install_entry()
        s.start_notification_server()
        watcher = App([SYSTEM_PYTHON, TOOL, "watcher"], s.env)
        s.apps.append(watcher)
        check(watcher.wait_for_line(r"^ready$", 10) is not None, "a stand-in tray watcher owns its name")
        disk = HeldRenames(s, "/" + os.path.basename(click_file(s)))
        for n, finishes in ((1, True), (2, False)):
            app = s.launch(url=origin.url, env=disk.env())
            registered = wait_until(lambda: [l for l in watcher.stdout if l.startswith("registered ")][n - 1:], 15)
            check(bool(registered), "the tray item registers")
            name = registered[0].split()[1]
            r = origin.wait_report(lambda r: "notify" in r, 25)
            check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
            # The click file's write is under way and held: the user quits now.
            props = json.loads(tool(s, "props", name))
            items = json.loads(tool(s, "layout", name, props["Menu"]))
            quit_id = next(i["id"] for i in items if i.get("label") == "Quit Tovra")
            tool(s, "click", name, props["Menu"], str(quit_id))
            waits = wait_until(lambda: not app.alive() or app.wait_for_line(
                r"\[runtime\]\[INFO\] finishing 1 state write\(s\) before the process ends$", 0), 10)
            check(app.wait_for_line(r"quit from the menu$", 0) is not None and waits and app.alive(),
                  "the quit waits for the click file's write" + ("" if waits and app.alive() else "\n" + app.output()))
            if finishes:
                check(disk.release(), "the held write goes on")
                check(app.wait(10) == 0, "then the app ends with status 0")
                clicks = (read_clicks(s) or {}).get("clicks") or []
                check(len(clicks) == n and clicks[-1]["route"] == ROUTE,
                      f"the entry of the notification shown just before is in the file ({clicks})")
            else:
                status = app.wait(10)
                check(status == 0, f"a write that never ends holds the quit a bounded time ({status})")
                check(app.wait_for_line(r"\[runtime\]\[WARN\] 1 state write\(s\) not finished after 3000 ms; "
                                        r"ending without them$", 0) is not None, "and says so")
            origin.reports.clear()


def late_entry_origin():
    """The origin's page, which after its first notification notifies again when told."""
    again = """
      steer({
        notify: async () => {
          try {
            const v = await window.__SHELL_BRIDGE__.invoke("notify", { title: "Again", body: "b", path: __ROUTE__ });
            report({ again: v === null ? "null" : String(v) });
          } catch (e) {
            report({ again: "error " + String(e) });
          }
          return true;
        },
      });"""
    page = PAGE.replace("__HOOK__", "true")
    page = page.replace("<script>\n", "<script>\n" + STEER_JS, 1).replace(
        "      report({ notify: answer });", "      report({ notify: answer });" + again.replace(
            "__ROUTE__", json.dumps(ROUTE)), 1)
    return SteeredOrigin(page)


def run_installed_while_running(binary):
    with Session(binary, "notifications-late-entry") as s, late_entry_origin() as origin, outputs_on_failure(s):
        s.start_notification_server()
        app = s.launch(url=origin.url)
        check(app.wait_for_line(r"not a bundled app; a click opens no page \(libnotify\)$", 20) is not None,
              "not installed at start")
        r = origin.wait_report(lambda r: "notify" in r, 25)
        check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
        check(wait_until(lambda: dunst_count(s) == 1, 10), "dunst displays the library's notification")
        check(read_clicks(s) is None, "no click id, nothing recorded")
        s.x("dunstctl", "close-all")
        check(wait_until(lambda: dunst_count(s) == 0, 10), "and it is closed")

        # The desktop entry is installed while the app runs: the next notification can be clicked.
        s.install_entry()
        check(origin.tell("notify", "again") == "null", "the next notification is shown")
        check(wait_until(lambda: dunst_count(s) == 1, 10), "dunst displays it")
        check(wait_until(lambda: len((read_clicks(s) or {}).get("clicks") or []) == 1, 10),
              f"its click id is recorded ({read_clicks(s)})")
        s.x("dunstctl", "action", "0")
        hook = origin.wait_report(lambda r: "hook" in r, 10)
        check(hook is not None and hook["hook"] == origin.url + ROUTE,
              f"its click hands the route's URL to the page ({hook})")


class PlainServer:
    """fake_notification_server on the session bus, listing no "body-markup"."""

    def __init__(self, s):
        self.calls = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([os.environ["FAKE_NOTIFICATION_SERVER"], "body", "actions"], env=s.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
        s._procs.append(self.proc)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in notification server did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.calls.append(json.loads(line))
                self.cond.notify_all()

    def wait_for(self, count, timeout=10):
        with self.cond:
            return self.calls[count - 1] if self.cond.wait_for(lambda: len(self.calls) >= count, seconds(timeout)) \
                else None


def run_plain_text_server(binary):
    with Session(binary, "notifications-plain-server") as s, make_origin() as origin, outputs_on_failure(s):
        server = PlainServer(s)
        s.install_entry()
        for n, installed in ((1, True), (2, False)):
            if not installed:
                os.unlink(os.path.join(s.env["XDG_DATA_HOME"], "applications", IDENTIFIER + ".desktop"))
            origin.reports.clear()
            app = s.launch(url=origin.url)
            r = origin.wait_report(lambda r: "notify" in r, 25)
            # The setup says how clicks are routed before the first page can load.
            check(app.wait_for_line(r"page loaded: http://127\.0\.0\.1", 20) is not None, "the page of the origin loads")
            bundled = app.wait_for_line(r"not a bundled app; a click opens no page \(libnotify\)$", 0) is None
            check(bundled == installed, f"installed: {installed}")
            check(r is not None and r["notify"] == "null", f"notify answers null ({r})")
            call = server.wait_for(n)
            check(call == {"summary": TITLE, "body": CLEAN_BODY},
                  f"{'installed' if installed else 'not installed'}: a plain-text server gets the body as it is"
                  f" ({call})")
            app.stop()


# The chat app after reconnecting: on "burst" it fires every call in one turn of its event
# loop, then reports each call's answer once all have settled.
BURST_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Burst</title></head><body><script>
(function () {
  "use strict";
  const bridge = window.__SHELL_BRIDGE__;
  const outcome = (p) => p.then((v) => (v === null ? "null" : "value " + JSON.stringify(v)), (e) => String(e));
  const commands = {
    burst: async () => {
      const calls = [];
      for (let i = 0; i < 12; i++) calls.push(["shell_page", outcome(bridge.invoke("shell_page", {}))]);
      for (let i = 0; i < 12; i++) calls.push(["clear_notifications", outcome(bridge.invoke("clear_notifications"))]);
      for (let i = 0; i < 6; i++) {
        calls.push(["notify", outcome(bridge.invoke("notify", { title: "Message " + i, body: "from the burst" }))]);
      }
      const answers = await Promise.all(calls.map(([, p]) => p));
      await fetch("/report", { method: "POST",
        body: JSON.stringify({ burst: calls.map(([name], i) => [name, answers[i]]) }) });
      return true;
    },
  };
  __STEER__
  steer(commands);
})();
</script></body></html>
""".replace("__STEER__", STEER_JS)


def run_burst(binary):
    with Session(binary, "notifications-burst") as s, SteeredOrigin(BURST_PAGE) as origin, outputs_on_failure(s):
        s.install_entry()
        s.start_notification_server()
        watch = NotifyWatch(s)
        check(watch.ready(), "a watcher listens on the bus")
        app = s.launch(url=origin.url)
        # The notification commands take calls once the shell has seen the page finish loading.
        check(app.wait_for_line(r"page loaded: " + re.escape(origin.url + "/") + "$", 20) is not None,
              "the page of the origin loads")
        answers = origin.tell("burst", "burst")
        check(answers is not None, "the burst was answered")
        by_command = {}
        for name, answer in answers:
            by_command.setdefault(name, []).append(answer)
        print(f"     answers: { {name: sorted(set(a)) for name, a in by_command.items()} }", flush=True)
        check(all(a in ("null", "rate_limited") for _, a in answers),
              f"every answer is null or rate_limited: {answers}")
        check(by_command["shell_page"] == ["null"] * 12, f"all 12 shell_page calls answer null: {by_command['shell_page']}")
        check(by_command["notify"] == ["null"] * 6, f"all 6 notifications were taken: {by_command['notify']}")
        with watch.cond:
            shown = watch.cond.wait_for(lambda: len(watch.calls) >= 6, seconds(10))
        check(shown, f"6 notifications reach dunst ({len(watch.calls)})")


def test(binary):
    run_burst(binary)
    run_installed(binary)
    run_installed_without_hook(binary)
    run_not_installed(binary)
    run_installed_while_running(binary)
    run_plain_text_server(binary)
    run_quit_finishes_the_click_file(binary)


if __name__ == "__main__":
    main_of(test)

"""Only the user opens outside apps, and only the user lets a frame of another site replace
the web app. Recording default handlers for mailto: and http(s): stand in for the mail app
and the browser.

- a frame of another site F in the origin's page sets location.href to a mailto: URL every
  50 ms for 8 s: nothing opens, and the refusal is logged once for the page;
- a click on the origin's own mailto: link opens the mail app once;
- a click on F's button, whose handler calls window.open 50 times, opens one browser;
- F setting top.location without a click leaves the origin's page on screen; with a click
  the window goes to F's page;
- F's page on top of the window, looping mailto: for 8 s, opens nothing either.
"""

import re

from harness import (Session, check, install_recording_handler, main_of, outputs_on_failure, recorded,
                     wait_until)
from page_origin import STEER_JS, PageOrigin, SteeredOrigin

# The origin's page: its own mailto: link at the top left, F's frame below it.
ORIGIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Origin</title>
<style>html, body { margin: 0; background: #f6f8fc; }
#mail { position: fixed; left: 0; top: 0; width: 400px; height: 200px; display: block; }
iframe { position: fixed; left: 0; top: 300px; width: 800px; height: 300px; border: 0; }</style></head>
<body><a id="mail" href="mailto:friend@example.com">write</a><iframe src="__FRAME__"></iframe></body></html>
"""

# F's pages, steered by the test: in the frame, two buttons side by side; on top of the
# window, nothing to click. The mailto: loop, the frame's top navigation and the pings
# answer through reports.
FOREIGN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Elsewhere</title>
<style>html, body { margin: 0; }
button { position: fixed; top: 0; width: 400px; height: 300px; }
#open { left: 0; } #top { left: 400px; }</style></head>
<body><button id="open">open</button><button id="top">top</button><script>
(function () {
  "use strict";
  const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });
  document.getElementById("open").addEventListener("click", () => {
    let opened = 0;
    for (let i = 0; i < 50; i++) {
      window.open(location.origin + "/w" + i);
      opened++;
    }
    report({ opened: opened });
  });
  document.getElementById("top").addEventListener("click", () => { top.location = location.origin + "/landed"; });
  __STEER__
  steer({
    loop: async () => {
      let tries = 0;
      const timer = setInterval(() => { location.href = "mailto:loop" + tries++ + "@example.com"; }, 50);
      setTimeout(() => { clearInterval(timer); report({ looped: tries }); }, 8000);
      return !!await report({ started: location.pathname });
    },
    top: async () => { top.location = location.origin + "/replaced"; return true; },
    ping: async () => !!await report({ pong: location.pathname }),
  });
})();
</script></body></html>
""".replace("__STEER__", STEER_JS)


def lines(app, pattern):
    rx = re.compile(pattern)
    return [line for line in app.stdout if rx.search(line)]


def test(binary):
    foreign = SteeredOrigin(FOREIGN_PAGE)
    origin = PageOrigin(ORIGIN_PAGE.replace("__FRAME__", foreign.url + "/frame"))
    f = re.escape(foreign.url)
    try:
        with Session(binary, "gesture") as s, outputs_on_failure(s):
            mail = install_recording_handler(s, ["mailto"])
            browser = install_recording_handler(s, ["http", "https"])
            app = s.launch(url=origin.url)
            check(app.wait_for_line(rf"page loaded: {re.escape(origin.url)}/$", 30) is not None,
                  "the origin's page loads")
            window = s.wait_for_window("Tovra", 10)
            check(window is not None, "the window is on screen")

            def click(x, y):
                s.x("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")

            def ask(command, answer):
                # A navigation of the window cuts a page's wait for its next command short, and
                # the server may hand a command to that dead request: ask until an answer comes.
                return wait_until(lambda: foreign.tell(command, answer, 3), 20)

            def loop(where):
                check(ask("loop", "started") == where, f"the loop starts in {where}")
                looped = foreign.wait_report(lambda r: "looped" in r, 20)
                check(looped is not None and looped["looped"] > 100, f"{where} tried mailto: again and again ({looped})")

            # F's frame loops mailto: with no click.
            loop("/frame")
            check(recorded(mail) == [] and not lines(app, r"opening outside the app"),
                  f"nothing was opened: {len(recorded(mail))} mail app starts")
            check(len(lines(app, r"\[WARN\] outside launch refused: no user gesture$")) == 1,
                  "the refusals were logged once for the page")

            # The origin's own link, clicked.
            click(200, 100)
            check(wait_until(lambda: recorded(mail), 15) == ["mailto:friend@example.com"],
                  f"a click on the origin's link opens the mail app: {recorded(mail)}")

            # One click, 50 window.open calls in F's frame: the report comes after every call
            # was answered (window.open waits for the shell's answer).
            foreign.reports.clear()
            click(200, 450)
            opened = foreign.wait_report(lambda r: "opened" in r, 15)
            check(opened is not None and opened["opened"] == 50, f"the frame's handler ran: {opened}")
            check(wait_until(lambda: recorded(browser), 15) == [foreign.url + "/w0"],
                  f"the browser got the first: {recorded(browser)}")
            check(len(lines(app, rf"opening outside the app: {f}/w")) == 1,
                  f"and nothing else: {lines(app, 'opening outside the app')}")

            # F replaces the origin's page without a click: refused, the origin's page stays.
            foreign.tell("top")
            check(app.wait_for_line(r"\[WARN\] navigation of the window refused: no user gesture$", 15)
                  is not None, "the frame's top navigation is refused")
            check(ask("ping", "pong") == "/frame", "the frame, in the origin's page, still answers")
            check(not lines(app, rf"page loaded: {f}/replaced"), "F's page never loaded")

            # With a click it goes.
            click(600, 450)
            check(app.wait_for_line(rf"page loaded: {f}/landed$", 20) is not None,
                  "a click lets the frame navigate the window")

            # F's page on top of the window loops mailto: with no click.
            loop("/landed")
            check(recorded(mail) == ["mailto:friend@example.com"], f"it opened nothing: {recorded(mail)}")
            check(len(lines(app, r"outside launch refused: no user gesture$")) == 2,
                  "its refusals were logged once for its page")
            check(recorded(browser) == [foreign.url + "/w0"], "the browser was opened once in all")
    finally:
        foreign.stop()
        origin.stop()


if __name__ == "__main__":
    main_of(test)

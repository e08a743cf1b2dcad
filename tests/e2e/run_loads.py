"""Downloads and page loads as a new user meets them, in a real session:

- a fresh account has no ~/Downloads: a link with `download` still saves its file, with
  its content, and the log names it;
- a deep link whose page turns out to be a download is downloaded once: it is no page
  load, and no later page load opens it again;
- with LANG=de_DE.UTF-8 and no German C library locale, the pages see German as the
  menus do, and the launcher does not switch the menus back to English;
- Back and Forward between the origin and another site, whose pages each keep a long poll
  pending, are page loads: after Back the origin may notify again, and after a reload and
  Forward the other site gets no microphone.
"""

import os
import queue
import re
import threading

from harness import Session, check, main_of, outputs_on_failure, wait_until
from page_origin import PageOrigin

REPORT = b"report content\n"
VERIFY = b"verify content\n"

HOME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Fixture page</title></head>
<body><a id="d" href="/files/report.txt" download="report.txt">report</a>
<script>
(async function () {
  "use strict";
  const report = (data) => fetch("/report", { method: "POST", body: JSON.stringify(data) });
  await report({ where: location.pathname, lang: navigator.language });
  if (location.pathname !== "/") return;
  document.getElementById("d").click();
  // The test says when to go on to the next page. A navigation that turns into a
  // download may end this request on the way: ask again.
  for (;;) {
    try {
      location.assign(await (await fetch("/next")).text());
      return;
    } catch (e) {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
})();
</script></body></html>
"""


class Origin(PageOrigin):
    """The home page; /auth/verify-email answers with a file; /next waits for go_on."""

    def __init__(self):
        self.go_on = threading.Event()
        super().__init__(HOME_PAGE, {
            "/files/report.txt": lambda: (200, REPORT, "text/plain"),
            "/auth/verify-email": lambda: (200, VERIFY, "application/octet-stream",
                                           [("Content-Disposition", 'attachment; filename="verify.bin"')]),
            "/next": self._next,
        })

    def _next(self):
        self.go_on.wait(60)
        return 200, "/after", "text/plain"

    def stop(self):
        self.go_on.set()
        super().stop()


# A web app as real ones are: a long poll always in flight. The test steers the page
# through /cmd, which the page asks again after each command that leaves it where it is.
HISTORY_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Fixture page</title></head><body><script>
(function () {
  "use strict";
  const report = (data) => fetch("/report", { method: "POST", body: JSON.stringify(data) });
  const poll = () => fetch("/poll").then(poll, () => {});
  poll();
  const outcome = async (what) => {
    try {
      return await what();
    } catch (e) {
      return String((e && e.name) || e);
    }
  };
  // The keys the shell gives the window for Back and Forward.
  const key = (name) => document.body.dispatchEvent(
    new KeyboardEvent("keydown", { key: name, altKey: true, bubbles: true, cancelable: true }));
  const commands = {
    notify: async () => {
      const answer = await outcome(() => window.__SHELL_BRIDGE__.invoke("notify", { title: "Loads", body: "b" }));
      await report({ notify: answer === undefined ? null : answer });
      return true;
    },
    mic: async () => {
      const answer = await outcome(async () => {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        stream.getTracks().forEach((t) => t.stop());
        return "granted";
      });
      await report({ mic: answer });
      return true;
    },
    back: () => key("ArrowLeft"),
    forward: () => key("ArrowRight"),
    reload: () => location.reload(),
  };
  const steer = async () => {
    for (;;) {
      let command = "";
      try {
        command = await (await fetch("/cmd")).text();
      } catch (e) {
        await new Promise((r) => setTimeout(r, 100));
      }
      if (!command) continue;
      if (command.startsWith("go ")) location.assign(command.slice(3));
      else if (await commands[command]()) continue;
      return;
    }
  };
  // A page restored from the page cache lost its requests on the way in.
  window.addEventListener("pageshow", (e) => {
    if (e.persisted) poll();
    report({ shown: location.href, persisted: e.persisted });
    steer();
  });
})();
</script></body></html>
"""


class HistoryOrigin(PageOrigin):
    """HISTORY_PAGE at every path; /cmd hands the page the test's next command."""

    def __init__(self):
        self.commands = queue.Queue()
        self.closing = threading.Event()
        super().__init__(HISTORY_PAGE, {"/poll": self._poll, "/cmd": self._command})

    def _poll(self):
        self.closing.wait(60)
        return 200, "", "text/plain"

    def _command(self):
        try:
            return 200, self.commands.get(timeout=20), "text/plain"
        except queue.Empty:
            return 200, "", "text/plain"

    def tell(self, command, answer=None):
        """Gives the page showing on this origin a command; with `answer`, waits for the
        page's report of that name and returns its value ("no answer" after 20 s)."""
        self.reports.clear()
        self.commands.put(command)
        if not answer:
            return None
        report = self.wait_report(lambda r: answer in r, 20)
        return report[answer] if report else "no answer"

    def stop(self):
        self.closing.set()
        super().stop()


def test(binary):
    with Session(binary, "loads") as s:
        origin = Origin()
        try:
            run(s, origin)
        finally:
            origin.stop()
        with HistoryOrigin() as tovra, HistoryOrigin() as other, outputs_on_failure(s):
            history(s, tovra, other)


def run(s, origin):
    downloads = os.path.join(s.env["HOME"], "Downloads")
    check(not os.path.exists(downloads), "a fresh account has no download folder")
    app = s.launch(url=origin.url)

    # The web app's link with `download`.
    saved = os.path.join(downloads, "report.txt")
    line = app.wait_for_line(r"download finished \(success=", 30)
    check(line is not None, "the download finished\n" + app.output())
    check(line.endswith(f'download finished (success=true): {origin.url}/files/report.txt -> Some("{saved}")'),
          f"it succeeded and names the file: {line}")
    with open(saved, "rb") as f:
        check(f.read() == REPORT, "the file holds what the web app sent")

    # A deep link whose page is a file.
    second = s.launch(["tovra://auth/verify-email?token=t"], url=origin.url)
    check(second.wait(15) == 0, "the link is handed to the running app")
    target = re.escape(f"{origin.url}/auth/verify-email?[redacted]")
    line = app.wait_for_line(rf"download finished \(success=\w+\): {target}", 20)
    check(line is not None and "success=true" in line, f"the linked file is downloaded: {line}\n" + app.output())
    with open(os.path.join(downloads, "verify.bin"), "rb") as f:
        check(f.read() == VERIFY, "with its content")

    # The web app goes on to another page; then one more link, whose lines come after
    # everything the shell did for the earlier ones.
    origin.go_on.set()
    check(app.wait_for_line(re.escape(f"page loaded: {origin.url}/after") + "$", 20) is not None,
          "the web app's next page loads\n" + app.output())
    last = s.launch(["tovra://auth/magic-link/verify?token=u"], url=origin.url)
    check(last.wait(15) == 0, "a last link is handed over")
    check(app.wait_for_line(re.escape(f"page loaded: {origin.url}/auth/magic-link/verify?[redacted]") + "$", 20)
          is not None, "its page loads\n" + app.output())

    lines = list(app.stdout)
    check(not [l for l in lines if re.search(rf"page loaded: {target}", l)],
          "the download is no page load")
    check(not [l for l in lines if "superseded" in l or "did not land" in l],
          "the linked file is not opened again: " + repr([l for l in lines if "deep link" in l]))
    check(origin.count("/auth/verify-email") == 1, f"it was fetched once ({origin.count('/auth/verify-email')})")
    check(sorted(os.listdir(downloads)) == ["report.txt", "verify.bin"],
          f"and saved once: {sorted(os.listdir(downloads))}")
    app.stop()

    # A German user whose system has no German C library locale: the shell starts in
    # German, and so do the pages, so the launcher does not switch the menus back.
    origin.reports.clear()
    german = s.launch(url=origin.url, env={"LANG": "de_DE.UTF-8", "LC_ALL": ""})
    check(german.wait_for_line(r"menus in de; ", 15) is not None, "the menus start in German\n" + german.output())
    page = origin.wait_report(lambda r: r.get("where") == "/", 20)
    check(page is not None and page["lang"].lower().startswith("de"), f"the web app sees German: {page}")
    check(not [l for l in german.stdout if "menus follow the app's language" in l],
          "the menus stay German: " + repr([l for l in german.stdout if "menus" in l]))
    german.stop()


def history(s, tovra, other):
    """Back and Forward between the origin and another site: the engine restores each
    page from its page cache and reports the long poll it had pending as a cancelled
    load."""
    # The origin's page notifies: a notification server must answer.
    s.start_notification_server()
    app = s.launch(url=tovra.url)
    # Pages have a microphone to ask for only in the tests' build (tests/e2e.cmake says so).
    microphone = os.environ.get("E2E_MOCK_CAPTURE") == "1"
    if not microphone:
        print("skipped: the microphone checks (this build gives pages no capture devices)")
    home, away = tovra.url + "/", other.url + "/"

    def shown(origin, url, loads, restored=False):
        report = origin.wait_report(lambda r: r.get("shown") == url, 20)
        check(report is not None, f"{url} shows")
        if restored:
            check(report["persisted"], f"{url} comes back from the page cache")
        line = re.compile(re.escape(f"page loaded: {url}") + "$")
        check(wait_until(lambda: len([l for l in app.stdout if line.search(l)]) >= loads, 20),
              f"page loaded: {url} is logged (time {loads})")

    shown(tovra, home, 1)
    if microphone:
        check(tovra.tell("mic", "mic") == "granted", "the origin's page gets the microphone")

    tovra.tell("go " + away)
    shown(other, away, 1)
    other.tell("back")
    shown(tovra, home, 2, restored=True)
    answer = tovra.tell("notify", "notify")
    check(answer is None, f"back on the origin, the page may notify: {answer!r}")

    tovra.tell("reload")
    shown(tovra, home, 3)
    tovra.tell("forward")
    shown(other, away, 2, restored=True)
    if microphone:
        answer = other.tell("mic", "mic")
        check(answer == "NotAllowedError", f"the other site gets no microphone: {answer!r}")
        check(app.wait_for_line("microphone denied: the page is not on the Tovra origin$", 5) is not None,
              "the refusal is logged")
        grants = [l for l in app.stdout if "microphone granted" in l]
        check(len(grants) == 1, f"only the origin's page was granted: {grants}")
    app.stop()

if __name__ == "__main__":
    main_of(test)

"""Downloads and page loads as a new user meets them, in a real session:

- a fresh account has no ~/Downloads: a link with `download` still saves its file, with
  its content, and the log names it;
- a deep link whose page turns out to be a download is downloaded once: it is no page
  load, and no later page load opens it again;
- the pages see the system's languages, whatever the menus speak and whatever locales the
  C library has: Chinese (no menu language of its own, so English menus), German with
  Portuguese remembered for the menus, German without a German C library locale, the
  C locale as English, Serbian in Latin letters with its script, and a 10 kB LANG that is
  no language as English;
- Back and Forward between the origin and another site, whose pages each keep a long poll
  pending, are page loads: after Back the origin may notify again, and after a reload and
  Forward the other site gets no microphone.
"""

import os
import re
import threading

from harness import Session, check, main_of, outputs_on_failure, wait_until
from page_origin import STEER_JS, PageOrigin, SteeredOrigin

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
  __STEER__
  // A page restored from the page cache lost its requests on the way in.
  window.addEventListener("pageshow", (e) => {
    if (e.persisted) poll();
    report({ shown: location.href, persisted: e.persisted });
    steer(commands);
  });
})();
</script></body></html>
"""


class HistoryOrigin(SteeredOrigin):
    """HISTORY_PAGE at every path, steered by the test."""

    def __init__(self):
        self.closing = threading.Event()
        super().__init__(HISTORY_PAGE.replace("__STEER__", STEER_JS), {"/poll": self._poll}, wait=20)

    def _poll(self):
        self.closing.wait(60)
        return 200, "", "text/plain"

    def tell(self, command, answer=None):
        return super().tell(command, answer, missing="no answer")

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
        with outputs_on_failure(s):
            languages(s)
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


LANGUAGE_PAGE = """<!doctype html>
<html{lang}><head><meta charset="utf-8"><title>Fixture page</title></head><body><script>
fetch("/report", {{ method: "POST", body: JSON.stringify({{ where: "page", lang: navigator.language }}) }});
</script></body></html>
"""
MENUS = re.compile(r"(?:menus in (\w+); |menus follow the app's language: (\w+)$)")


def menu_language(app):
    """The language the menus speak now, as the log last said."""
    found = [m for m in map(MENUS.search, app.stdout) if m]
    return (found[-1].group(1) or found[-1].group(2)) if found else None


def languages(s):
    """The page sees the system's languages as language tags, never the menus' language.
    The last case takes every locale away from the C library (an empty LOCPATH), which is
    where the engine would otherwise look."""
    no_locales = os.path.join(s.tmp, "no-locales")
    os.makedirs(no_locales, exist_ok=True)
    remembered = os.path.join(s.config_dir(), "ui-language")
    cases = [
        # system, remembered menu language, the web app's document language,
        # navigator.language, the menus at start, the menus once the web app has loaded
        ({"LANG": "zh_CN.UTF-8"}, None, None, "zh-CN", "en", "en"),
        ({"LANG": "de_DE.UTF-8"}, "pt", "pt", "de-DE", "pt", "pt"),
        ({"LANG": "de_DE.UTF-8", "LOCPATH": no_locales}, None, None, "de-DE", "de", "de"),
        # The C locale names no language: English, not the engine's "C".
        ({"LANG": "C.UTF-8"}, "it", "it", "en", "it", "it"),
        # glibc's script modifier is the tag's script (and Serbian has no menus of its own).
        ({"LANG": "sr_RS@latin"}, None, None, "sr-Latn-RS", "en", "en"),
        # Ten kilobytes that are no language tag: English, not a header that servers refuse.
        ({"LANG": "de_DE" + "_abcdefgh" * 1137}, None, None, "en", "en", "en"),
    ]
    for system, menus_file, document, seen, start, end in cases:
        what = (f"[{system['LANG'][:40]}{', no C library locale' if 'LOCPATH' in system else ''}, "
                f"{'menus ' + menus_file if menus_file else 'nothing'} remembered]")
        if menus_file:
            os.makedirs(s.config_dir(), exist_ok=True)
            with open(remembered, "w") as f:
                f.write(menus_file)
        elif os.path.exists(remembered):
            os.remove(remembered)
        page = LANGUAGE_PAGE.format(lang=f' lang="{document}"' if document else "")
        with PageOrigin(page) as origin:
            app = s.launch(url=origin.url, env={"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", **system})
            check(app.wait_for_line(rf"menus in {start}; ", 15) is not None,
                  f"{what} the menus start in {start}\n" + app.output())
            report = origin.wait_report(lambda r: r.get("where") == "page", 20)
            check(report is not None and report["lang"] == seen,
                  f"{what} the web app sees navigator.language {seen}: {str(report)[:200]}")
            # The launcher reports the system's language (which may switch remembered menus
            # for a moment), the web app then its own.
            settled = wait_until(lambda: menu_language(app) == end, 10)
            menu_lines = [l for l in app.stdout if "menus" in l]
            check(settled, f"{what} the menus speak {end} once the web app has loaded: {menu_lines}")
            if not menus_file:
                check(not [l for l in menu_lines if "menus follow" in l], f"{what} and never switch: {menu_lines}")
            app.stop()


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

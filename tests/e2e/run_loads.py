"""Downloads and page loads as a new user meets them, in a real session:

- a fresh account has no ~/Downloads: a link with `download` still saves its file, with
  its content, and the log names it;
- a deep link whose page turns out to be a download is downloaded once: it is no page
  load, and no later page load opens it again;
- with LANG=de_DE.UTF-8 and no German C library locale, the pages see German as the
  menus do, and the launcher does not switch the menus back to English.
"""

import os
import re
import threading

from harness import Session, check, main_of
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


def test(binary):
    with Session(binary, "loads") as s:
        origin = Origin()
        try:
            run(s, origin)
        finally:
            origin.stop()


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


if __name__ == "__main__":
    main_of(test)

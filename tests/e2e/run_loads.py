"""Downloads and page loads as a new user meets them, in a real session:

- a fresh account has no ~/Downloads: a link with `download` still saves its file, with
  its content, and the log names it;
- a deep link whose page turns out to be a download is downloaded once: it is no page
  load, and no later page load opens it again;
- with LANG=de_DE.UTF-8 and no German C library locale, the pages see German as the
  menus do, and the launcher does not switch the menus back to English.
"""

import json
import os
import re
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import Session, check, main_of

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


class Origin:
    """A small web app on 127.0.0.1 whose /auth/verify-email answers with a file."""

    def __init__(self):
        self.cond = threading.Condition()
        self.requests = []
        self.reports = []
        self.go_on = threading.Event()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body, ctype, extra=()):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def do_GET(self):
                path = self.path.split("?")[0]
                with outer.cond:
                    outer.requests.append(path)
                    outer.cond.notify_all()
                if path == "/api/version":
                    self._send(200, b'{"version":"fixture"}', "application/json")
                elif path == "/files/report.txt":
                    self._send(200, REPORT, "text/plain")
                elif path == "/auth/verify-email":
                    self._send(200, VERIFY, "application/octet-stream",
                               [("Content-Disposition", 'attachment; filename="verify.bin"')])
                elif path == "/next":
                    outer.go_on.wait(60)
                    self._send(200, b"/after", "text/plain")
                elif path == "/favicon.ico":
                    self._send(404, b"", "text/plain")
                else:
                    self._send(200, HOME_PAGE.encode(), "text/html; charset=utf-8")

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with outer.cond:
                    outer.reports.append(json.loads(raw))
                    outer.cond.notify_all()
                self._send(200, b"{}", "application/json")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_report(self, predicate, timeout):
        with self.cond:
            found = []

            def ready():
                found[:] = [r for r in self.reports if predicate(r)]
                return bool(found)

            self.cond.wait_for(ready, timeout)
            return found[0] if found else None

    def count(self, path):
        with self.cond:
            return self.requests.count(path)

    def stop(self):
        self.go_on.set()
        self.httpd.shutdown()
        self.httpd.server_close()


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
    with origin.cond:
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

"""A small web origin on 127.0.0.1 whose page a test writes itself: /api/version answers the
launcher, /favicon.ico is missing, further paths answer as the test routes them, every other
path gets the page; what pages POST (JSON) is collected as reports."""

import json
import queue
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from fixture_server import Reports

# The page's side of SteeredOrigin, for a page's script: steer(commands) asks /cmd for the
# test's next command until one leaves the page: "go <url>" goes there, a name runs
# commands[name](), and the page asks again when that answers true.
STEER_JS = """
const steer = async (commands) => {
  for (;;) {
    let command = "";
    try {
      command = await (await fetch("/cmd")).text();
    } catch (e) {
      await new Promise((r) => setTimeout(r, 100));
    }
    if (!command) continue;
    if (command.startsWith("go ")) return location.assign(command.slice(3));
    if (!(commands[command] && (await commands[command]()))) return;
  }
};
"""


class PageOrigin:
    def __init__(self, page, routes=None, streams=None):
        """page: the HTML of every path not routed. routes: path (without query) -> a function
        giving (status, body, content type) or (status, body, content type, extra headers).
        streams: path -> a function (request handler, query) that writes the whole answer
        itself, at its own pace."""
        self.lock = threading.Lock()
        self.requests = []  # the paths asked for, without query, in order
        self.reports = Reports()
        routes = {
            "/api/version": lambda: (200, '{"version":"fixture"}', "application/json"),
            "/favicon.ico": lambda: (404, "", "text/plain"),
            **(routes or {}),
        }
        streams = streams or {}
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body, ctype, extra=()):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                try:
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went away, or its navigation became a download

            def do_GET(self):
                path, _, query = self.path.partition("?")
                with outer.lock:
                    outer.requests.append(path)
                if path in streams:
                    try:
                        streams[path](self, query)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    return
                route = routes.get(path)
                self._send(*(route() if route else (200, page, "text/html; charset=utf-8")))

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                try:
                    report = json.loads(raw)
                except ValueError:
                    report = {"bad": raw.decode(errors="replace")}
                outer.reports.add(report)
                self._send(200, "{}", "application/json")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_report(self, predicate, timeout):
        """The first report for which predicate holds, or None after timeout (nominal) seconds."""
        return self.reports.wait_for(predicate, timeout)

    def count(self, path):
        with self.lock:
            return self.requests.count(path)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class SteeredOrigin(PageOrigin):
    """A PageOrigin whose pages take the test's commands from /cmd (STEER_JS); an empty
    answer after `wait` seconds sends the page to ask again."""

    def __init__(self, page, routes=None, wait=1.0, streams=None):
        self.commands = queue.Queue()
        self._wait = wait
        super().__init__(page, {"/cmd": self._command, **(routes or {})}, streams)

    def _command(self):
        try:
            return 200, self.commands.get(timeout=self._wait), "text/plain"
        except queue.Empty:
            return 200, "", "text/plain"

    def tell(self, command, answer=None, timeout=20, missing=None):
        """Hands the page a command; with `answer`, the value of the page's next report of
        that name (`missing` after the timeout)."""
        self.reports.clear()
        self.commands.put(command)
        if not answer:
            return None
        report = self.wait_report(lambda r: answer in r, timeout)
        return report[answer] if report else missing

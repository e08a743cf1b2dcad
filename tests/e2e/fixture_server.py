"""A fixture web origin on 127.0.0.1: serves tests/e2e/site/, answers /api/version and
collects what pages report through POST /report. Standard library only.

Run alone (scripts/run does) with:  python3 fixture_server.py [--port N]
"""

import argparse
import json
import os
import sys
import threading
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from time_factor import FACTOR, seconds  # noqa: E402

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")


class Reports:
    """What the pages reported, shared by every fixture server of one test."""

    def __init__(self):
        self._lock = threading.Condition()
        self._items = []

    def add(self, item):
        with self._lock:
            self._items.append(item)
            self._lock.notify_all()

    def clear(self):
        with self._lock:
            self._items.clear()

    def all(self):
        with self._lock:
            return list(self._items)

    def wait_for(self, predicate, timeout):
        """The first report for which predicate holds, or None after timeout (nominal) seconds."""
        with self._lock:
            found = []

            def ready():
                found[:] = [r for r in self._items if predicate(r)]
                return bool(found)

            self._lock.wait_for(ready, seconds(timeout))
            return found[0] if found else None


def make_handler(reports, substitutions, version_delay):
    class Handler(SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=SITE, **kwargs)

        def log_message(self, fmt, *args):
            # Quiet unless asked: FIXTURE_VERBOSE=1 shows every request.
            if os.environ.get("FIXTURE_VERBOSE") == "1":
                super().log_message(fmt, *args)

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def _send(self, status, body, content_type):
            data = body.encode() if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the page went away or gave up waiting

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/api/version":
                if version_delay:
                    threading.Event().wait(version_delay)
                self._send(200, json.dumps({"version": "fixture"}), "application/json")
                return
            if path == "/reports":
                self._send(200, json.dumps(reports.all()), "application/json")
                return
            if path.endswith(".html") or path == "/":
                name = "index.html" if path == "/" else path.lstrip("/")
                file = os.path.join(SITE, os.path.normpath(name))
                if not file.startswith(SITE + os.sep) or not os.path.isfile(file):
                    self._send(404, "not found", "text/plain")
                    return
                with open(file, encoding="utf-8") as f:
                    text = f.read()
                for key, value in substitutions.items():
                    text = text.replace("{{" + key + "}}", value)
                self._send(200, text, "text/html; charset=utf-8")
                return
            super().do_GET()

        def do_POST(self):
            if self.path.split("?", 1)[0] != "/report":
                self._send(404, "not found", "text/plain")
                return
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(min(length, 1 << 20))
            try:
                item = json.loads(raw)
            except ValueError:
                item = {"unparsed": raw.decode(errors="replace")}
            item["_server"] = self.server.server_address[1]
            reports.add(item)
            self._send(200, "{}", "application/json")

    return Handler


class FixtureServer:
    """One origin http://127.0.0.1:<port>, served from a thread."""

    def __init__(self, reports=None, port=0, substitutions=None, version_delay=0.0):
        self.reports = reports or Reports()
        # The page is English unless a test asks for another language; its waits last as
        # long as the tests' (TIME_FACTOR).
        self.substitutions = {"LANG": "en", "TIME_FACTOR": str(FACTOR), **(substitutions or {})}
        self.httpd = ThreadingHTTPServer(
            ("127.0.0.1", port), make_handler(self.reports, self.substitutions, version_delay)
        )
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    frame = FixtureServer().start()
    server = FixtureServer(port=args.port, substitutions={"FRAME_ORIGIN": frame.origin})
    print(server.origin, flush=True)
    try:
        server.httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

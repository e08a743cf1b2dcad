#!/usr/bin/env python3
"""Runs the injected page script in WebKitGTK on a page of a fixture origin and checks its
keys, its page reports and its link rules (tests/pages/injected_cases.js)."""
import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from refusing_port import RefusingPort  # noqa: E402
from run_pages import private_home, start_xvfb  # noqa: E402
from time_factor import FACTOR, seconds  # noqa: E402

PAGE = b"""<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>page</title>
<style>
  html { background: rgb(4, 5, 6); }
  html.clear, body.clear { background: transparent; }
  body { background: rgb(1, 2, 3); }
  body.half { background: rgba(0, 0, 0, 0.5); }
</style></head><body>
<a id="other" href="__ELSEWHERE__/a"><span id="inner">other site</span></a>
<a id="other2" href="__ELSEWHERE__/b">other site 2</a>
<a id="same" href="/next">same origin</a>
<a id="blank" href="/next" target="_BLANK">new window</a>
<a id="self" href="/next" target="_self">self</a>
<a id="download" href="__ELSEWHERE__/file.pdf" download>download</a>
<a id="mail" href="mailto:someone@example.com">mail</a>
<input id="field"><div id="editable" contenteditable="true">edit</div>
</body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    page = PAGE

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(self.page)))
        self.end_headers()
        self.wfile.write(self.page)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--dump", required=True)
    args = ap.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run under tests/support/private-bus: a test must never fall back to an autolaunched bus")
    os.environ["NO_AT_BRIDGE"] = "1"

    # The other site of the links: nothing answers there, should a click get through.
    nowhere = RefusingPort()
    elsewhere = nowhere.origin + "/elsewhere"
    Handler.page = PAGE.replace(b"__ELSEWHERE__", elsewhere.encode())
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    home = tempfile.mkdtemp(prefix="tovra-injected-")
    private_home(home)
    xvfb = start_xvfb()
    try:
        injected = subprocess.run([args.dump, origin], check=True, capture_output=True, text=True).stdout
        with open(os.path.join(HERE, "injected_cases.js"), encoding="utf-8") as f:
            cases = f.read().replace("__ELSEWHERE__", elsewhere).replace("__TIME_FACTOR__", json.dumps(FACTOR))
        fakes, tests = cases.split("// __CASES__", 1)
        with tempfile.TemporaryDirectory() as work:
            script = os.path.join(work, "script.js")
            with open(script, "w", encoding="utf-8") as f:
                f.write(fakes + "\n" + injected + "\n" + tests)
            proc = subprocess.run([args.runner, "--assets", work, "--script", script, "--url", origin + "/page",
                                   "--timeout", str(round(seconds(60)))], capture_output=True, text=True,
                                  timeout=seconds(120))
    finally:
        xvfb.kill()
        server.shutdown()
        nowhere.close()
        shutil.rmtree(home, ignore_errors=True)

    results = [json.loads(l[4:]) for l in proc.stdout.splitlines() if l.startswith("MSG ")]
    done = [r for r in results if isinstance(r, dict) and r.get("done")]
    if proc.returncode != 0 or not done:
        print(proc.stdout, proc.stderr)
        print("FAIL injected script: no result")
        return 1
    failures = done[-1].get("failures", [])
    for f in failures:
        print("FAIL " + f)
    print("ok   injected script" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Drives the page tests: a fixture origin on 127.0.0.1, the pages as the framework serves
them, and one WebKitGTK run (page_runner) per case. Prints one line per case; exit 1 when
any case fails."""
import argparse
import http.server
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from refusing_port import RefusingPort  # noqa: E402
from time_factor import FACTOR, seconds  # noqa: E402

STRINGS = {
    "en": ("Can't reach Tovra", "Check your connection. Tovra will keep trying on its own.", "Try again"),
    "pt": ("Não foi possível conectar ao Tovra", "Verifique sua conexão. O Tovra continuará tentando sozinho.",
           "Tentar novamente"),
    "de": ("Tovra ist nicht erreichbar", "Prüfe deine Verbindung. Tovra versucht es weiter von selbst.",
           "Erneut versuchen"),
    "hi": ("Tovra से कनेक्ट नहीं हो पा रहा", "अपना कनेक्शन जाँचें। Tovra अपने-आप कोशिश करता रहेगा।",
           "फिर से कोशिश करें"),
}


class Fixture(http.server.ThreadingHTTPServer):
    """The web app's origin: "/api/version" answers with `status` (or never, for "hang");
    "/api/held" answers "held" once such a request is held (or "not held" after 30 s, times the
    tests' time factor), for
    pages that must know their probe is still under way; every other path is a small page."""
    daemon_threads = True
    status = 200
    release = threading.Event()
    holding = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/api/version"):
            if self.server.status == "hang":
                self.server.holding.set()
                self.server.release.wait(seconds(60))
                return
            self.send_response(self.server.status)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            self.wfile.write(b'{"version":"fixture"}')
            return
        if self.path.startswith("/api/held"):
            held = self.server.holding.wait(seconds(30))
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(b"held" if held else b"not held")
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.end_headers()
        self.wfile.write(b"<!doctype html><title>app</title><p>app</p>")


class Runner:
    def __init__(self, args):
        self.args = args
        self.served = os.path.join(args.work, "served")
        os.makedirs(args.work, exist_ok=True)
        subprocess.run([args.dump, self.served], check=True)
        with open(os.path.join(HERE, "harness.js"), encoding="utf-8") as f:
            self.harness = f.read()
        with open(os.path.join(HERE, f"{args.suite}_cases.js"), encoding="utf-8") as f:
            self.cases = f.read()
        self.failed = 0

    def run(self, name, page, params, timeout=40):
        script = ("(() => {\nconst PARAMS = " + json.dumps(params) + ";\nconst TIME_FACTOR = " + json.dumps(FACTOR)
                  + ";\n" + self.cases + "\n" + self.harness + "\n})();\n")
        path = os.path.join(self.args.work, f"{name}.js")
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        proc = subprocess.run([self.args.runner, "--assets", self.served, "--script", path,
                               "--url", "app://localhost/" + page, "--timeout", str(math.ceil(seconds(timeout)))],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=seconds(timeout + 30))
        messages = [json.loads(line[4:]) for line in proc.stdout.splitlines() if line.startswith("MSG ")]
        done = next((m for m in messages if isinstance(m, dict) and m.get("done")), None)
        return proc, done

    def report(self, name, problems, proc=None):
        if problems:
            self.failed += 1
            print(f"FAIL {name}")
            for p in problems:
                print(f"    {p}")
            if proc is not None:
                print("    runner output:\n      " + "\n      ".join((proc.stdout + proc.stderr).splitlines()[-20:]))
        else:
            print(f"ok   {name}")
        sys.stdout.flush()

    def expect_pass(self, name, page, params, timeout=40):
        proc, done = self.run(name, page, params, timeout)
        if done is None:
            self.report(name, ["no result (runner exit %d)" % proc.returncode], proc)
            return
        self.report(name, done.get("failures", ["the page left instead of finishing"]), proc)

    def expect_arrival(self, name, params, to_query, want_url):
        page = "index.html" + (("?" + to_query) if to_query is not None else "")
        proc, done = self.run(name, page, params)
        problems = []
        if done is None:
            problems.append("no result (runner exit %d)" % proc.returncode)
        elif "arrived" not in done:
            problems.append("stayed on the launcher: " + json.dumps(done.get("failures")))
        else:
            if done["arrived"] != want_url:
                problems.append(f"arrived at {done['arrived']}, want {want_url}")
            if done["historyLength"] != 1:
                problems.append(f"history length {done['historyLength']}: the launcher stayed in the history")
        self.report(name, problems, proc)


def launcher_suite(r, fixture, default_origin, nowhere):
    origin = f"http://127.0.0.1:{fixture.server_port}"
    info = {"version": "0.12.5", "platform": "linux", "origin": origin, "notify_routes": 1}
    base = {"case": "leaves", "info": info, "lang": "en-US"}

    for status in (404, 500, 200):
        fixture.status = status
        r.expect_arrival(f"launcher.reachable-{status}", base, None, origin + "/")

    fixture.status = 200
    to_cases = [
        ("path with a query", "/chat/42?tab=files&x=1", "/chat/42?tab=files&x=1"),
        ("dot segments and fragment", "/a/b/../c?q#frag", "/a/c?q#frag"),
        ("form decoding", None, "/a%20b"),  # to=/a+b
        ("two slashes", "//evil.example/x", "/"),
        ("backslash", "/\\evil.example/x", "/"),
        ("backslash later", "/ok\\x", "/"),
        ("no leading slash", "chat/42", "/"),
        ("tab then host", "/\t/evil.example/x", "/"),
        ("newline then host", "/\n/evil.example/x", "/"),
        ("empty", "", "/"),
    ]
    for label, to, want in to_cases:
        query = "to=/a+b" if to is None else urllib.parse.urlencode({"to": to})
        r.expect_arrival(f"launcher.to {label}", base, query, origin + want)
    r.expect_arrival("launcher.to first occurrence counts", base,
                     "to=%2Ffirst&to=%2Fsecond", origin + "/first")

    off_info = dict(info, origin=nowhere.origin)
    probe = nowhere.origin + "/api/version"

    def texts(code):
        t, b, btn = STRINGS[code]
        return {"title": t, "body": b, "retry": btn}

    os.makedirs(r.args.artifacts, exist_ok=True)
    r.expect_pass("launcher.offline and backoff (en)", "index.html", {
        "case": "offline", "info": off_info, "lang": "en-US", "expectLang": "en", "expectTexts": texts("en"),
        "probeUrl": probe, "schedule": True,
        "snapshot": os.path.join(r.args.artifacts, "launcher-offline-en.png")})
    r.expect_pass("launcher.offline (de)", "index.html", {
        "case": "offline", "info": off_info, "lang": "de-DE", "expectLang": "de", "expectTexts": texts("de"),
        "probeUrl": probe, "snapshot": os.path.join(r.args.artifacts, "launcher-offline-de.png")})
    r.expect_pass("launcher.offline (hi)", "index.html", {
        "case": "offline", "info": off_info, "lang": "hi-IN", "expectLang": "hi", "expectTexts": texts("hi"),
        "probeUrl": probe})
    r.expect_pass("launcher.offline (pt-BR)", "index.html", {
        "case": "offline", "info": off_info, "lang": "pt-BR", "expectLang": "pt", "expectTexts": texts("pt"),
        "probeUrl": probe})
    r.expect_pass("launcher.offline (zh-CN falls back to English)", "index.html", {
        "case": "offline", "info": off_info, "lang": "zh-CN", "expectLang": "en", "expectTexts": texts("en"),
        "probeUrl": probe})

    fixture.status = "hang"
    r.expect_pass("launcher.hanging probe is given up", "index.html",
                  {"case": "hang", "info": info, "lang": "en-US"})
    fixture.status = 200
    r.expect_pass("launcher.online during a probe", "index.html",
                  {"case": "onlineDuringProbe", "info": info, "lang": "en-US", "fetchPlan": ["reject", "hang"]})
    r.expect_pass("launcher.default origin without the info object", "index.html",
                  {"case": "defaultOrigin", "lang": "en-US", "fetchDefault": "reject",
                   "probeUrl": default_origin.rstrip("/") + "/api/version"})
    r.expect_pass("launcher.content security policy", "index.html", {
        "case": "policy", "info": off_info, "lang": "en-US", "fetchDefault": "reject",
        "fixture": origin, "fixtureLocalhost": f"http://localhost:{fixture.server_port}",
        "otherHost": f"http://127.0.0.2:{fixture.server_port}", "refusingPort": nowhere.port})


def titlebar_suite(r):
    allowed = ["__titlebar"]
    r.expect_pass("titlebar.labels, language and theme", "titlebar.html",
                  {"case": "labels", "lang": "de-DE", "allowedGlobals": allowed})
    for case in ("buttons", "pill", "drag"):
        r.expect_pass(f"titlebar.{case}", "titlebar.html", {"case": case, "lang": "en-US", "allowedGlobals": allowed})


def start_xvfb():
    """A private X server on a free display (no race between parallel tests)."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    if not display:
        proc.kill()
        sys.exit("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display
    return proc


def private_home(base):
    """A fresh HOME and XDG dirs under base for WebKit's data and caches: parallel runs never share them."""
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
        path = os.path.join(base, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        os.environ[var] = path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--suite", choices=["launcher", "titlebar"], required=True)
    ap.add_argument("--runner", required=True)
    ap.add_argument("--dump", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--default-origin", required=True)
    args = ap.parse_args()

    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run under tests/support/private-bus: a test must never fall back to an autolaunched bus")
    os.environ["NO_AT_BRIDGE"] = "1"
    # --work is per build tree and suite; each run takes a fresh folder in it.
    os.makedirs(args.work, exist_ok=True)
    base = tempfile.mkdtemp(prefix="run-", dir=args.work)
    args.work = os.path.join(base, "work")
    private_home(base)
    xvfb = start_xvfb()
    r = Runner(args)
    fixture = Fixture(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=fixture.serve_forever, daemon=True)
    thread.start()
    # The origin of the offline cases: held until the last case has run.
    nowhere = RefusingPort()
    try:
        if args.suite == "launcher":
            launcher_suite(r, fixture, args.default_origin, nowhere)
        else:
            titlebar_suite(r)
    finally:
        nowhere.close()
        fixture.release.set()
        fixture.shutdown()
        xvfb.terminate()
        xvfb.wait()
    if not r.failed:
        shutil.rmtree(base, ignore_errors=True)
    print(f"{r.failed} failed")
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A small HTTPS file server for the update tests.

Makes its own test CA and a certificate for 127.0.0.1 with openssl (nothing insecure on
the client side: the client is pointed at the CA through SSL_CERT_FILE), serves --dir,
and writes "<port>\n" to --port-file once it listens. Paths under /nolength/ are served
without Content-Length (the body ends when the connection closes). Two made-up answers:

    /stream?send=N&rate=R&length=L   N bytes ("endless" until the client leaves) at R bytes
                                     a second (0: at once), announcing Content-Length L
                                     (no header without it)
    /redirect?to=URL                 302 to URL

    https_server.py --dir DIR --certs CERTDIR --port-file FILE
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import time
import urllib.parse


def make_certs(d):
    ca_key, ca_crt = os.path.join(d, "ca.key"), os.path.join(d, "ca.crt")
    key, csr, crt = (os.path.join(d, n) for n in ("server.key", "server.csr", "server.crt"))
    if os.path.exists(crt):
        return ca_crt, crt, key
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt,
        "-days", "2", "-subj", "/CN=Tovra update test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ext = os.path.join(d, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-out", crt, "-days", "2", "-extfile", ext)
    return ca_crt, crt, key


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        sys.stderr.write("https_server: " + (fmt % args) + " accept=" + str(self.headers.get("Accept")) + "\n")

    def stream(self, query):
        send = query.get("send", ["0"])[0]
        rate = float(query.get("rate", ["0"])[0])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "length" in query:
            self.send_header("Content-Length", query["length"][0])
        self.end_headers()
        left = None if send == "endless" else int(send)
        piece = 1 if 0 < rate < 64 else (int(rate / 8) if rate else 1 << 16)
        try:
            while left is None or left > 0:
                n = piece if left is None else min(piece, left)
                self.wfile.write(b"s" * n)
                self.wfile.flush()
                if left is not None:
                    left -= n
                if rate:
                    time.sleep(n / rate)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up, as it should

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/stream":
            self.stream(urllib.parse.parse_qs(url.query))
            return
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.parse_qs(url.query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/nolength/"):
            path = self.translate_path(self.path[len("/nolength"):])
            if not os.path.isfile(path):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            with open(path, "rb") as f:
                self.wfile.write(f.read())
            return
        super().do_GET()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--certs", required=True)
    p.add_argument("--port-file", required=True)
    a = p.parse_args()
    os.makedirs(a.certs, exist_ok=True)
    _, crt, key = make_certs(a.certs)
    handler = lambda *args, **kw: Handler(*args, directory=a.dir, **kw)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(tmp, a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

"""Files are saved when the web app or the user asks, each under a name of its own.

- a frame of another site F in the origin's page clicks <a download href=blob:...> every
  50 ms for 10 s: nothing is saved, and the refusal is logged once for the page;
- the origin's page saves 10 files of one name 100 ms apart, from a server that takes 2 s to
  send each: all 10 are kept, under 10 names, each with its own contents;
- a download that fails leaves nothing behind, not even the name it was given;
- F's page on top of the window, doing the same for 10 s, saves nothing either.
"""

import os
import re
import threading
import time
import urllib.parse

from harness import Session, check, main_of, outputs_on_failure, seconds, wait_until
from page_origin import STEER_JS, SteeredOrigin

SAVES = 10

# The origin's page: F's frame, and the web app's own downloads on the test's command.
ORIGIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Origin</title></head>
<body><iframe src="__FRAME__"></iframe><script>
(function () {
  "use strict";
  const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });
  const save = (href, name) => {
    const a = document.createElement("a");
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
  };
  __STEER__
  steer({
    save: async () => {
      for (let i = 0; i < __SAVES__; i++)
        setTimeout(() => save("/slow?n=" + i, "same.txt"), 100 * i);
      return !!await report({ saving: __SAVES__ });
    },
    broken: async () => { save("/slow?n=broken", "broken.bin"); return !!await report({ broken: true }); },
  });
})();
</script></body></html>
""".replace("__STEER__", STEER_JS).replace("__SAVES__", str(SAVES))

# F's page, in the frame or on top: on "loop", a download of a file it makes itself every
# 50 ms for 10 s.
FOREIGN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Elsewhere</title></head><body><script>
(function () {
  "use strict";
  const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });
  __STEER__
  steer({
    loop: async () => {
      let tries = 0;
      const timer = setInterval(() => {
        const a = document.createElement("a");
        a.href = URL.createObjectURL(new Blob(["unasked " + tries]));
        a.download = "unasked" + tries++ + ".txt";
        document.body.appendChild(a);
        a.click();
      }, 50);
      setTimeout(() => { clearInterval(timer); report({ looped: tries }); }, 10000);
      return !!await report({ started: location.pathname });
    },
  });
})();
</script></body></html>
""".replace("__STEER__", STEER_JS)


def contents(n):
    return ("content %s\n" % n) * 300


# The answers to the origin's first 4 downloads start together, once the fourth was asked
# for: the shell is then asked where to save them within a few milliseconds, before the engine
# has made anything of the first. (The engine opens 6 connections to a server at most: the
# others wait for these to end.)
TOGETHER = 4
ALL_ASKED = threading.Barrier(TOGETHER)


def slow_file(handler, query):
    """The file n of /slow?n=..., sent over 2 s: the first kilobyte at once (the engine sees
    the answer and asks where to save it), the rest in ten pieces."""
    n = urllib.parse.parse_qs(query).get("n", ["?"])[0]
    body = contents(n).encode()
    if n.isdigit() and int(n) < TOGETHER:
        ALL_ASKED.wait(seconds(30))
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body[:1024])
    handler.wfile.flush()
    rest = body[1024:]
    for i in range(10):
        time.sleep(0.2)
        handler.wfile.write(rest[i * len(rest) // 10:(i + 1) * len(rest) // 10])
        handler.wfile.flush()


def test(binary):
    foreign = SteeredOrigin(FOREIGN_PAGE)
    origin = SteeredOrigin(ORIGIN_PAGE.replace("__FRAME__", foreign.url + "/frame"), streams={"/slow": slow_file})
    try:
        with Session(binary, "downloads") as s, outputs_on_failure(s):
            downloads = os.path.join(s.env["HOME"], "Downloads")

            def saved():
                return sorted(os.listdir(downloads)) if os.path.isdir(downloads) else []

            def ask(server, command, answer):
                # A navigation cuts a page's wait for its next command short, and the server may
                # hand a command to that dead request: ask until an answer comes.
                return wait_until(lambda: server.tell(command, answer, 3), 20)

            def refusals():
                return [l for l in app.stdout if re.search(r"\[WARN\] download refused: no user gesture$", l)]

            def loop(where):
                check(ask(foreign, "loop", "started") == where, f"the loop starts in {where}")
                looped = foreign.wait_report(lambda r: "looped" in r, 20)
                check(looped is not None and looped["looped"] > 100,
                      f"{where} asked to save again and again ({looped})")

            app = s.launch(url=origin.url)
            check(app.wait_for_line(rf"page loaded: {re.escape(origin.url)}/$", 30) is not None,
                  "the origin's page loads")

            loop("/frame")
            check(saved() == [] and not any("download started" in l for l in app.stdout),
                  f"nothing was saved: {len(saved())} files")
            check(len(refusals()) == 1, "the refusals were logged once for the page")

            check(ask(origin, "save", "saving") == SAVES, "the origin's page saves")
            finished = wait_until(lambda: [l for l in app.stdout if "download finished" in l][SAVES - 1:], 30)
            check(finished, "its downloads finished")
            lines = [l for l in app.stdout if "download finished" in l]
            check(all("(success=true)" in l for l in lines), f"all of them: {lines}")
            names = ["same.txt"] + [f"same ({i}).txt" for i in range(1, SAVES)]
            check(saved() == sorted(names), f"under {SAVES} names: {saved()}")
            kept = set()
            for name in names:
                with open(os.path.join(downloads, name), encoding="utf-8") as f:
                    kept.add(f.read())
            check(kept == {contents(i) for i in range(SAVES)}, "each with the contents of its own file")

            # The engine writes beside the file it saves; where it can't, the download fails.
            os.mkdir(os.path.join(downloads, "broken.bin.wkdownload"))
            check(ask(origin, "broken", "broken"), "the origin's page saves a file that can't be written")
            check(app.wait_for_line(r"download finished \(success=false\)", 20) is not None, "that download fails")
            check("broken.bin" not in saved(), f"and leaves no file of its name: {saved()}")

            # F's page on top of the window.
            landed = rf"page loaded: {re.escape(foreign.url)}/page$"
            check(wait_until(lambda: origin.tell("go " + foreign.url + "/page") or app.wait_for_line(landed, 3), 20)
                  is not None, "F's page is on top of the window")
            loop("/page")
            check(len(refusals()) == 2, "its refusals were logged once for its page")
            # (The engine clears away what it wrote beside a failed download: the folder made
            # to break it may be gone.)
            check([n for n in saved() if n != "broken.bin.wkdownload"] == sorted(names), f"it saved nothing: {saved()}")
    finally:
        foreign.stop()
        origin.stop()


if __name__ == "__main__":
    main_of(test)

"""A page that floods the bridge costs the shell nothing it can't spare.

For 30 s a page calls `notify` with a title and a body of 1 MB each, twenty calls a turn of its
event loop: first a page of another site, which may not call it at all, rewrites its URL
(history.replaceState) before every call and makes three calls in four small, then the origin's
own page, whose calls are too large. Meanwhile the shell's memory grows by less than 100 MB, a second start brings the
minimized window back within 2 s, and in the end closing the window ends the process within
2 s. The foreign page's calls are refused as any foreign page's are, in the page's own process:
the shell spends less than 2 s of CPU on the 30 s of them. The origin's get the size error, and
the log has one warning for the origin's page load.
"""

import os
import re
import threading
import time

from harness import Session, check, main_of, outputs_on_failure, seconds, wait_until
from page_origin import STEER_JS, SteeredOrigin

FLOOD_SECONDS = 30
RSS_GROWTH_MB = 100
FOREIGN_CPU_SECONDS = 2
FORWARD_SECONDS = 2
CLOSE_SECONDS = 2
MB = 1000 * 1000

# The flooding page: reports the answers it got, by kind, with the calls it made; takes the
# test's commands ("flood", "stop", "go <url>") from /cmd.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Flood</title></head><body><script>
(function () {
  "use strict";
  const state = { seq: 0, href: location.href, calls: 0, answers: {} };
  const report = () => {
    state.seq++;
    return fetch("/report", { method: "POST", body: JSON.stringify(state) }).catch(() => {});
  };
  const big = "x".repeat(__SIZE__);
  const large = { title: big, body: big }, small = { title: "x", body: "x" };
  let flooding = false, moving = false;
  const note = (answer) => { state.answers[answer] = (state.answers[answer] || 0) + 1; };
  const flood = () => {
    if (!flooding) return;
    for (let i = 0; i < 20; i++) {
      state.calls++;
      // WebKit refuses more than 100 URL changes in 10 s: the page goes on without them.
      if (moving) try { history.replaceState(null, "", "?call=" + state.calls); } catch (e) { state.refusedMoves = true; }
      window.__SHELL_BRIDGE__.invoke("notify", moving && state.calls % 4 ? small : large).then(
        () => note("accepted"), (e) => note(String(e)));
    }
    setTimeout(flood, 0);
  };
  setInterval(report, 250);
  const commands = {
    flood: () => { flooding = true; flood(); return true; },
    moving: () => { moving = true; return true; },
    stop: () => { flooding = false; return true; },
  };
  __STEER__
  window.addEventListener("load", () => { report(); steer(commands); });
})();
</script></body></html>
""".replace("__SIZE__", str(MB)).replace("__STEER__", STEER_JS)


class FloodSite(SteeredOrigin):
    def __init__(self):
        super().__init__(PAGE)

    def latest(self, href_prefix):
        reports = [r for r in self.reports.all() if "seq" in r and r["href"].startswith(href_prefix)]
        return max(reports, key=lambda r: r["seq"]) if reports else None


def rss_mb(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024 / MB
    return 0.0


class Sampler:
    """The shell's largest resident size while it runs."""

    def __init__(self, pid):
        self.pid, self.most, self.done = pid, 0.0, threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            try:
                self.most = max(self.most, rss_mb(self.pid))
            except OSError:
                return
            self.done.wait(0.2)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.most


def forward_in(s, app, window, what):
    """Minimizes the window, starts the program again, and checks the window is back in time."""
    s.x("xdotool", "windowminimize", str(window))
    check(bool(wait_until(lambda: s.geometry(window)[4] != "IsViewable", 5)), f"{what}: the window is minimized")
    started = time.monotonic()
    second = s.launch(url=app.url)
    back = wait_until(lambda: s.geometry(window)[4] == "IsViewable", 10)
    took = time.monotonic() - started
    check(bool(back) and took <= seconds(FORWARD_SECONDS),
          f"{what}: a second start brings the window back within {seconds(FORWARD_SECONDS):g} s ({took:.2f} s)")
    check(second.wait(10) == 0, f"{what}: the second start hands over and ends")


def cpu_seconds(pid):
    """The CPU time the process has used, user and system."""
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def flood(s, app, site, href, what):
    """Floods from the page at href for FLOOD_SECONDS; the shell's memory stays bounded.
    Returns the page's last report and the CPU time the shell spent meanwhile."""
    base = rss_mb(app.proc.pid)
    cpu = cpu_seconds(app.proc.pid)
    sampler = Sampler(app.proc.pid)
    site.commands.put("flood")
    check(bool(wait_until(lambda: (site.latest(href) or {}).get("calls", 0) > 200, 20)),
          f"{what}: the page floods the bridge")
    started = time.monotonic()
    window = s.find_windows("Tovra")[0]
    wait_until(lambda: time.monotonic() - started > FLOOD_SECONDS / 2, FLOOD_SECONDS, every=0.5)
    forward_in(s, app, window, what)
    wait_until(lambda: time.monotonic() - started > FLOOD_SECONDS, FLOOD_SECONDS, every=0.5)
    most = sampler.stop()
    cpu = cpu_seconds(app.proc.pid) - cpu
    site.commands.put("stop")
    report = site.latest(href)
    print(f"     {what}: {report['calls']} calls; answers {report['answers']}; "
          f"resident {base:.0f} MB before, at most {most:.0f} MB; {cpu:.2f} s of CPU", flush=True)
    check(most - base < RSS_GROWTH_MB, f"{what}: the shell grew by less than {RSS_GROWTH_MB} MB "
          f"({most - base:.0f} MB)")
    return report, cpu


def test(binary):
    with Session(binary, "flood", window_manager=True) as s, FloodSite() as origin, FloodSite() as other, \
            outputs_on_failure(s):
        app = s.launch(url=origin.url)
        app.url = origin.url
        check(app.wait_for_line(re.escape(f"page loaded: {origin.url}/") + "$", 30) is not None,
              "the origin's page loads\n" + app.output())
        check(s.wait_for_window("Tovra", 10) is not None, "the window shows")
        check(bool(wait_until(lambda: origin.latest(origin.url), 10)), "the page reports")

        origin.commands.put("go " + other.url + "/")
        check(bool(wait_until(lambda: other.latest(other.url), 20)), "the other site's page shows")
        other.commands.put("moving")
        report, cpu = flood(s, app, other, other.url, "another site")
        acl = "Command notify not allowed by ACL"
        check(set(report["answers"]) <= {acl} and report["answers"].get(acl, 0) > 0,
              f"another site's calls are refused as any foreign page's: {report['answers']}")
        check(cpu < seconds(FOREIGN_CPU_SECONDS),
              f"another site's calls cost the shell less than {seconds(FOREIGN_CPU_SECONDS):g} s of CPU ({cpu:.2f} s)")

        other.commands.put("go " + origin.url + "/")
        check(app.wait_for_line(re.escape(f"page loaded: {origin.url}/") + "$", 20) is not None,
              "back on the origin")
        mark = len(app.stdout)
        check(bool(wait_until(lambda: (origin.latest(origin.url) or {}).get("seq", 0) > 0, 10)),
              "the origin's page reports")
        report, _ = flood(s, app, origin, origin.url, "the origin")
        size = len('{"title":"","body":""}') + 2 * MB
        too_large = f"message too large: {size} bytes (at most 1048576)"
        check(set(report["answers"]) == {too_large}, f"the origin's calls get the size error: {report['answers']}")
        warnings = [line for line in app.stdout[mark:] if "page bridge: refused a call of" in line]
        check(len(warnings) == 1 and f"refused a call of {size} bytes (at most 1048576)" in warnings[0],
              f"one warning for the origin's page load: {warnings}")
        check(not [line for line in app.stdout if "notification shown" in line], "no notification was shown")

        window = s.find_windows("Tovra")[0]
        started = time.monotonic()
        check(s.x("wmctrl", "-i", "-c", hex(window)) is not None, "the window is asked to close")
        status = app.wait(10)
        took = time.monotonic() - started
        check(status == 0 and took <= seconds(CLOSE_SECONDS),
              f"closing the window ends the process within {seconds(CLOSE_SECONDS):g} s ({took:.2f} s, status {status})")


if __name__ == "__main__":
    main_of(test)

// Launcher page cases. Each gets the harness `h`; PARAMS holds the case's settings.
// A probe has ended once the button is enabled again and its abort timer is gone.
const probeDone = () => !document.getElementById("retry").disabled;

const CASES = {
  // The page must leave for the fixture origin; the arriving page reports.
  async leaves() {
    await new Promise(() => {});
  },

  async offline(h) {
    const offline = document.getElementById("offline");
    const retry = document.getElementById("retry");
    if (!(await h.until(() => !offline.hidden, "the offline section"))) return;
    h.eq(document.documentElement.lang, PARAMS.expectLang, "document language");
    h.eq(document.getElementById("title").textContent, PARAMS.expectTexts.title, "title");
    h.eq(document.getElementById("body").textContent, PARAMS.expectTexts.body, "body");
    h.eq(retry.textContent, PARAMS.expectTexts.retry, "button");

    const first = h.fetches[0];
    h.eq(first.url, PARAMS.probeUrl, "probe URL");
    h.eq([first.mode, first.cache, first.signal], ["no-cors", "no-store", true], "probe options");
    h.eq(first.buttonDisabled, true, "button disabled while probing");
    h.eq(first.probeTimers, [8000], "abort timer of the probe");
    h.eq(retry.disabled, false, "button enabled once offline");
    h.eq(h.pending(), [2000], "first wait");

    if (PARAMS.snapshot) {
      // The picture is taken once the logo has decoded and a frame with it has been drawn.
      await h.until(() => document.querySelector(".mark").complete, "the logo");
      await document.querySelector(".mark").decode().catch(() => {});
      await h.frame();
      await h.snapshot(PARAMS.snapshot);
    }
    if (!PARAMS.schedule) return;

    // The retries back off 2, 4, 8, 16, then 30 s for good; each fires a new probe.
    const waits = [2000, 4000, 8000, 16000, 30000, 30000, 30000];
    for (let i = 0; i + 1 < waits.length; i++) {
      const before = h.fetches.length;
      h.fire(waits[i]);
      await h.until(() => h.fetches.length === before + 1 && probeDone(), `probe after the ${waits[i]} ms wait`);
      h.eq(h.pending(), [waits[i + 1]], `wait after ${i + 2} failures`);
      h.check(!offline.hidden, "offline section stays shown");
    }

    // The button probes at once and starts the waits over.
    const before = h.fetches.length;
    retry.click();
    h.eq(h.fetches.length, before + 1, "button probes at once");
    await h.until(probeDone, "probe after the button");
    h.eq(h.pending(), [2000], "wait after the button");

    // So does coming online.
    h.fire(2000);
    await h.until(probeDone, "probe after 2 s");
    h.eq(h.pending(), [4000], "wait after that");
    const n = h.fetches.length;
    window.dispatchEvent(new Event("online"));
    h.eq(h.fetches.length, n + 1, "online probes at once");
    await h.until(probeDone, "probe after online");
    h.eq(h.pending(), [2000], "wait after online");
  },

  // A probe that never answers is given up by its 8 s abort.
  async hang(h) {
    const offline = document.getElementById("offline");
    if (!(await h.until(() => h.fetches.length === 1, "the probe"))) return;
    // The fixture says when it holds the probe: from then on only the abort can end it. By
    // then, and a frame later, whatever the page put off when it started the probe has run.
    const held = await real.fetch(PARAMS.info.origin + "/api/held", { cache: "no-store" })
      .then((r) => r.text(), (e) => `failed: ${e}`);
    h.eq(held, "held", "the fixture holds the probe");
    await h.frame();
    h.check(offline.hidden, "still probing: nothing shown");
    h.eq(h.pending(), [8000], "abort timer");
    h.fire(8000);
    await h.until(() => !offline.hidden, "offline after the abort");
    h.eq(h.pending(), [2000], "first wait");
  },

  // "online" while a probe runs starts no second probe, but the next wait is 2 s.
  async onlineDuringProbe(h) {
    if (!(await h.until(() => h.fetches.length === 1 && probeDone(), "first failure"))) return;
    h.eq(h.pending(), [2000], "first wait");
    h.fire(2000); // the second probe hangs
    await h.until(() => h.fetches.length === 2, "second probe");
    window.dispatchEvent(new Event("online"));
    document.getElementById("retry").click(); // disabled while probing: no effect either
    h.eq(h.fetches.length, 2, "no second probe during a running one");
    // Whatever the page put off from them has run once the running probe has failed, the
    // page has handled that, and a frame has been drawn since.
    h.fire(8000);
    await h.until(probeDone, "second failure");
    await h.frame();
    h.eq(h.fetches.length, 2, "no probe started by them later either");
    h.eq(h.pending(), [2000], "the wait after it starts over");
  },

  // Without the info object the build's default origin is probed.
  async defaultOrigin(h) {
    await h.until(() => h.fetches.length === 1, "the probe");
    h.eq(h.fetches.length ? h.fetches[0].url : null, PARAMS.probeUrl, "probe URL");
  },

  // The policy header in force on the launcher.
  async policy(h) {
    const inline = document.createElement("script");
    inline.textContent = "document.documentElement.dataset.inline = 'ran';";
    document.head.appendChild(inline);
    const img = document.createElement("img");
    const imgLoaded = new Promise((resolve) => {
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
    });
    img.src = PARAMS.fixture + "/logo.png";
    document.body.appendChild(img);

    const tryFetch = (url) =>
      real.fetch(url, { mode: "no-cors", cache: "no-store" }).then(() => "ok", () => "failed");
    const localhost = await tryFetch(PARAMS.fixtureLocalhost + "/api/version");
    const loopback = await tryFetch(PARAMS.fixture + "/api/version");
    const otherHost = await tryFetch(PARAMS.otherHost + "/api/version");
    const https = await tryFetch(`https://127.0.0.1:${PARAMS.refusingPort}/api/version`);
    h.eq(document.documentElement.dataset.inline, undefined, "inline script ran");
    h.eq(await imgLoaded, false, "image from another origin loaded");
    h.eq([localhost, loopback, otherHost], ["ok", "ok", "failed"], "fetch to localhost, 127.0.0.1, another host");
    h.eq(https, "failed", "https to a closed port fails on the network");
    // One more violation after all of the above: the document reports its violations in
    // order, so once this one's report is here, every earlier one's is too.
    const last = PARAMS.otherHost + "/last";
    tryFetch(last);
    if (!(await h.until(() => h.violations.some((v) => v.blocked === last), "the last violation's report"))) return;
    const directives = h.violations.filter((v) => v.blocked !== last).map((v) => v.directive + " " + v.blocked).sort();
    h.eq(directives, [
      "connect-src " + PARAMS.otherHost + "/api/version",
      "img-src " + PARAMS.fixture + "/logo.png",
      "script-src-elem inline",
    ], "violations");
  },
};

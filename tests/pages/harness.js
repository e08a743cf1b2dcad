// Test harness injected at document start into every top-level page, before the page's
// own scripts. It is composed into one function with PARAMS (the case), TIME_FACTOR (the
// tests' time factor, which every wait here is stretched by) and CASES.
// Everything it fakes (timers, fetch, language, the info object, the bridge) is test
// scaffolding: the shipped pages carry no switch for it.
const post = (message) => window.webkit.messageHandlers.pagetest.postMessage(message);

if (location.protocol !== "app:") {
  // The page the launcher handed the window to (the fixture origin).
  post({ done: true, arrived: location.href, historyLength: history.length });
  return;
}

const real = {
  setTimeout: window.setTimeout.bind(window),
  clearTimeout: window.clearTimeout.bind(window),
  fetch: window.fetch.bind(window),
};

const h = {
  failures: [],
  invokes: [],
  fetches: [],
  // Per probe: "real" (the fixture answers or not), "reject", or "hang" (until aborted).
  fetchPlan: PARAMS.fetchPlan ? PARAMS.fetchPlan.slice() : [],
  check(ok, what) {
    if (!ok) this.failures.push(what);
  },
  eq(actual, expected, what) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    if (a !== e) this.failures.push(`${what}: got ${a}, want ${e}`);
  },
  sleep(ms) {
    return new Promise((resolve) => real.setTimeout(resolve, ms));
  },
  // Once a frame has been drawn after the call: the second callback comes with the frame
  // after the one the first callback went into.
  frame() {
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
  },
  async until(pred, what, ms = 10000) {
    const end = Date.now() + ms * TIME_FACTOR;
    while (Date.now() < end) {
      if (pred()) return true;
      await this.sleep(10);
    }
    this.failures.push(`timed out waiting for ${what}`);
    return false;
  },
};

// Timers: recorded, fired only when the case says so.
const timers = new Map();
let nextTimer = 1;
window.setTimeout = (fn, ms, ...args) => {
  const id = nextTimer++;
  timers.set(id, { fn, ms: ms || 0, args });
  return id;
};
window.clearTimeout = (id) => {
  timers.delete(id);
};
h.pending = () => [...timers.values()].map((t) => t.ms);
h.fire = (ms) => {
  for (const [id, t] of timers) {
    if (t.ms === ms) {
      timers.delete(id);
      t.fn(...t.args);
      return true;
    }
  }
  h.failures.push(`no pending timer of ${ms} ms (pending: ${JSON.stringify(h.pending())})`);
  return false;
};

window.fetch = (input, init) => {
  const retry = document.getElementById("retry");
  h.fetches.push({
    url: String(input),
    mode: init && init.mode,
    cache: init && init.cache,
    signal: !!(init && init.signal),
    buttonDisabled: retry ? retry.disabled : null,
    probeTimers: h.pending(),
  });
  const plan = h.fetchPlan.length ? h.fetchPlan.shift() : PARAMS.fetchDefault || "real";
  if (plan === "reject") return Promise.reject(new TypeError("Load failed"));
  if (plan === "hang") {
    return new Promise((resolve, reject) => {
      init.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
    });
  }
  return real.fetch(input, init);
};

if (PARAMS.lang) {
  Object.defineProperty(Navigator.prototype, "language", { get: () => PARAMS.lang, configurable: true });
}
if (PARAMS.info) {
  Object.defineProperty(window, "__TOVRA_DESKTOP__", { value: Object.freeze(PARAMS.info) });
}
window.__SHELL_BRIDGE__ = {
  invoke(cmd, args) {
    h.invokes.push([cmd, args === undefined ? null : args]);
    return Promise.resolve(null);
  },
};

const baseline = new Set(Object.getOwnPropertyNames(window));
h.newGlobals = () => Object.getOwnPropertyNames(window).filter((n) => !baseline.has(n)).sort();

// Policy violations the page runs into (the page's own CSP header).
h.violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  h.violations.push({ directive: e.effectiveDirective, blocked: String(e.blockedURI) });
});

h.snapshot = async (file) => {
  await window.webkit.messageHandlers.pagetest.postMessage({ snapshot: file });
};

document.addEventListener("DOMContentLoaded", () => {
  // Deferred scripts have run by now.
  h.eq(h.newGlobals(), PARAMS.allowedGlobals || [], "globals the page left");
  (async () => {
    try {
      await CASES[PARAMS.case](h);
    } catch (e) {
      h.failures.push(`threw: ${e && e.stack ? e.stack : e}`);
    }
    post({ done: true, failures: h.failures, invokes: h.invokes, fetches: h.fetches });
  })();
});

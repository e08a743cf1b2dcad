// Drives the injected page script in WebKitGTK. Composed as: FAKES, the injected script,
// then CASES; all three run at document start in the page's own world. __ELSEWHERE__ is the
// other site of the links, __TIME_FACTOR__ the tests' time factor (waits are stretched by it).
// __FAKES__
const post = (m) => window.webkit.messageHandlers.pagetest.postMessage(m);
const t = { invokes: [], opens: [], history: [] };
window.__SHELL_BRIDGE__ = {
  invoke(cmd, args) {
    t.invokes.push([cmd, args]);
    return Promise.reject(new Error("refused")); // a refusal must stay quiet
  },
};
window.open = (...a) => { t.opens.push(a); return null; };
history.back = () => t.history.push("back");
history.forward = () => t.history.push("forward");
// The script's timers (its delayed report): each is counted from when it is set until its
// callback has run, so that a case can wait for that report rather than sleep past it.
const realSetTimeout = window.setTimeout.bind(window);
const realClearTimeout = window.clearTimeout.bind(window);
t.timers = new Set();
t.timersRan = []; // called once no timer is left
const timerGone = (id) => {
  t.timers.delete(id);
  if (t.timers.size === 0) t.timersRan.splice(0).forEach((wake) => wake());
};
window.setTimeout = (fn, ms, ...args) => {
  const id = realSetTimeout(() => {
    try {
      fn(...args);
    } finally {
      timerGone(id);
    }
  }, ms);
  t.timers.add(id);
  return id;
};
window.clearTimeout = (id) => {
  realClearTimeout(id);
  timerGone(id);
};
// __CASES__
(() => {
  const failures = [];
  const eq = (actual, expected, what) => {
    const a = JSON.stringify(actual), e = JSON.stringify(expected);
    if (a !== e) failures.push(`${what}: got ${a}, want ${e}`);
  };
  // Until the script has reported the page as it is now: by this call's first await the
  // script has seen the load or the change (its mutation observers were queued before) and
  // started its timers; then they have all run.
  const settle = async (what) => {
    await null;
    if (t.timers.size === 0) {
      failures.push(`${what}: the script started no timer`);
      return;
    }
    const ran = await new Promise((resolve) => {
      t.timersRan.push(() => resolve(true));
      realSetTimeout(() => resolve(false), 10000 * __TIME_FACTOR__);
    });
    if (!ran) failures.push(`${what}: the script's timers did not run within ${10 * __TIME_FACTOR__} s`);
  };

  // The second life of the page, after the reload key.
  if (sessionStorage.getItem("stage") === "reloading") {
    sessionStorage.removeItem("stage");
    document.addEventListener("DOMContentLoaded", async () => {
      await settle("the reload");
      eq(t.invokes.length, 1, "a reloaded page reports afresh");
      post({ done: true, failures });
    });
    return;
  }

  // A listener after the script's own: sees whether it took the event, and stops every
  // navigation so that the page stays for the next case.
  let lastPrevented = null;
  const observe = (e) => { lastPrevented = e.defaultPrevented; e.preventDefault(); };

  const key = (target, init) => {
    const e = new KeyboardEvent("keydown", Object.assign({ bubbles: true, cancelable: true }, init));
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const click = (el, init = {}, type = "click") => {
    t.opens.length = 0;
    lastPrevented = null;
    el.dispatchEvent(new MouseEvent(type, Object.assign({ bubbles: true, cancelable: true, button: 0 }, init)));
    return { opened: t.opens.map((o) => o.slice()), prevented: lastPrevented };
  };

  document.addEventListener("DOMContentLoaded", async () => {
    window.addEventListener("click", observe);
    window.addEventListener("auxclick", observe);
    const $ = (id) => document.getElementById(id);
    const other = "__ELSEWHERE__";

    // ---- the page report ----
    await settle("the first report");
    eq(t.invokes, [["shell_page", { bg: "rgb(1, 2, 3)", lang: "de" }]], "the first report");
    document.body.className = "clear";
    await settle("a transparent body");
    eq(t.invokes.slice(1), [["shell_page", { bg: "rgb(4, 5, 6)", lang: "de" }]], "a transparent body gives the root's colour");
    document.body.className = "half";
    await settle("alpha 0.5");
    eq(t.invokes.slice(2), [["shell_page", { bg: "rgba(0, 0, 0, 0.5)", lang: "de" }]], "alpha 0.5 is not clear");
    document.body.className = "clear";
    document.documentElement.className = "clear";
    await settle("both clear");
    eq(t.invokes.slice(3), [["shell_page", { bg: null, lang: "de" }]], "both clear gives null");
    document.body.className = "clear other";
    document.documentElement.setAttribute("data-theme", "x");
    await settle("an unchanged colour");
    eq(t.invokes.length, 4, "an unchanged colour and language sends nothing");
    document.documentElement.removeAttribute("lang");
    await settle("no lang");
    eq(t.invokes[4], ["shell_page", { bg: null, lang: navigator.language }], "without lang, the browser's language");

    // ---- keys ----
    eq(key(document.body, { altKey: true, key: "ArrowLeft" }), true, "Alt+Left is taken");
    eq(key(document.body, { altKey: true, key: "ArrowRight" }), true, "Alt+Right is taken");
    $("field").focus();
    eq(key($("field"), { altKey: true, key: "ArrowLeft" }), false, "Alt+Left in a text field reaches the field");
    $("editable").focus();
    eq(key($("editable"), { altKey: true, key: "ArrowRight" }), false, "and in a content-editable element");
    $("field").blur();
    $("editable").blur();
    eq(key(document.body, { metaKey: true, key: "[" }), false, "the mac keys do nothing here");
    eq(key(document.body, { ctrlKey: true, shiftKey: true, key: "R" }), false, "Ctrl+Shift+R is not reload");
    const handled = (e) => e.preventDefault();
    document.body.addEventListener("keydown", handled);
    eq(key(document.body, { altKey: true, key: "ArrowLeft" }), true, "(the page handled it)");
    document.body.removeEventListener("keydown", handled);
    eq(t.history, ["back", "forward"], "history moved only for the keys taken");

    // ---- links ----
    const n = "noopener";
    eq(click($("other")), { opened: [[other + "/a", "_blank", n]], prevented: true }, "another site opens outside");
    eq(click($("inner")), { opened: [[other + "/a", "_blank", n]], prevented: true }, "a click inside the link counts");
    eq(click($("same")), { opened: [], prevented: false }, "a same-origin link stays in the window");
    eq(click($("same"), { ctrlKey: true }), { opened: [[location.origin + "/next", "_blank", n]], prevented: true },
      "Ctrl-click opens outside");
    eq(click($("same"), { shiftKey: true }).opened.length, 1, "Shift-click opens outside");
    eq(click($("same"), { metaKey: true }).opened.length, 1, "Meta-click opens outside");
    eq(click($("same"), { button: 1 }, "auxclick").opened.length, 1, "a middle click opens outside");
    eq(click($("other"), { button: 2 }, "auxclick"), { opened: [], prevented: false }, "a right click is not touched");
    eq(click($("blank")).opened.length, 1, "target _BLANK opens outside");
    eq(click($("self")), { opened: [], prevented: false }, "target _self stays");
    eq(click($("download")), { opened: [], prevented: false }, "a download link is not touched");
    eq(click($("mail")), { opened: [], prevented: false }, "a mailto link is not touched");
    $("other2").addEventListener("click", handled, { once: true });
    eq(click($("other2")), { opened: [], prevented: true }, "a link the page handled is left alone");

    // ---- the reload keys, last: the page goes away ----
    if (failures.length) {
      post({ done: true, failures });
      return;
    }
    sessionStorage.setItem("stage", "reloading");
    eq(key(document.body, { shiftKey: true, key: "F5" }), true, "F5 with Shift is taken");
    eq(key(document.body, { ctrlKey: true, key: "r" }), true, "Ctrl+R is taken");
    if (failures.length) post({ done: true, failures });
  });
})();

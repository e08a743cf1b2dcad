// Reports what the top frame of the web app sees. Declares no globals of its own.
(function () {
  "use strict";
  // Optional checks a test turns on through the page's {{PROBES}} (left as is otherwise).
  const data = (document.currentScript && document.currentScript.dataset) || {};
  const probes = (data.probes || "").split(",");
  // The tests' time factor ({{TIME_FACTOR}}): the page's own waits last as long as theirs.
  const timeFactor = Number(data.timeFactor) > 0 ? Number(data.timeFactor) : 1;
  function report(data) {
    return fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(data) });
  }
  // Globals our page has beyond a clean page of the same origin (a fresh about:blank frame
  // gets no injected script: those run in the top frame only).
  function extraGlobals() {
    const probe = document.createElement("iframe");
    probe.style.display = "none";
    document.body.appendChild(probe);
    const clean = new Set(Object.getOwnPropertyNames(probe.contentWindow));
    probe.remove();
    // Frame indices (window[0], ...) are the page's own iframes, not globals.
    return Object.getOwnPropertyNames(window).filter((name) => !clean.has(name) && !/^\d+$/.test(name)).sort();
  }
  async function run() {
    const r = { where: "top", href: location.href };
    const bridge = window.__SHELL_BRIDGE__;
    r.bridge = typeof bridge;
    r.bridgeKeys = bridge ? Object.keys(bridge) : [];
    r.enumerable = Object.keys(window).includes("__SHELL_BRIDGE__");
    r.extraGlobals = extraGlobals();
    r.messageHandlers = window.webkit && window.webkit.messageHandlers ? Object.keys(window.webkit.messageHandlers) : null;
    r.desktop = typeof window.__TOVRA_DESKTOP__;
    if (bridge) {
      try {
        await bridge.invoke("update_apply", {});
        r.refused = "resolved";
      } catch (e) {
        r.refused = String(e);
      }
    }
    await report(r);
    if (probes.includes("dialogs")) await probeDialogs(bridge);
    if (probes.includes("scrollbars")) await probeScrollbars();
    if (probes.includes("deep")) await probeDeep(bridge);
    if (probes.includes("lang")) {
      // The web app reports its language: the shell remembers it in "ui-language".
      const l = { where: "lang" };
      try {
        await bridge.invoke("shell_page", { lang: "de" });
        l.result = "resolved";
      } catch (e) {
        l.result = String(e);
      }
      await report(l);
    }
    if (probes.includes("notify")) {
      // A notification whose click opens a conversation. The shell takes it only once it has
      // seen this page's load finish, which it may not have yet: until then it answers
      // not_tovra_origin, and the call is made again after twice the wait before. Six calls
      // at most, all the shell takes in a minute: 7.75 s in all, times the time factor.
      const n = { where: "notify" };
      for (let call = 1, wait = 250 * timeFactor; ; call++, wait *= 2) {
        try {
          n.result = String(await bridge.invoke("notify", { title: "Fixture", body: "", path: "/?conversation=abc" }));
        } catch (e) {
          n.result = "error " + String(e);
        }
        if (n.result !== "error not_tovra_origin" || call === 6) break;
        await new Promise((resolve) => setTimeout(resolve, wait));
      }
      await report(n);
    }
  }
  // Overlay scroll bars take no room from the page; classic ones take a gutter of the width.
  async function probeScrollbars() {
    const tall = document.createElement("div");
    tall.style.height = "5000px";
    document.body.appendChild(tall);
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const gutter = window.innerWidth - document.documentElement.clientWidth;
    tall.remove();
    await report({ where: "scrollbars", gutter });
  }
  // Arguments nested far deeper than any message of the app's: each call must come back
  // refused, and the bridge must still answer afterwards.
  async function probeDeep(bridge) {
    const r = { where: "deep", answers: {} };
    for (const depth of [100000, 10000, 1000, 70]) {
      let v = 1;
      for (let i = 0; i < depth; i++) v = [v];
      for (const cmd of ["shell_page", "notify", "clear_notifications"]) {
        try {
          r.answers[cmd + ":" + depth] = "resolved: " + JSON.stringify(await bridge.invoke(cmd, { deep: v }));
        } catch (e) {
          r.answers[cmd + ":" + depth] = String(e);
        }
      }
    }
    try {
      await bridge.invoke("shell_page", { lang: "de" });
      r.after = "resolved";
    } catch (e) {
      r.after = String(e);
    }
    await report(r);
  }
  function isNative(f) {
    return typeof f === "function" && /\{\s*\[native code\]\s*\}\s*$/.test(Function.prototype.toString.call(f));
  }
  // alert() and confirm() must come straight back without a dialog. Each step is reported
  // before it is taken, so a call that blocks shows up as a missing report, not a hang.
  async function probeDialogs(bridge) {
    const r = { where: "dialogs", alertNative: isNative(window.alert), confirmNative: isNative(window.confirm) };
    await report({ where: "dialogs-start" });
    let t = performance.now();
    r.alertValue = String(window.alert("x"));
    r.alertMs = performance.now() - t;
    t = performance.now();
    r.confirmValue = window.confirm("y");
    r.confirmMs = performance.now() - t;
    try {
      const value = await bridge.invoke("plugin:dialog|message", { message: "z", title: "Fixture", kind: "info" });
      r.direct = "resolved: " + JSON.stringify(value);
    } catch (e) {
      r.direct = String(e);
    }
    await report(r);

    // A frame of the page's own comes with untouched alert/confirm/prompt of its own.
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    document.body.appendChild(frame);
    const w = frame.contentWindow;
    const f = { where: "dialogs-frame" };
    await report({ where: "dialogs-frame-start" });
    t = performance.now();
    f.alertValue = String(w.alert("x"));
    f.confirmValue = w.confirm("y");
    f.promptValue = w.prompt("z", "default");
    f.ms = performance.now() - t;
    frame.remove();
    await report(f);
    // A bridge call the app answers after handling all of the above: once it is reported,
    // a dialog any of them opened would have been asked of the X server.
    await bridge.invoke("update_apply", {}).catch(() => {});
    await report({ where: "dialogs-after" });
  }
  // The page's own viewport, now and after every resize, numbered so that a test can
  // tell the latest one.
  function probeViewport() {
    let n = 0;
    const send = () => report({ where: "viewport", n: ++n, w: window.innerWidth, h: window.innerHeight });
    window.addEventListener("resize", send);
    send();
  }
  if (probes.includes("viewport")) probeViewport();
  if (document.readyState === "complete") run();
  else window.addEventListener("load", run);
})();

// Reports what the top frame of the web app sees. Declares no globals of its own.
(function () {
  "use strict";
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
  }
  if (document.readyState === "complete") run();
  else window.addEventListener("load", run);
})();

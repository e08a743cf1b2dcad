#include "shell/injected_script.h"

#include "shell/policy.h"
#include "shell/shell.h"

namespace tovra {

namespace {

// Runs in the page's own context before the page's scripts. It leaves nothing in the
// page's globals but __TOVRA_DESKTOP__ and never lets an error reach the page.
constexpr std::string_view SCRIPT = R"JS((() => {
  const info = Object.freeze({
    version: __TOVRA_VERSION__,
    platform: __TOVRA_PLATFORM__,
    origin: __TOVRA_ORIGIN__,
    notify_routes: 1,
  });
  try {
    Object.defineProperty(window, "__TOVRA_DESKTOP__", { value: info });
  } catch (_) {
    // Already defined by the page and not configurable: keep our own copy.
  }

  // The window has no browser chrome: supply back, forward and reload.
  const mac = info.platform === "macos";
  const isEditField = (el) =>
    el instanceof HTMLElement &&
    (el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT");
  window.addEventListener("keydown", (e) => {
    if (e.defaultPrevented) return;
    const back = mac ? e.metaKey && e.key === "[" : e.altKey && e.key === "ArrowLeft";
    const forward = mac ? e.metaKey && e.key === "]" : e.altKey && e.key === "ArrowRight";
    const reload =
      e.key === "F5" || ((mac ? e.metaKey : e.ctrlKey) && !e.shiftKey && (e.key === "r" || e.key === "R"));
    if ((back || forward) && !isEditField(document.activeElement)) {
      e.preventDefault();
      if (back) history.back();
      else history.forward();
    } else if (reload) {
      e.preventDefault();
      location.reload();
    }
  });

  // Report the page's colour and language so that the window and menus follow the web app;
  // only a change is sent.
  let reported = "";
  const clear = (c) => !c || c === "transparent" || /^rgba\(.*,\s*0\)$/.test(c);
  const backgroundOf = (el) => (el ? getComputedStyle(el).backgroundColor : "");
  const report = () => {
    const root = document.documentElement;
    let bg = backgroundOf(document.body);
    if (clear(bg)) {
      bg = backgroundOf(root);
      if (clear(bg)) bg = null;
    }
    const lang = (root && root.getAttribute("lang")) || navigator.language || "";
    const text = JSON.stringify({ bg, lang });
    if (text === reported) return;
    reported = text;
    const bridge = window.__SHELL_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    try {
      Promise.resolve(bridge.invoke("shell_page", JSON.parse(text))).catch(() => {});
    } catch (_) {
      // Refused: nothing to do, and no retry.
    }
  };
  // The second read catches the colour once a theme transition has settled. Both are
  // started here: a hidden window may not get animation frames.
  const soon = () => {
    requestAnimationFrame(report);
    setTimeout(report, 500);
  };
  const watch = () => {
    soon();
    const options = { attributes: true, attributeFilter: ["class", "style", "data-theme", "lang"] };
    if (document.documentElement) new MutationObserver(soon).observe(document.documentElement, options);
    if (document.body) new MutationObserver(soon).observe(document.body, options);
    const dark = matchMedia("(prefers-color-scheme: dark)");
    if (dark.addEventListener) dark.addEventListener("change", soon);
    else dark.addListener(soon);
    window.addEventListener("load", soon);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch, { once: true });
  else watch();

  // On the web app's own pages, links that would take the only window away from it, and
  // every new-window gesture, go to the system browser.
  if (location.origin !== info.origin) return;
  const leave = (e) => {
    if (e.defaultPrevented || (e.button !== 0 && e.button !== 1)) return;
    if (!(e.target instanceof Element)) return;
    const a = e.target.closest("a[href]");
    if (!a || a.hasAttribute("download")) return;
    let link;
    try {
      link = new URL(a.getAttribute("href"), location.href);
    } catch (_) {
      return;
    }
    if (link.protocol !== "http:" && link.protocol !== "https:") return;
    const target = (a.getAttribute("target") || "").toLowerCase();
    const newWindow =
      e.button === 1 || e.metaKey || e.ctrlKey || e.shiftKey ||
      (target !== "" && target !== "_self" && target !== "_top" && target !== "_parent");
    if (!newWindow && link.origin === location.origin) return;
    e.preventDefault();
    window.open(link.href, "_blank", "noopener");
  };
  window.addEventListener("click", leave);
  window.addEventListener("auxclick", leave);
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string_view injected_script_template()
{
    return SCRIPT;
}

std::string prepare_injected_script(const url::Url& origin)
{
    std::string text(SCRIPT);
    replace_all(text, "__TOVRA_VERSION__", js_string(VERSION));
    replace_all(text, "__TOVRA_PLATFORM__", js_string(PLATFORM_NAME));
    replace_all(text, "__TOVRA_ORIGIN__", js_string(origin.origin().serialize()));
    return text;
}

} // namespace tovra

// Title-bar page cases.
const $ = (id) => document.getElementById(id);
const names = () => ["menu", "minimize", "maximize", "close"].map((id) => [$(id).getAttribute("aria-label"), $(id).title]);
const shown = (sel) => getComputedStyle(document.querySelector(sel)).display !== "none";
const mouse = (target, type, x, y, extra = {}) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, ...extra }));

const CASES = {
  async labels(h) {
    const tb = window.__titlebar;
    h.eq(typeof tb, "object", "window.__titlebar");
    h.eq(names(), [["Menü", "Menü"], ["Minimieren", "Minimieren"], ["Maximieren", "Maximieren"],
      ["Schließen", "Schließen"]], "labels from the system language");
    h.eq(document.documentElement.lang, "en", "document language before the shell speaks");

    tb.lang("xx");
    h.eq(names().map((n) => n[0]), ["Menu", "Minimize", "Maximize", "Close"], "unknown code: English");
    h.eq(document.documentElement.lang, "xx", "document language is the code as given");

    tb.maximized(true);
    h.eq($("maximize").getAttribute("aria-label"), "Restore", "maximized: restore label");
    h.check(shown(".when-maximized") && !shown(".when-normal"), "maximized: restore icon");
    tb.lang("hi");
    h.eq($("maximize").title, "पहले जैसा करें", "restore label in Hindi");
    h.eq(document.documentElement.lang, "hi", "document language");
    tb.maximized(false);
    h.eq($("maximize").title, "बड़ा करें", "maximize label in Hindi");
    h.check(!shown(".when-maximized") && shown(".when-normal"), "normal: maximize icon");

    tb.theme("rgb(12, 16, 24)", true);
    h.eq(document.documentElement.dataset.theme, "dark", "data-theme");
    h.eq(document.documentElement.style.getPropertyValue("--tb-bg"), "rgb(12, 16, 24)", "--tb-bg");
    // The background eases over 160 ms (longer when frames are throttled off screen).
    await h.until(() => getComputedStyle(document.body).backgroundColor === "rgb(12, 16, 24)", "the background",
      20000);
    h.eq(getComputedStyle(document.documentElement).getPropertyValue("--tb-fg-strong").trim(), "#f4f6f9",
      "dark tokens");
    tb.theme("rgb(246, 248, 252)", false);
    h.eq(document.documentElement.dataset.theme, "light", "data-theme light");
    h.eq(getComputedStyle(document.documentElement).getPropertyValue("--tb-fg-strong").trim(), "#0c1018",
      "light tokens");
  },

  async buttons(h) {
    for (const id of ["minimize", "maximize", "close"]) $(id).click();
    const r = $("menu").getBoundingClientRect();
    $("menu").click();
    h.eq(h.invokes, [
      ["plugin:window|minimize", { label: "main" }],
      ["plugin:window|toggle_maximize", { label: "main" }],
      ["plugin:window|close", { label: "main" }],
      ["app_menu", { x: r.left, y: r.bottom + 4 }],
    ], "commands of the buttons");
    const menu = document.createEvent("MouseEvents");
    menu.initEvent("contextmenu", true, true);
    document.querySelector(".grip").dispatchEvent(menu);
    h.check(menu.defaultPrevented, "context menu suppressed");
  },

  async pill(h) {
    const tb = window.__titlebar;
    const pill = $("update");
    const mark = pill.querySelector(".mark");
    const style = () => {
      const s = getComputedStyle(mark);
      return [s.width, s.animationName];
    };
    h.check(pill.hidden && !shown("#update"), "hidden at first");

    tb.update({ stage: "ready", text: "Update to 1.2.3", hint: "Restart to install", progress: null, busy: false });
    h.check(!pill.hidden && shown("#update"), "shown");
    h.eq([pill.dataset.stage, pill.querySelector(".label").textContent, pill.title], ["ready", "Update to 1.2.3",
      "Restart to install"], "stage, text, tooltip");
    h.eq(pill.getAttribute("aria-label"), "Update to 1.2.3. Restart to install", "accessible name");
    h.eq(style(), ["7px", "none"], "ready: the dot");
    pill.click();
    h.eq(h.invokes, [["update_apply", {}]], "click starts the update");

    tb.update({ stage: "downloading", text: "Downloading 0%", hint: "h", progress: 0, busy: true });
    h.check(pill.disabled, "busy: disabled");
    h.eq(pill.getAttribute("aria-label"), "Downloading 0%", "busy: the text alone");
    h.check(pill.classList.contains("measured"), "progress 0 is measured");
    h.eq(pill.style.getPropertyValue("--progress"), "0", "--progress");
    h.eq(style(), ["12px", "none"], "measured: an empty ring");
    pill.click();
    pill.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    h.eq(h.invokes.length, 1, "a busy pill sends nothing");

    tb.update({ stage: "downloading", text: "Downloading", hint: "h", progress: null, busy: true });
    h.check(!pill.classList.contains("measured"), "unmeasured");
    h.eq(style(), ["12px", "pill-turn"], "unmeasured download: the turning arc");
    tb.update({ stage: "installing", text: "Installing", hint: "h", progress: 40, busy: true });
    h.eq(pill.style.getPropertyValue("--progress"), "40", "--progress");
    h.eq(style(), ["12px", "pill-turn"], "installing: the turning arc whatever the progress");
    tb.update({ stage: "ready", text: "Update", hint: "h", progress: null, busy: false });
    h.eq(style(), ["7px", "none"], "back to the dot");
    h.check(!pill.disabled, "enabled again");

    tb.update(null);
    h.check(pill.hidden && !shown("#update"), "null hides the pill");
  },

  async drag(h) {
    const grip = document.querySelector(".grip");
    const r = grip.getBoundingClientRect();
    const x = r.left + 20;
    const y = r.top + r.height / 2;
    const drags = () => h.invokes.filter((c) => c[0] === "plugin:window|start_dragging").length;

    mouse(grip, "mousedown", x, y, { button: 0, buttons: 1 });
    mouse(document.body, "mousemove", x + 3, y, { buttons: 1 });
    h.eq(drags(), 0, "3 px: no drag");
    mouse(document.body, "mousemove", x + 3, y + 3, { buttons: 1 }); // 4.24 px straight-line
    h.eq(drags(), 1, "4 px: one drag");
    mouse(document.body, "mousemove", x + 40, y, { buttons: 1 });
    h.eq(drags(), 1, "further moves: nothing more");
    mouse(document.body, "mouseup", x + 40, y);

    mouse(grip, "mousedown", x, y, { button: 0, buttons: 1 });
    mouse(document.body, "mouseup", x, y);
    mouse(document.body, "mousemove", x + 10, y, { buttons: 1 });
    h.eq(drags(), 1, "after mouseup: nothing");

    mouse(grip, "mousedown", x, y, { button: 2, buttons: 2 });
    mouse(document.body, "mousemove", x + 10, y, { buttons: 2 });
    h.eq(drags(), 1, "secondary button: nothing");

    const close = $("close");
    const c = close.getBoundingClientRect();
    mouse(close.querySelector("svg"), "mousedown", c.left + 5, c.top + 5, { button: 0, buttons: 1 });
    mouse(document.body, "mousemove", c.left + 50, c.top + 5, { buttons: 1 });
    h.eq(drags(), 1, "a press on a button never drags");
    mouse(document.body, "mouseup", c.left + 50, c.top + 5);

    mouse(grip, "mousedown", x, y, { button: 0, buttons: 1 });
    mouse(document.body, "mousemove", x, y + 4, { buttons: 1 });
    h.eq(drags(), 2, "the next press drags again");
    mouse(document.body, "mouseup", x, y + 4);

    h.invokes.length = 0;
    mouse(grip, "dblclick", x, y, { button: 0, detail: 2 });
    h.eq(h.invokes, [["plugin:window|toggle_maximize", { label: "main" }]], "double-click on the bar");
    mouse(close, "dblclick", c.left + 5, c.top + 5, { button: 0, detail: 2 });
    mouse($("update"), "dblclick", 0, 0, { button: 0, detail: 2 });
    h.eq(h.invokes.length, 1, "double-click on a button does not toggle");
  },
};

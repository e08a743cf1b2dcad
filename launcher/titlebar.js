// The title bar: window buttons, the app menu button and the update pill. The shell drives
// it through window.__titlebar; the buttons call native commands through the page bridge.
(() => {
  "use strict";

  const LABELS = {
    en: { menu: "Menu", minimize: "Minimize", maximize: "Maximize", restore: "Restore", close: "Close" },
    es: { menu: "Menú", minimize: "Minimizar", maximize: "Maximizar", restore: "Restaurar", close: "Cerrar" },
    pt: { menu: "Menu", minimize: "Minimizar", maximize: "Maximizar", restore: "Restaurar", close: "Fechar" },
    de: { menu: "Menü", minimize: "Minimieren", maximize: "Maximieren", restore: "Wiederherstellen", close: "Schließen" },
    fr: { menu: "Menu", minimize: "Réduire", maximize: "Agrandir", restore: "Restaurer", close: "Fermer" },
    it: { menu: "Menu", minimize: "Riduci a icona", maximize: "Ingrandisci", restore: "Ripristina", close: "Chiudi" },
    hi: { menu: "मेन्यू", minimize: "छोटा करें", maximize: "बड़ा करें", restore: "पहले जैसा करें", close: "बंद करें" },
  };
  const DRAG_THRESHOLD_PX = 4;
  const WINDOW = { label: "main" };

  const row = (code) =>
    Object.prototype.hasOwnProperty.call(LABELS, code) ? LABELS[code] : LABELS.en;

  let t = row((navigator.language || "en").slice(0, 2).toLowerCase());
  let maximized = false;
  let press = null;

  const bar = document.querySelector(".bar");
  const pill = document.getElementById("update");
  const pillLabel = pill.querySelector(".label");
  const buttons = {
    menu: document.getElementById("menu"),
    minimize: document.getElementById("minimize"),
    maximize: document.getElementById("maximize"),
    close: document.getElementById("close"),
  };

  // Results are not awaited: a refused or failed command simply has no effect.
  function invoke(cmd, args) {
    const bridge = window.__SHELL_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    try {
      const p = bridge.invoke(cmd, args);
      if (p && typeof p.catch === "function") p.catch(() => {});
    } catch (e) {
      // nothing to show
    }
  }

  function label(button, text) {
    button.setAttribute("aria-label", text);
    button.title = text;
  }

  function name() {
    label(buttons.menu, t.menu);
    label(buttons.minimize, t.minimize);
    label(buttons.maximize, maximized ? t.restore : t.maximize);
    label(buttons.close, t.close);
  }

  const onButton = (target) => target instanceof Element && target.closest("button") !== null;

  buttons.minimize.addEventListener("click", () => invoke("plugin:window|minimize", WINDOW));
  buttons.maximize.addEventListener("click", () => invoke("plugin:window|toggle_maximize", WINDOW));
  buttons.close.addEventListener("click", () => invoke("plugin:window|close", WINDOW));
  buttons.menu.addEventListener("click", () => {
    const r = buttons.menu.getBoundingClientRect();
    invoke("app_menu", { x: r.left, y: r.bottom + 4 });
  });
  pill.addEventListener("click", () => {
    // A busy pill is disabled; checking again keeps a second install from starting.
    if (pill.disabled) return;
    invoke("update_apply", {});
  });

  // The move starts only once the pointer travels, so the window manager does not
  // swallow a double-click.
  bar.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || onButton(e.target)) return;
    press = { x: e.clientX, y: e.clientY };
  });
  document.addEventListener("mousemove", (e) => {
    if (press === null || (e.buttons & 1) === 0) return;
    if (Math.hypot(e.clientX - press.x, e.clientY - press.y) < DRAG_THRESHOLD_PX) return;
    press = null;
    invoke("plugin:window|start_dragging", WINDOW);
  });
  document.addEventListener("mouseup", () => {
    press = null;
  });
  bar.addEventListener("dblclick", (e) => {
    if (onButton(e.target)) return;
    invoke("plugin:window|toggle_maximize", WINDOW);
  });
  document.addEventListener("contextmenu", (e) => e.preventDefault());

  const api = {
    theme(bg, dark) {
      const root = document.documentElement;
      root.style.setProperty("--tb-bg", String(bg));
      root.dataset.theme = dark ? "dark" : "light";
    },
    maximized(on) {
      maximized = !!on;
      document.body.classList.toggle("maximized", maximized);
      name();
    },
    lang(code) {
      t = row(code);
      document.documentElement.lang = code;
      name();
    },
    update(state) {
      if (state === null || state === undefined) {
        pill.hidden = true;
        return;
      }
      pill.hidden = false;
      pill.dataset.stage = state.stage;
      pillLabel.textContent = state.text;
      pill.title = state.hint;
      pill.setAttribute("aria-label", state.busy ? state.text : `${state.text}. ${state.hint}`);
      pill.disabled = !!state.busy;
      const measured = state.progress !== null && state.progress !== undefined;
      pill.classList.toggle("measured", measured);
      pill.style.setProperty("--progress", measured ? String(state.progress) : "0");
    },
  };
  Object.defineProperty(window, "__titlebar", { value: Object.freeze(api) });

  name();
})();

// The launcher: waits until the web app's origin answers, then hands the window to it.
(() => {
  "use strict";

  // Filled in at build time from the build's default web origin.
  const DEFAULT_ORIGIN = "@TOVRA_DEFAULT_ORIGIN@";
  const PROBE_TIMEOUT_MS = 8000;
  const FIRST_DELAY_MS = 2000;
  const MAX_DELAY_MS = 30000;

  const STRINGS = {
    en: {
      title: "Can't reach Tovra",
      body: "Check your connection. Tovra will keep trying on its own.",
      retry: "Try again",
    },
    es: {
      title: "No se puede conectar con Tovra",
      body: "Revisa tu conexión. Tovra lo seguirá intentando por su cuenta.",
      retry: "Reintentar",
    },
    pt: {
      title: "Não foi possível conectar ao Tovra",
      body: "Verifique sua conexão. O Tovra continuará tentando sozinho.",
      retry: "Tentar novamente",
    },
    de: {
      title: "Tovra ist nicht erreichbar",
      body: "Prüfe deine Verbindung. Tovra versucht es weiter von selbst.",
      retry: "Erneut versuchen",
    },
    fr: {
      title: "Impossible de joindre Tovra",
      body: "Vérifiez votre connexion. Tovra continuera de réessayer tout seul.",
      retry: "Réessayer",
    },
    it: {
      title: "Impossibile raggiungere Tovra",
      body: "Controlla la connessione. Tovra continuerà a riprovare da solo.",
      retry: "Riprova",
    },
    hi: {
      title: "Tovra से कनेक्ट नहीं हो पा रहा",
      body: "अपना कनेक्शन जाँचें। Tovra अपने-आप कोशिश करता रहेगा।",
      retry: "फिर से कोशिश करें",
    },
  };
  const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  const info = window.__TOVRA_DESKTOP__ || {};
  const origin = info.origin || DEFAULT_ORIGIN;

  const code = (navigator.language || "en").slice(0, 2).toLowerCase();
  const texts = has(STRINGS, code) ? STRINGS[code] : STRINGS.en;
  document.documentElement.lang = has(STRINGS, code) ? code : "en";

  // Only a path of the origin may be carried in `to`; anything that could name another
  // host once the URL parser has had its say falls back to the root.
  function targetUrl() {
    const root = new URL("/", origin);
    const to = new URLSearchParams(location.search).get("to");
    if (!to || !to.startsWith("/") || to.startsWith("//") || to.includes("\\")) return root.href;
    let resolved;
    try {
      resolved = new URL(to, root);
    } catch (e) {
      return root.href;
    }
    return resolved.origin === root.origin ? resolved.href : root.href;
  }
  const target = targetUrl();

  const offline = document.getElementById("offline");
  const retry = document.getElementById("retry");
  document.getElementById("title").textContent = texts.title;
  document.getElementById("body").textContent = texts.body;
  retry.textContent = texts.retry;

  let timer = null;
  let delay = FIRST_DELAY_MS;
  let checking = false;

  // Any HTTP answer, even an error status, proves the origin is up; the opaque no-cors
  // response is enough for that.
  async function reachable() {
    const abort = new AbortController();
    const stop = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
    try {
      await fetch(new URL("/api/version", origin).href, {
        mode: "no-cors",
        cache: "no-store",
        signal: abort.signal,
      });
      return true;
    } catch (e) {
      return false;
    } finally {
      clearTimeout(stop);
    }
  }

  async function go() {
    if (checking) return;
    checking = true;
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    retry.disabled = true;
    const ok = await reachable();
    checking = false;
    retry.disabled = false;
    if (ok) {
      location.replace(target);
      return;
    }
    offline.hidden = false;
    timer = setTimeout(go, delay);
    delay = Math.min(delay * 2, MAX_DELAY_MS);
  }

  function now() {
    delay = FIRST_DELAY_MS;
    go();
  }

  retry.addEventListener("click", now);
  window.addEventListener("online", now);
  go();
})();

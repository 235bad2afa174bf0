// Runs inside the page (a user script in the real window, an init script in Chromium) and
// reports the first view of a response on the console, one "tarmel-probe {json}" line each:
//   {ready: true}                     the page is up and the URL field holds PROBE_URL
//   {firstViewMs}                     Ctrl+Enter → the first tree rows painted
//   {settledMs, maxGapMs, gaps,       → the tree's rows all made, and the longest stretch
//    origin}                          (each gap's `at` counts from `origin`, a wall-clock time)
//                                     the main thread gave no timer a turn meanwhile
//   {step, ms, chars}                 each JSON.parse of over 1 MB and each body read, timed
// PROBE_URL is replaced by the driver before the script is loaded.
(() => {
  "use strict";
  const TARGET = "PROBE_URL";
  const say = (obj) => console.log("tarmel-probe " + JSON.stringify(obj));
  const now = () => performance.now();

  // Large parses and body reads, timed where they run.
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text !== "string" || text.length < 1e6) return parse(text, reviver);
    const t = now();
    try {
      return parse(text, reviver);
    } finally {
      say({ step: "JSON.parse", ms: Math.round(now() - t), chars: text.length, at: Math.round(now() - start) });
    }
  };
  const readText = Response.prototype.text;
  Response.prototype.text = async function () {
    const t = now();
    const out = await readText.call(this);
    if (out.length >= 1e6) say({ step: "body text", ms: Math.round(now() - t), chars: out.length, at: Math.round(now() - start) });
    return out;
  };

  // Back-end calls while a first view is watched: when each was made and answered.
  const fetchNative = window.fetch;
  window.fetch = function (input, init) {
    const t = now();
    const p = fetchNative.call(this, input, init);
    if (watching) {
      const what = String(input);
      p.then(() => say({ step: "fetch " + what, ms: Math.round(now() - t), at: Math.round(now() - start) }), () => {});
    }
    return p;
  };

  let start = 0;
  let watching = false;
  let last = 0;
  let gaps = [];
  // A timer every few ms: the gap between two turns is how long the thread was held.
  function tick() {
    const t = now();
    if (watching && last) {
      const gap = t - last;
      if (gap > 50) gaps.push({ at: Math.round(last - start), ms: Math.round(gap) });
    }
    last = t;
    setTimeout(tick, 4);
  }
  tick();

  // The frame that shows what is in the document now: its animation-frame callback runs
  // before it is painted, a timer set there runs after.
  function afterPaint(fn) {
    requestAnimationFrame(() => setTimeout(() => fn(now()), 0));
  }

  function watch() {
    let painted = false;
    const poll = () => {
      const row = document.querySelector("#respContent .jt-row");
      if (!painted && row) {
        painted = true;
        afterPaint((t) => say({ firstViewMs: Math.round(t - start) }));
      }
      if (painted && !document.querySelector("[data-building], [data-loading]")) {
        afterPaint((t) => {
          // A little more time, so a long task right after the last slice is counted too.
          setTimeout(() => {
            watching = false;
            const maxGapMs = gaps.reduce((m, g) => Math.max(m, g.ms), 0);
            say({ settledMs: Math.round(t - start), maxGapMs, gaps, origin: performance.timeOrigin + start });
          }, 300);
        });
        return;
      }
      setTimeout(poll, 2);
    };
    poll();
  }

  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey) || watching) return;
      start = now();
      last = start;
      gaps = [];
      watching = true;
      watch();
    },
    true,
  );

  const ready = setInterval(() => {
    // The page's debug handle (an earlier build's page: its application object, a global binding).
    const modules = window.tarmelDebug || (typeof Tarmel !== "undefined" && Tarmel.modules);
    const tabs = modules && modules.tabs;
    const url = document.getElementById("urlInput");
    if (!tabs || !tabs.isWorkspaceReady() || !url) return;
    clearInterval(ready);
    url.focus();
    url.value = TARGET;
    url.dispatchEvent(new Event("input", { bubbles: true }));
    say({ ready: true });
  }, 50);
})();

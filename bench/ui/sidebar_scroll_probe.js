// Runs inside the page (a user script in the real window, an init script in Chromium) and
// reports wheel-scrolling of the sidebar on the console, one "tarmel-probe {json}" line each:
//   {ready, rows, height}          the page is up and the sidebar holds the large list
//   {idleFrames, idleWorstMs, ...} SETTLE_MS later, the same figures for SPAN_MS with no input
//                                  (what the window gives when the page does nothing)
//   {frames, worstMs, p95Ms, ...}  from the first wheel event over the sidebar, for SPAN_MS:
//                                  the animation frames painted, the longest and the 95th
//                                  percentile frame interval, the longest a 4 ms timer waited,
//                                  the wheel events seen and how far the list scrolled; `from`,
//                                  `to` and `worstFrom` are wall-clock times of the span and
//                                  of the worst frame's start
// SPAN_MS and SETTLE_MS are replaced by the driver before the script is loaded.
(() => {
  "use strict";
  const SPAN = Number("SPAN_MS");
  const SETTLE = Number("SETTLE_MS");
  const say = (obj) => console.log("tarmel-probe " + JSON.stringify(obj));
  const now = () => performance.now();

  let list = null;
  let watching = false;
  let wheels = 0;
  let last = 0;
  let maxGap = 0;
  // A timer every few ms: the gap between two turns is how long the thread was held.
  function tick() {
    const t = now();
    if (watching && last) maxGap = Math.max(maxGap, t - last);
    last = t;
    setTimeout(tick, 4);
  }
  tick();

  // Animation-frame intervals for SPAN ms, then `report(figures)`.
  function frames(report) {
    watching = true;
    maxGap = 0;
    const gaps = [];
    const start = now();
    let prev = start;
    let worstFrom = start;
    let worst = 0;
    const frame = (t) => {
      gaps.push(t - prev);
      if (t - prev > worst) {
        worst = t - prev;
        worstFrom = prev;
      }
      prev = t;
      if (t - start < SPAN) {
        requestAnimationFrame(frame);
        return;
      }
      watching = false;
      const sorted = gaps.slice().sort((a, b) => a - b);
      report({ frames: gaps.length, worstMs: Math.round(sorted[sorted.length - 1]),
        p95Ms: Math.round(sorted[Math.floor(sorted.length * 0.95)]), maxHoldMs: Math.round(maxGap),
        from: performance.timeOrigin + start, to: performance.timeOrigin + t, worstFrom: performance.timeOrigin + worstFrom });
    };
    requestAnimationFrame(frame);
  }

  function watch() {
    const top = list.scrollTop;
    frames((f) => say(Object.assign(f, { wheels, scrolledPx: Math.round(list.scrollTop - top), rowsInDom: list.children.length })));
  }

  document.addEventListener("wheel", (e) => {
    if (!list || !list.contains(e.target)) return;
    wheels += 1;
    if (wheels === 1) watch();
  }, { capture: true, passive: true });

  const ready = setInterval(() => {
    // The page's debug handle (an earlier build's page: its application object, a global binding).
    const modules = window.tarmelDebug || (typeof Tarmel !== "undefined" && Tarmel.modules);
    const tabs = modules && modules.tabs;
    const el = document.getElementById("sidebarList");
    if (!tabs || !tabs.isWorkspaceReady() || !el || el.scrollHeight < 100000) return;
    clearInterval(ready);
    list = el;
    say({ ready: true, rows: el.children.length, height: el.scrollHeight });
    setTimeout(() => frames((f) => say({ idleFrames: f.frames, idleWorstMs: f.worstMs, idleP95Ms: f.p95Ms })), SETTLE);
  }, 100);
})();

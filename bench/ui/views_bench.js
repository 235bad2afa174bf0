// Response views in Chromium on large bodies: a local server answers JSON arrays of objects
// at several sizes; for each the page measures the first painted tree, scroll frames (jumps
// to the end and back, then wheel-like steps), an `id > N` filter, switching to Table and the
// table's scroll frames (measured as the tree's), switching to Graph and Pretty, scroll frames
// in Pretty, and the page's JS heap.
// Run: node bench/ui/views_bench.js            (SIZES_MB=1,10,50 by default; CPU_THROTTLE=4 for a
// four times slower CPU; FIRST_ONLY=1 for the first view alone)
"use strict";
const http = require("node:http");
const { launchBrowser, buildViewsDocument } = require("../../tests/ui/lib/views-page.js");
const { bodyOfSize } = require("./json_body.js");

const SIZES_MB = String(process.env.SIZES_MB || "1,10,50").split(",").map(Number);
const SCROLL_STEPS = Number(process.env.SCROLL_STEPS || 120);
// Chromium's CPU throttling (DevTools' "slowdown"), to see the frames a slower machine would drop.
const CPU_THROTTLE = Number(process.env.CPU_THROTTLE || 1);
// FIRST_ONLY=1: only the first view (first tree painted, all rows made, long tasks meanwhile).
const FIRST_ONLY = process.env.FIRST_ONLY === "1";

function serve(bodies) {
  const doc = buildViewsDocument();
  const server = http.createServer((req, res) => {
    if (req.url === "/") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(doc);
      return;
    }
    const m = /^\/body\/(\d+)$/.exec(req.url);
    const body = m && bodies.get(Number(m[1]));
    if (!body) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(body.text);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs in the page: measures one body end to end.
async function measureInPage({ url, items, steps, firstOnly }) {
  const twoFrames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const raw = await (await fetch(url)).text();
  const resp = { status: 200, status_text: "OK", duration_ms: 1, human_size: "", headers: [], is_json: true,
    body_raw: raw, body_pretty: "", size_bytes: raw.length };
  state.tabs = [{ respSubTab: "body", respFilter: "", request: { method: "GET" }, response: null }];
  const tab = state.tabs[0];
  const out = {};
  const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
  // Figures name → series of scrollSteps: adds name + "P50Ms" and name + "P95Ms".
  const percentiles = (names, series) => {
    for (const [name, key] of Object.entries(names)) {
      out[name + "P50Ms"] = pct(series[key], 0.5);
      out[name + "P95Ms"] = pct(series[key], 0.95);
    }
  };

  // Main-thread tasks over 50 ms while the tree is first shown and its rows are completed.
  const long = [];
  const observer = typeof PerformanceObserver === "function" &&
    PerformanceObserver.supportedEntryTypes && PerformanceObserver.supportedEntryTypes.includes("longtask")
    ? new PerformanceObserver((list) => { for (const e of list.getEntries()) long.push(e.duration); }) : null;
  if (observer) observer.observe({ entryTypes: ["longtask"] });
  let t0 = performance.now();
  tab.response = resp;
  renderResponsePane();
  await twoFrames();
  out.firstTreeMs = performance.now() - t0;
  while (document.querySelector(".jt-box[data-building]")) await new Promise((r) => setTimeout(r, 5));
  await twoFrames();
  out.allRowsMs = performance.now() - t0;
  if (observer) {
    await new Promise((r) => setTimeout(r, 50));
    observer.disconnect();
    out.longestTaskMs = long.length ? Math.max(...long) : 0;
    out.tasksOver200Ms = long.filter((d) => d > 200).length;
  }
  if (firstOnly) return out;

  const vp = document.querySelector(".jt-viewport");
  percentiles({ scrollWork: "work", scrollFrame: "frames", smoothFrame: "smooth" },
    await scrollSteps(vp, ".jt-row:last-child", steps));
  vp.scrollTop = vp.scrollHeight;
  await twoFrames();
  out.rowsInDom = document.querySelectorAll(".jt-row").length;
  out.lastRow = document.querySelector(".jt-row:last-child") && document.querySelector(".jt-row:last-child").dataset.i;

  // The filter field debounces large bodies by 160 ms: time the update that then runs.
  const input = document.getElementById("respFilter");
  const realSetTimeout = window.setTimeout;
  let updateMs = 0;
  const done = new Promise((resolve) => {
    window.setTimeout = (fn, ms) => realSetTimeout(() => {
      const s = performance.now();
      fn();
      updateMs = performance.now() - s;
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - s)));
    }, ms);
  });
  input.value = "id > " + Math.floor(items / 2);
  input.dispatchEvent(new Event("input"));
  out.filterWithPaintMs = await done;
  window.setTimeout = realSetTimeout;
  out.filterUpdateMs = updateMs;
  out.filterCount = (document.querySelector(".jt-count-tag.filtered") || {}).textContent;

  input.value = "";
  input.dispatchEvent(new Event("input"));
  t0 = performance.now();
  document.querySelector(".seg-opt[data-mode='table']").click();
  await twoFrames();
  out.switchTableMs = performance.now() - t0;
  // Table rows: the same jumps, frames and wheel-like steps as the tree.
  const grid = document.querySelector(".jtbl-scroll");
  percentiles({ tableWork: "work", tableJumpFrame: "frames", tableWheelFrame: "smooth" },
    await scrollSteps(grid, ".jtbl tbody tr:nth-last-child(2)", steps));
  out.tableRowsInDom = document.querySelectorAll(".jtbl tbody tr").length;
  t0 = performance.now();
  document.querySelector(".seg-opt[data-mode='graph']").click();
  await twoFrames();
  out.switchGraphMs = performance.now() - t0;
  t0 = performance.now();
  document.querySelector(".seg-opt[data-mode='pretty']").click();
  await twoFrames();
  out.switchPrettyMs = performance.now() - t0;
  // Pretty lines: jumps through the whole text, then wheel-like scrolling.
  const code = document.querySelector(".json-scroll-viewport");
  if (code) {
    const jumps = await scrollFrames(code, code.scrollHeight, -code.scrollHeight / steps, steps);
    const wheel = await scrollFrames(code, code.scrollHeight / 2, 96, steps);
    out.prettyJumpFrameP95Ms = pct(jumps, 0.95);
    out.prettyWheelFrameP95Ms = pct(wheel, 0.95);
  }
  return out;
}

// Runs in the page: scrolling a box of rows three ways. `work`: per step while it jumps to the
// end in `steps` steps, from the scroll event to the repainted rows laid out (`lastSel` is a
// row near the end of the drawn rows); `frames`: frame intervals while it jumps back up one
// step per frame; `smooth`: frame intervals while it scrolls 96 px per frame from the middle,
// as a mouse wheel does.
async function scrollSteps(box, lastSel, steps) {
  const work = [];
  for (let i = 1; i <= steps; i++) {
    const measured = new Promise((resolve) => {
      box.addEventListener("scroll", () => {
        const s = performance.now();
        requestAnimationFrame(() => {
          const last = box.querySelector(lastSel);
          if (last) last.getBoundingClientRect();
          work.push(performance.now() - s);
          resolve();
        });
      }, { once: true });
    });
    box.scrollTop = (box.scrollHeight * i) / steps;
    await measured;
  }
  const frames = [];
  let prev = await new Promise((r) => requestAnimationFrame(r));
  for (let i = steps - 1; i >= 0; i--) {
    box.scrollTop = (box.scrollHeight * i) / steps;
    const ts = await new Promise((r) => requestAnimationFrame(r));
    frames.push(ts - prev);
    prev = ts;
  }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const smooth = await scrollFrames(box, box.scrollHeight / 2, 96, steps);
  return { work, frames, smooth };
}

// Runs in the page: animation-frame intervals while a box scrolls by `step` px per frame.
async function scrollFrames(box, start, step, steps) {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  box.scrollTop = start;
  await frame();
  let prev = await frame();
  const out = [];
  for (let i = 1; i <= steps; i++) {
    box.scrollTop = start + step * i;
    const ts = await frame();
    out.push(ts - prev);
    prev = ts;
  }
  return out;
}

(async () => {
  const bodies = new Map();
  for (const mb of SIZES_MB) bodies.set(mb, bodyOfSize(mb * 1024 * 1024));
  const server = await serve(bodies);
  const { port } = server.address();
  const browser = await launchBrowser();
  try {
    for (const mb of SIZES_MB) {
      const page = await browser.context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto("http://127.0.0.1:" + port + "/");
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      if (CPU_THROTTLE > 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate: CPU_THROTTLE });
      await page.addScriptTag({ content: scrollFrames.toString() + "\n" + scrollSteps.toString() });
      const r = await page.evaluate(measureInPage, { url: "/body/" + mb, items: bodies.get(mb).items, steps: SCROLL_STEPS, firstOnly: FIRST_ONLY });
      const metrics = (await cdp.send("Performance.getMetrics")).metrics;
      const heap = metrics.find((m) => m.name === "JSHeapUsedSize");
      r.heapMB = heap ? heap.value / 1048576 : null;
      const fmt = (v) => (typeof v === "number" ? v.toFixed(1) : String(v));
      console.log(mb + " MB (" + bodies.get(mb).items.toLocaleString("en-US") + " items): " +
        Object.entries(r).map(([k, v]) => k + "=" + fmt(v)).join(" "));
      if (errors.length) console.log("  page errors: " + errors.join("; "));
      await page.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
})();

// Page benchmarks in Chromium: keystroke cost of the body editor at several JSON sizes, and the
// time from the bootstrap answer to an interactive page.
// Run: node bench/ui/page_latency.js
//   (to compare with an earlier commit, run this script in a worktree of that commit right
//    before or after; the composer's editor is private to its module, so it cannot be swapped
//    for another revision's inside one page)
//   KEYS, ROUNDS, GAP_MS  keys per run, runs per variant and size, time from one key to the next
//   SIZES=10240,102400  body sizes in bytes
//   ONELINE=1          the body minified to one line (defaults then to 50, 100 and 190 KB)
//   TRACE=0            skip Chromium's trace (and the busy figure)
//   TARMEL_BIN=...     measure start-up on the real back end
"use strict";
const { openPage, launchBrowser, startTarmel, findTarmel } = require("../../tests/ui/lib/harness");

const KEYS = Number(process.env.KEYS || 30);
const ROUNDS = Number(process.env.ROUNDS || 3);
const GAP_MS = Number(process.env.GAP_MS || 120);
const ONELINE = process.env.ONELINE === "1";
const SIZES = (process.env.SIZES || (ONELINE ? "51200,102400,194560" : "10240,102400,179000,184320")).split(",").map(Number);
const TRACE = process.env.TRACE !== "0";

function jsonOfSize(bytes) {
  const write = (v) => (ONELINE ? JSON.stringify(v) : JSON.stringify(v, null, 2));
  const items = [];
  let text = "";
  for (let i = 0; text.length < bytes; i++) {
    items.push({ id: 1000 + i, name: "item " + i, price: i * 1.25, tags: ["a", "b"], active: i % 2 === 0, note: null });
    if (i % 50 === 0) text = write(items);
  }
  text = write(items);
  while (text.length > bytes && items.length > 1) {
    items.pop();
    text = write(items);
  }
  return text;
}

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95), max: s[s.length - 1] };
}

const VARIANTS = {
  bare: "bare text area",
  current: "editor",
  component: "editor, no composer",
};

// Mounts the variant in the body tab and wires the timers. `bare` is a plain text area with
// the same text and style, the floor the browser sets; `component` is the current editor
// with an onChange that only keeps the text, to show what the composer's own update adds.
async function mount(page, variant, raw) {
  await page.evaluate(({ variant, raw }) => {
    const tab = activeTab();
    tab.request.body.body_type = "json";
    tab.request.body.raw = raw;
    tab.reqSubTab = "body";
    renderRequestPane();
    let ta = document.querySelector("#reqContent .code-input");
    if (variant === "bare") {
      const bare = document.createElement("textarea");
      bare.className = ta.className;
      bare.wrap = "off";
      bare.spellcheck = false;
      bare.value = raw;
      ta.replaceWith(bare);
      ta = bare;
    } else if (variant === "component") {
      const box = createSmartCodeEditor({ value: raw, mode: "json", onChange: (t) => { window.__kept = t; } });
      document.querySelector("#reqContent .code-box").replaceWith(box);
      ta = box.querySelector("textarea");
    }
    const caret = raw.indexOf('"item ', Math.floor(raw.length / 2)) + 2;
    ta.focus();
    ta.setSelectionRange(caret, caret);
    // Frame: keydown to a message posted from the next animation frame (includes waiting for
    // the frame clock). Work: keydown to the end of the input handling, with the style and
    // layout it leaves forced at once (this listener runs after the editor's).
    window.__frame = [];
    window.__work = [];
    let t0 = 0;
    ta.addEventListener("keydown", () => { t0 = performance.now(); }, true);
    ta.addEventListener("input", () => {
      void document.body.offsetHeight;
      window.__work.push(performance.now() - t0);
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => window.__frame.push(performance.now() - t0);
        ch.port2.postMessage(0);
      });
    });
  }, { variant, raw });
}

// Main-thread time per key from Chromium's trace: every task the renderer's main thread ran
// from one keydown to the next (the key's handlers, frames, key up, timers it set off).
function busyPerKey(events) {
  const main = events.find((e) => e.name === "thread_name" && e.args && e.args.name === "CrRendererMain");
  if (!main) return [];
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  const keys = own.filter((e) => e.name === "EventDispatch" && e.args.data && e.args.data.type === "keydown").map((e) => e.ts);
  const tasks = own.filter((e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask").sort((a, b) => a.ts - b.ts);
  const top = [];
  let end = -Infinity;
  for (const t of tasks) {
    if (t.ts >= end) { top.push(t); end = t.ts + t.dur; }
  }
  const out = [];
  for (let k = 0; k + 1 < keys.length; k++) {
    let sum = 0;
    for (const t of top) if (t.ts >= keys[k] - 1000 && t.ts < keys[k + 1] - 1000) sum += t.dur;
    out.push(sum / 1000);
  }
  return out;
}

async function typeKeys(page, cdp) {
  const events = [];
  const onData = (d) => events.push(...d.value);
  let complete = null;
  if (TRACE) {
    cdp.on("Tracing.dataCollected", onData);
    complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline", transferMode: "ReportEvents" });
  }
  for (let i = 0; i < KEYS; i++) {
    const at = Date.now();
    await page.keyboard.press("x");
    await page.waitForFunction((n) => window.__frame.length >= n, i + 1);
    const rest = GAP_MS - (Date.now() - at);
    if (rest > 0) await page.waitForTimeout(rest);
  }
  if (TRACE) {
    await cdp.send("Tracing.end");
    await complete;
    cdp.off("Tracing.dataCollected", onData);
  }
  const got = await page.evaluate(() => ({ frame: window.__frame, work: window.__work }));
  // The first keys warm the caches up.
  return { frame: got.frame.slice(3), work: got.work.slice(3), busy: TRACE ? busyPerKey(events).slice(3) : [] };
}

async function validityCost(page, raw) {
  return page.evaluate((raw) => {
    const xs = [];
    for (let i = 0; i < 15; i++) {
      const t = performance.now();
      (window.tarmelDebug || Tarmel.modules).editor.jsonValidity(raw);
      xs.push(performance.now() - t);
    }
    xs.sort((a, b) => a - b);
    return xs[7];
  }, raw);
}

async function startupTime() {
  if (!findTarmel()) return null;
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const app = await startTarmel();
    const browser = await launchBrowser();
    try {
      await browser.page.goto(app.url);
      await browser.page.waitForFunction(() => performance.getEntriesByName("tarmel:interactive").length > 0);
      runs.push(await browser.page.evaluate(() => {
        const boot = performance.getEntriesByType("resource").find((e) => e.name.endsWith("/rpc/bootstrap"));
        const ready = performance.getEntriesByName("tarmel:interactive")[0].startTime;
        return { afterBootstrap: ready - boot.responseEnd, fromNavigation: ready };
      }));
    } finally {
      await browser.close();
      await app.stop();
    }
  }
  return {
    afterBootstrap: stats(runs.map((r) => r.afterBootstrap)),
    fromNavigation: stats(runs.map((r) => r.fromNavigation)),
  };
}

// Each size gets a fresh browser, so that one size's runs do not weigh on the next.
async function measureSize(bytes, variants) {
  const s = await openPage();
  try {
    const cdp = await s.page.context().newCDPSession(s.page);
    const raw = jsonOfSize(bytes);
    const got = Object.fromEntries(variants.map((v) => [v, { frame: [], work: [], busy: [] }]));
    for (let round = 0; round < ROUNDS; round++) {
      // Alternate the order so that no variant always runs first.
      const order = round % 2 === 0 ? variants : variants.slice().reverse();
      for (const v of order) {
        await mount(s.page, v, raw);
        // The editor this replaced still holds a large text area; collect it now, not in the
        // middle of the next run.
        await cdp.send("HeapProfiler.collectGarbage");
        const r = await typeKeys(s.page, cdp);
        for (const k of ["frame", "work", "busy"]) got[v][k].push(...r[k]);
      }
    }
    return { bytes: raw.length, got, validity: await validityCost(s.page, raw) };
  } finally {
    await s.close();
  }
}

(async () => {
  const variants = ["bare", "current", "component"];
  const f = (x) => `${x.median.toFixed(1).padStart(5)} / ${x.p95.toFixed(1).padStart(5)}`;
  console.log(ONELINE ? "one-line (minified) bodies" : "indented bodies");
  console.log(`${KEYS} keys per run (first 3 dropped), ${ROUNDS} rounds, a key every ${GAP_MS} ms; median / p95 in ms`);
  console.log(`${"".padEnd(26)} ${"bytes".padStart(7)}  ${"frame".padEnd(13)}  ${"work".padEnd(13)}  busy`);
  for (const size of SIZES) {
    const { bytes, got, validity } = await measureSize(size, variants);
    for (const v of variants) {
      const g = got[v];
      console.log(`${VARIANTS[v].padEnd(26)} ${String(bytes).padStart(7)}  ${f(stats(g.frame))}  ${f(stats(g.work))}  ${TRACE ? f(stats(g.busy)) : "-"}`);
    }
    console.log(`validity check (after a pause) ${String(bytes).padStart(7)}  ${validity.toFixed(1)} ms`);
  }
  const st = await startupTime();
  if (st) {
    const f = (x) => `median ${x.median.toFixed(1)} ms  max ${x.max.toFixed(1)} ms`;
    console.log(`bootstrap answer -> interactive page  ${f(st.afterBootstrap)}`);
    console.log(`navigation start -> interactive page  ${f(st.fromNavigation)}`);
  } else {
    console.log("start-up: skipped (no tarmel binary; set TARMEL_BIN)");
  }
})().catch((e) => { console.error(e); process.exit(1); });

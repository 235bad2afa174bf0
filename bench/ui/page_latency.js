// Page benchmarks in Chromium: keystroke-to-paint latency of the body editor at several JSON
// sizes, and the time from the bootstrap answer to an interactive page.
// Run: node bench/ui/page_latency.js   (TARMEL_BIN=... to measure start-up on the real back end)
"use strict";
const { openPage, launchBrowser, startTarmel, findTarmel } = require("../../tests/ui/lib/harness");

const KEYS = Number(process.env.KEYS || 40);

function jsonOfSize(bytes) {
  const items = [];
  let text = "";
  for (let i = 0; text.length < bytes; i++) {
    items.push({ id: 1000 + i, name: "item " + i, price: i * 1.25, tags: ["a", "b"], active: i % 2 === 0, note: null });
    if (i % 50 === 0) text = JSON.stringify(items, null, 2);
  }
  text = JSON.stringify(items, null, 2);
  while (text.length > bytes && items.length > 1) {
    items.pop();
    text = JSON.stringify(items, null, 2);
  }
  return text;
}

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95), max: s[s.length - 1] };
}

// `plain` measures a bare text area with the same text and style, as the floor the editor
// cannot go below.
async function editorLatency(page, bytes, plain) {
  const text = jsonOfSize(bytes);
  await page.evaluate(({ raw, plain }) => {
    const tab = activeTab();
    tab.request.body.body_type = "json";
    tab.request.body.raw = raw;
    tab.reqSubTab = "body";
    renderRequestPane();
    let ta = document.querySelector("#reqContent .code-input");
    if (plain) {
      const bare = document.createElement("textarea");
      bare.className = ta.className;
      bare.wrap = "off";
      bare.value = raw;
      ta.replaceWith(bare);
      ta = bare;
    }
    const caret = raw.indexOf('"item ', Math.floor(raw.length / 2)) + 2;
    ta.focus();
    ta.setSelectionRange(caret, caret);
    window.__lat = [];
    let t0 = 0;
    ta.addEventListener("keydown", () => { t0 = performance.now(); }, true);
    ta.addEventListener("input", () => {
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => window.__lat.push(performance.now() - t0);
        ch.port2.postMessage(0);
      });
    });
  }, { raw: text, plain });
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press("x");
    await page.waitForFunction((n) => window.__lat.length >= n, i + 1);
  }
  const lat = await page.evaluate(() => window.__lat);
  return Object.assign({ bytes: text.length }, stats(lat.slice(3)));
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

(async () => {
  const s = await openPage();
  try {
    for (const bytes of [10 * 1024, 100 * 1024, 179000, 180 * 1024]) {
      for (const plain of [false, true]) {
        const r = await editorLatency(s.page, bytes, plain);
        const what = plain ? "bare text area    " : "editor            ";
        console.log(`${what} ${String(r.bytes).padStart(7)} B  median ${r.median.toFixed(1)} ms  p95 ${r.p95.toFixed(1)} ms  max ${r.max.toFixed(1)} ms`);
      }
    }
  } finally {
    await s.close();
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

// Keys in the request body editor, timed in the page: a JSON body of a given size shown in
// the active tab with the caret in its middle, and keys pressed through Chromium's keyboard.
"use strict";
const { bodyOfSize } = require("../../../bench/ui/json_body");

// An indented JSON array of about `bytes` characters.
const jsonOf = (bytes) => JSON.stringify(JSON.parse(bodyOfSize(Math.round(bytes / 1.6)).text), null, 2);

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Shows `raw` as the active tab's JSON body, scrolls to its middle and clicks there.
async function showBody(page, raw) {
  await page.evaluate((raw) => {
    const tab = activeTab();
    tab.request.body = { body_type: "json", raw };
    tab.reqSubTab = "body";
    renderRequestPane();
    const box = document.querySelector("#reqContent .code-box");
    const sc = box.querySelector(".code-scroller") || box.querySelector("textarea");
    sc.scrollTop = sc.scrollHeight / 2;
  }, raw);
  await frames(page);
  const r = await page.locator("#reqContent .code-canvas").boundingBox();
  await page.mouse.click(r.x + 120, r.y + r.height / 2);
}

// The page has run what a key set going (its frame, its tasks) and is idle.
const pageIdle = (page) => page.evaluate(() => new Promise((r) => requestIdleCallback(() => r())));

// Presses `n` keys (x and Backspace in turn); each key's time is from its keydown to the next
// frame. Between keys, `between` runs (by default: until the page is idle; a benchmark may give
// a typist's rhythm). The first two keys are left out.
async function keyTimes(page, n, between = () => pageIdle(page)) {
  await page.evaluate(() => {
    const ta = document.querySelector("#reqContent textarea");
    window.__frames = [];
    let t0 = 0;
    ta.addEventListener("keydown", () => { t0 = performance.now(); }, true);
    ta.addEventListener("input", () => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__frames.push(performance.now() - t0);
      ch.port2.postMessage(0);
    }));
  });
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(i % 2 ? "Backspace" : "x");
    await page.waitForFunction((k) => window.__frames.length > k, i, { timeout: 0 });
    await between();
  }
  return page.evaluate(() => window.__frames.slice(2));
}

// Makes `raw` the active tab's JSON body and saves the tabs.
async function saveBody(page, raw) {
  await page.evaluate(async (raw) => {
    const tab = activeTab();
    tab.request.body = { body_type: "json", raw };
    tab.reqSubTab = "body";
    noteEdit(tab);
    renderRequestPane();
    await flushWorkspaceSave(false);
  }, raw);
}

module.exports = { saveBody, jsonOf, frames, showBody, keyTimes };

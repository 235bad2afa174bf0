"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { useMountPage } = require("../lib/views-page.js");

const page = useMountPage();

const cardTitles = () => page.$$eval(".jg-card-title", (t) => t.map((e) => e.textContent));
const scale = () => page.$eval(".jg-zoom-label", (e) => e.textContent);

test("graph: fan-out at 20 items, one list card at 21, row limits", async () => {
  const objs = (n) => Array.from({ length: n }, (_, i) => ({ i }));
  await page.evaluate((b) => mountView("graph", b), JSON.stringify({ items: objs(3) }));
  assert.deepStrictEqual(await cardTitles(), ["root", "items[0]", "items[1]", "items[2]"]);
  assert.strictEqual(await page.$eval(".jg-branch-toggle", (e) => e.textContent), "[3] −");
  assert.strictEqual(await page.$$eval(".jg-edges path", (p) => p.length), 3);

  await page.evaluate((b) => mountView("graph", b), JSON.stringify({ items: objs(20) }));
  assert.strictEqual((await cardTitles()).length, 21);
  await page.evaluate((b) => mountView("graph", b), JSON.stringify({ items: objs(21) }));
  const titles = await cardTitles();
  assert.deepStrictEqual(titles.slice(0, 3), ["root", "items", "[0]"]);
  assert.strictEqual(titles.length, 2 + 21);

  await page.evaluate((b) => mountView("graph", b), JSON.stringify(Array.from({ length: 30 }, (_, i) => i)));
  const rows = await page.$$eval(".jg-row", (r) => r.map((e) => e.textContent));
  assert.strictEqual(rows.length, 25);
  assert.strictEqual(rows[24], "… +6 items\"Use Table / Tree for all 30\"");
  const obj = {};
  for (let i = 0; i < 50; i++) obj["k" + i] = i;
  await page.evaluate((b) => mountView("graph", b), JSON.stringify(obj));
  const orows = await page.$$eval(".jg-row", (r) => r.map((e) => e.textContent));
  assert.strictEqual(orows.length, 43);
  assert.strictEqual(orows[42], "… +8 keys\"50 total keys\"");
});

test("graph: 160 cards at most; collapsing a branch frees its budget; the selection follows its path", async () => {
  const body = {};
  for (let i = 0; i < 40; i++) body["m" + i] = { x: { y: { z: { w: i } } } };
  body.b = { c: { d: 1 } };
  await page.evaluate((b) => mountView("graph", b), JSON.stringify(body));
  let titles = await cardTitles();
  assert.strictEqual(titles.length, 160);
  assert.ok(!titles.includes("b"));
  await page.click(".jg-card:has(.jg-card-title:text-is('m5'))");
  const m5 = await page.$eval(".jg-card.selected", (e) => e.dataset.id);
  await page.click(".jg-card[data-id='node_0'] .jg-branch-toggle >> nth=0");
  titles = await cardTitles();
  assert.strictEqual(titles.length, 159);
  assert.ok(titles.includes("b") && titles.includes("c"));
  assert.strictEqual(await page.$eval("#jgActivePath", (e) => e.textContent), "$.m5");
  assert.strictEqual(await page.$eval(".jg-card.selected .jg-card-title", (e) => e.textContent), "m5");
  assert.notStrictEqual(await page.$eval(".jg-card.selected", (e) => e.dataset.id), m5);
  assert.deepStrictEqual(await page.evaluate(() => [...window.__tab.graphCollapsedSet]), ["$.m0"]);
  await page.click(".jg-card[data-id='node_0'] .jg-branch-toggle >> nth=0");
  assert.strictEqual((await cardTitles()).length, 160);
});

test("graph: zoom buttons and fit clamp the scale", async () => {
  await page.evaluate((b) => mountView("graph", b), JSON.stringify({ a: { b: 1 } }));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.strictEqual(await scale(), "100%"); // fit never zooms above 100 %
  for (let i = 0; i < 12; i++) await page.click(".jg-hud [data-z='in']");
  assert.strictEqual(await scale(), "220%");
  for (let i = 0; i < 20; i++) await page.click(".jg-hud [data-z='out']");
  assert.strictEqual(await scale(), "22%");
  await page.click(".jg-hud [data-z='fit']");
  assert.strictEqual(await scale(), "100%");
  const wide = {};
  for (let i = 0; i < 40; i++) wide["k" + i] = { a: { b: { c: i } } };
  await page.evaluate((b) => mountView("graph", b), JSON.stringify(wide));
  await page.click(".jg-hud [data-z='fit']");
  assert.strictEqual(await scale(), "25%");
  await page.click(".jg-hud [data-z='reset']");
  assert.strictEqual(await scale(), "100%");
});

async function showResponse(resp, tabFields) {
  await page.evaluate(([r, t]) => {
    const base = { respSubTab: "body", respFilter: "", request: { method: "GET" }, response: null };
    state.tabs = [Object.assign(base, window.__paneTab && t.keep ? window.__paneTab : {}, t)];
    window.__paneTab = state.tabs[0];
    state.tabs[0].response = r && Object.assign({ status: 200, status_text: "OK", duration_ms: 12.9, human_size: "10 B",
      headers: [], is_json: true, body_raw: "{}", body_pretty: "" }, r);
    renderResponsePane();
  }, [resp, tabFields || {}]);
}
const activeMode = () => page.$eval(".seg-opt.active", (e) => e.textContent);

test("pane: view modes stick per tab and fall back to Pretty for non-JSON", async () => {
  await showResponse({ body_raw: '{"a":1}' });
  assert.strictEqual(await activeMode(), "Tree");
  await page.click(".seg-opt:has-text('Raw')");
  await showResponse({ body_raw: '{"b":2}' }, { keep: true });
  assert.strictEqual(await activeMode(), "Raw");
  await page.click(".seg-opt:has-text('Graph')");
  await showResponse({ body_raw: "plain text", is_json: false }, { keep: true });
  assert.strictEqual(await activeMode(), "Pretty");
  assert.deepStrictEqual(await page.$$eval(".seg-opt", (b) => b.map((e) => e.textContent)), ["Pretty", "Raw"]);
  assert.strictEqual(await page.$("#qHelpBtn"), null);
  assert.strictEqual(await page.$eval("#respFilter", (e) => e.placeholder), "Search text...");
  await showResponse({ body_raw: '{"c":3}' }, { keep: true });
  assert.strictEqual(await activeMode(), "Pretty");
  await showResponse({ body_raw: "not json {", is_json: true }, {});
  assert.strictEqual(await activeMode(), "Pretty");
});

test("pane: status tones, header counter, metrics", async () => {
  const tone = async (status, text) => {
    await showResponse({ status, status_text: text, headers: status === 302 ? [] : Array.from({ length: 12 }, (_, i) => ["h" + i, "v"]) });
    return page.$eval("#mStatus", (e) => [e.textContent, e.className]);
  };
  assert.deepStrictEqual(await tone(404, "Not Found"), ["404 Not Found", "warn"]);
  assert.strictEqual(await page.$eval("#respHeaderCount", (e) => e.textContent), "12");
  assert.deepStrictEqual(await tone(503, ""), ["503", "err"]);
  assert.deepStrictEqual(await tone(302, "Found"), ["302 Found", ""]);
  assert.strictEqual(await page.$eval("#respHeaderCount", (e) => e.textContent), "");
  assert.strictEqual(await page.$eval("#mTime", (e) => e.textContent), "12 ms");
  await showResponse(null, { lastError: "boom" });
  assert.strictEqual(await page.$eval(".err-banner", (e) => e.textContent), "boom");
  assert.strictEqual(await page.$eval("#respMetrics", (e) => e.hidden), true);
});

test("pane: pin, diff badge and mode badge", async () => {
  await showResponse({ body_raw: '{"a":1}' });
  assert.strictEqual(await page.$eval(".pin-btn", (e) => e.textContent), "Pin");
  await page.click(".pin-btn");
  assert.strictEqual(await page.$eval(".pin-btn", (e) => e.textContent), "Pinned");
  assert.strictEqual(await page.$eval("#respDiffBadge", (e) => e.textContent), "•");
  await showResponse({ body_raw: '{"a":2}' }, { keep: true });
  assert.strictEqual(await page.$eval(".pin-btn", (e) => e.textContent), "Pinned");
  await page.click(".pin-btn"); // pins the newer one
  assert.strictEqual(await page.evaluate(() => window.__paneTab.pinnedResponse === window.__paneTab.response), true);
  await page.click(".pin-btn");
  assert.strictEqual(await page.$eval("#respDiffBadge", (e) => e.textContent), "");
  const toasts = await page.evaluate(() => window.__calls.toasts.slice(-3).map((t) => t.message));
  assert.deepStrictEqual(toasts, ["Pinned baseline — send again & open Diff tab", "Pinned baseline — send again & open Diff tab", "Cleared pinned baseline"]);

  await page.fill("#respFilter", "id >");
  assert.deepStrictEqual(await page.$eval("#qModeBadge", (e) => [e.hidden, e.textContent, e.title]), [false, "…", "Expected value"]);
  await page.fill("#respFilter", "id > 1");
  assert.deepStrictEqual(await page.$eval("#qModeBadge", (e) => [e.hidden, e.textContent]), [false, "EXPR"]);
  assert.ok(await page.$eval("#respFilter", (e) => e.classList.contains("expr-active")));
  await page.fill("#respFilter", "   ");
  assert.deepStrictEqual(await page.$eval("#qModeBadge", (e) => e.hidden), true);
  assert.deepStrictEqual(await page.$eval(".q-clear", (e) => e.hidden), false);
  await page.click("#qHelpBtn");
  await page.click(".q-chip >> nth=0");
  assert.strictEqual(await page.$eval("#respFilter", (e) => e.value), "a >= 2");
  assert.strictEqual(await page.evaluate(() => window.__paneTab.respFilter), "a >= 2");
  assert.strictEqual(await page.$eval("#qPopover", (e) => e.classList.contains("open")), false);
});

test("pane: the filter waits 160 ms above 65,536 bytes and applies at once below", async () => {
  const bodyOf = (bytes) => {
    const pad = "x".repeat(bytes - 12);
    return '{"k":"' + pad + '","z":1}';
  };
  for (const [bytes, delayed] of [[60000, false], [100000, true]]) {
    const raw = bodyOf(bytes);
    await showResponse({ body_raw: raw, size_bytes: raw.length });
    await page.evaluate(() => {
      // every view update repaints the tree in one step
      window.__builds = 0;
      const obs = new MutationObserver((records) => { window.__builds += records.length; });
      obs.observe(document.querySelector(".jt-spacer"), { childList: true });
      window.__restore = () => obs.disconnect();
    });
    await page.type("#respFilter", "abcde", { delay: 20 });
    const early = await page.evaluate(() => window.__builds);
    if (delayed) await page.waitForFunction(() => window.__builds >= 1, null, { timeout: 3000 });
    await page.waitForTimeout(200);
    const late = await page.evaluate(() => { window.__restore(); return window.__builds; });
    if (delayed) { assert.strictEqual(early, 0); assert.strictEqual(late, 1); } else {
      assert.strictEqual(early, 5);
      assert.strictEqual(late, 5);
    }
  }
});

test("pane: copy writes the page-made pretty text with exact numbers", async () => {
  await showResponse({ body_raw: '{"id":12345678901234567890}' });
  await page.click(".subbar .ctrl-btn:has-text('Copy')");
  await page.waitForTimeout(20);
  assert.strictEqual(await page.evaluate(() => window.__calls.clipboard.at(-1)), '{\n  "id": 12345678901234567890\n}');
  assert.strictEqual(await page.evaluate(() => window.__calls.toasts.at(-1).message), "Copied response");
});

"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { useMountPage } = require("../lib/views-page.js");

const page = useMountPage();

const rowTexts = () => page.$$eval(".jt-row", (rows) => rows.map((r) => r.textContent));

test("default expansion stops at 30 items and 60 keys", async () => {
  const r = await page.evaluate(() => {
    const item = { a: 1, o: { x: 1 }, arr: [{ y: 1 }] };
    const arr = (n) => Array.from({ length: n }, () => item);
    const obj = (n) => {
      const o = {};
      for (let i = 0; i < n; i++) o["k" + i] = i === 0 ? { z: 1 } : i === 1 ? [1] : i;
      return o;
    };
    const s = (v) => [...buildDefaultTreeExpanded(v)].sort();
    return {
      a30: s(arr(30)).length,
      a31: s(arr(31)),
      o60: s(obj(60)),
      o61: s(obj(61)),
      nested: s({ list: Array.from({ length: 31 }, () => ({ q: 1 })), few: [[1], { b: 2 }, 3] }),
      scalar: s(5),
    };
  });
  // 30 items: root, each item, each item's object member o (arr at depth 2 is not added)
  assert.strictEqual(r.a30, 1 + 30 + 30);
  assert.deepStrictEqual(r.a31, ["$", "$[0]", "$[0].o"]);
  assert.deepStrictEqual(r.o60, ["$", "$.k0", "$.k1"]);
  assert.deepStrictEqual(r.o61, ["$"]);
  assert.deepStrictEqual(r.nested, ["$", "$.few", "$.few[0]", "$.few[1]", "$.list", "$.list[0]"]);
  assert.deepStrictEqual(r.scalar, ["$"]);

  const body31 = JSON.stringify(Array.from({ length: 31 }, (_, i) => ({ id: i, o: { x: i } })));
  await page.evaluate((b) => mountView("tree", b), body31);
  const rows = await rowTexts();
  assert.match(rows[0], /root.*31 items/);
  assert.match(rows[1], /0:.*2 keys/);
  assert.match(rows[2], /id:0/);
  assert.match(rows[3], /o:.*1 key/);
  assert.match(rows[4], /x:0/);
  assert.match(rows[5], /1:.*2 keys.*\{ id: 1, o: \{…\} \}/);
  assert.strictEqual(await page.$$eval(".view-notice", (n) => n[0].hidden), true);
});

test("rows stay bounded while scrolling a 100,000-item body and the last row is reachable", async () => {
  const body = JSON.stringify(Array.from({ length: 100000 }, (_, i) => ({ id: i, name: "n" + i })));
  await page.evaluate((b) => mountView("tree", b), body);
  const vp = ".jt-viewport";
  const viewH = await page.$eval(vp, (v) => v.clientHeight);
  const bound = Math.ceil(viewH / 24) + 2 * 14 + 1;
  for (const frac of [0, 0.25, 0.5, 0.999, 1]) {
    await page.$eval(vp, (v, f) => { v.scrollTop = f * v.scrollHeight; }, frac);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const n = await page.$$eval(".jt-row", (rows) => rows.length);
    assert.ok(n > 10 && n <= bound, "rows drawn at " + frac + ": " + n);
  }
  const last = await page.$$eval(".jt-row", (rows) => rows[rows.length - 1].textContent);
  assert.match(last, /99999:.*2 keys/);
});

test("the node cap is announced, and only when it cuts", async () => {
  const notice = async (n) => {
    await page.evaluate((len) => mountView("tree", JSON.stringify(new Array(len).fill(1))), n);
    // The rows past the first screen are made after it is painted.
    await page.waitForSelector(".jt-box:not([data-building])", { state: "attached" });
    return page.$eval(".view-notice", (e) => (e.hidden ? "" : e.textContent));
  };
  assert.strictEqual(await notice(199999), "");
  assert.match(await notice(200000), /first 200,000 rows/);
});

test("a large tree paints its first screen first and makes the other rows in slices", async () => {
  const body = JSON.stringify(Array.from({ length: 120000 }, (_, i) => ({ id: i })));
  const first = await page.evaluate((b) => {
    mountView("tree", b);
    const box = document.querySelector(".jt-box");
    return { building: box.dataset.building, height: parseInt(document.querySelector(".jt-spacer").style.height, 10),
      rows: [...document.querySelectorAll(".jt-row")].slice(0, 3).map((r) => r.textContent) };
  }, body);
  assert.strictEqual(first.building, "1");
  assert.ok(first.height < 120001 * 24, String(first.height));
  assert.match(first.rows[1], /^\{\}0:/);
  await page.waitForSelector(".jt-box:not([data-building])", { state: "attached" });
  // Root, 120,000 items and the first item's one key.
  assert.strictEqual(await page.$eval(".jt-spacer", (e) => e.getBoundingClientRect().height), (1 + 120000 + 1) * 24);
  await page.$eval(".jt-viewport", (v) => { v.scrollTop = v.scrollHeight; v.dispatchEvent(new Event("scroll")); });
  await page.waitForFunction(() => [...document.querySelectorAll(".jt-row")].some((r) => r.textContent.startsWith("{}119999:")));
});

test("the search expansion stop is announced", async () => {
  const body = JSON.stringify(Array.from({ length: 40000 }, () => ({ k: "hit" })));
  await page.evaluate((b) => mountView("tree", b, { filter: "hit" }), body);
  await page.waitForSelector(".jt-box:not([data-building])", { state: "attached" });
  assert.match(await page.$eval(".view-notice", (e) => e.textContent), /first 60,000 rows only/);
  await page.evaluate(() => setFilter("absent"));
  await page.waitForTimeout(250); // large bodies update 160 ms after the last keystroke
  assert.strictEqual(await page.$eval(".view-notice", (e) => e.hidden), true);
});

test("expression filter keeps unfiltered indexes and counts passed items", async () => {
  const body = JSON.stringify({
    meta: { total: 10 },
    data: Array.from({ length: 10 }, (_, i) => ({ id: i, tags: ["t" + i] })),
  });
  await page.evaluate((b) => mountView("tree", b, { filter: "id > 6 sort -id limit 2" }), body);
  const rows = await rowTexts();
  const dataRow = rows.find((t) => t.includes("data:"));
  assert.match(dataRow, /2 \/ 10 items/);
  const i9 = rows.findIndex((t) => /^.*9:.*2 keys/.test(t));
  assert.ok(i9 > 0, rows.join("\n"));
  assert.match(rows[i9 + 1], /id:9/, "first passed item is expanded");
  assert.ok(rows.some((t) => /8:.*2 keys.*\{ id: 8/.test(t)), "others collapsed with summaries");
  assert.ok(!rows.some((t) => /7:/.test(t)), "limit keeps two");
  await page.click(".jt-row:has-text('id:9')");
  assert.strictEqual(await page.$eval("#activeJsonPath", (e) => e.textContent), "$.data[9].id");
  // an incomplete expression shows the tree unfiltered
  await page.evaluate(() => setFilter("id >"));
  assert.ok((await rowTexts()).some((t) => /data:.*10 items/.test(t)));
});

test("plain search opens the way to matches; keys-only matches stay collapsed", async () => {
  const body = JSON.stringify({ user: { name: "ann", gone: null }, nullable: { a: 1 }, list: [10, 21, 3] });
  await page.evaluate((b) => mountView("tree", b, { filter: "nul" }), body);
  let rows = await rowTexts();
  assert.ok(rows.some((t) => t.includes("gone:null")));
  assert.ok(rows.some((t) => /nullable:.*1 key/.test(t)));
  assert.ok(!rows.some((t) => t.includes("a:1")));
  assert.ok(!rows.some((t) => t.includes("name:")));
  await page.evaluate(() => setFilter("1"));
  rows = await rowTexts();
  assert.ok(rows.some((t) => t.startsWith("1:21")) && rows.some((t) => t.startsWith("0:10")), rows.join("|"));
  await page.evaluate(() => setFilter("zzz"));
  assert.match(await page.$eval(".jt-spacer", (e) => e.textContent), /No matching keys or values/);
});

test("copies and binds carry exact number text; failed copies say so", async () => {
  const body = '{"big": 12345678901234567890, "list": [1.50, {"n": -9007199254740993}], "first name": "x"}';
  await page.evaluate((b) => mountView("tree", b), body);
  await page.evaluate(() => { window.__calls.clipboard.length = 0; window.__calls.toasts.length = 0; });
  await page.hover(".jt-row:has-text('big')");
  await page.click(".jt-row:has-text('big') .jt-hover-copy");
  await page.click(".jt-row:has-text('list')"); // collapses list; select it
  await page.click("#btnCopyNodeVal");
  await page.click("#btnBindTreeVar");
  await page.click(".jt-row:has-text('first name')");
  await page.click("#btnCopyPath");
  await page.evaluate(() => { window.__clipboardFails = true; });
  await page.click("#btnCopyPath");
  await page.evaluate(() => { window.__clipboardFails = false; });
  await page.waitForTimeout(50);
  const calls = await page.evaluate(() => window.__calls);
  assert.deepStrictEqual(calls.clipboard, [
    "12345678901234567890",
    '[\n  1.50,\n  {\n    "n": -9007199254740993\n  }\n]',
    '$["first name"]',
  ]);
  assert.deepStrictEqual(calls.binds.at(-1), { path: "$.list", value: '[1.50,{"n":-9007199254740993}]' });
  assert.deepStrictEqual(calls.toasts.map((t) => t.message), [
    "Copied $.big", "Copied selected value", 'Copied path: $["first name"]', "Copy failed: connection refused",
  ]);
  assert.strictEqual(calls.toasts.at(-1).isError, true);
});

test("expand all reports its cap; collapse all leaves the root open", async () => {
  const body = JSON.stringify(Array.from({ length: 200 }, () => new Array(1000).fill(0)));
  await page.evaluate((b) => mountView("tree", b), body);
  await page.evaluate(() => { window.__calls.toasts.length = 0; });
  await page.click("#btnExpandAll");
  const toast = await page.evaluate(() => window.__calls.toasts.map((t) => t.message));
  assert.strictEqual(toast.length, 1);
  assert.match(toast[0], /^Expanded first [\d,]+ nodes$/);
  await page.click("#btnCollapseAll");
  assert.strictEqual(await page.$eval(".jt-spacer", (e) => e.style.height), 201 * 24 + "px");
  assert.match((await rowTexts())[1], /0:.*1000 items/);
});

test("code viewer cuts long lines into numbered pieces and folds blocks", async () => {
  const raw = "x".repeat(1000) + "\nshort";
  await page.evaluate((b) => mountView("raw", b, { isJson: false }), raw);
  const nums = await page.$$eval(".jp-num", (n) => n.map((e) => e.textContent));
  assert.deepStrictEqual(nums, ["1", "·", "·", "2"]);
  const lens = await page.$$eval(".jp-code", (n) => n.map((e) => e.textContent.length));
  assert.deepStrictEqual(lens, [420, 420, 160, 5]);

  const long = JSON.stringify({ a: "y".repeat(2500), b: { c: [1, 2] }, d: true });
  await page.evaluate((b) => mountView("pretty-json", b), long);
  const colouredLong = await page.$$eval(".jp-line", (l) => l[1].querySelectorAll(".j-str, .j-key-code").length);
  assert.strictEqual(colouredLong, 0);
  const line3 = await page.$$eval(".jp-line", (l) => l[2].querySelector(".j-key-code").textContent);
  assert.strictEqual(line3, '"b"');
  await page.click(".jp-line[data-line='2'] .jp-fold-btn");
  const folded = await page.$eval(".jp-line[data-line='2'] .jp-code", (e) => e.textContent);
  assert.strictEqual(folded, '  "b": {… 4 lines},');
  const next = await page.$$eval(".jp-line", (l) => l[3].dataset.line);
  assert.strictEqual(next, "8");
  await page.evaluate(() => setFilter("TRUE"));
  const found = await page.$$eval(".jp-line", (l) => l.map((e) => e.dataset.line));
  assert.deepStrictEqual(found, ["8"]);
  assert.strictEqual(await page.$$eval(".jp-fold-btn:not(.hidden)", (b) => b.length), 0);
});

test("pretty text made by the page keeps number texts", async () => {
  const r = await page.evaluate(() => getPrettyText({ is_json: true, body_raw: '{"a":12345678901234567890,"b":[],"c":{"d":1.0}}', body_pretty: "" }));
  assert.strictEqual(r, '{\n  "a": 12345678901234567890,\n  "b": [],\n  "c": {\n    "d": 1.0\n  }\n}');
});

test("bodies nested deeper than the script stack stay usable", async () => {
  const depth = 20000;
  const body = "[".repeat(depth) + "12345678901234567890" + "]".repeat(depth);
  await page.evaluate((b) => mountView("tree", b), body);
  await page.evaluate(() => { window.__calls.clipboard.length = 0; });
  await page.click("#btnExpandAll");
  assert.match(await page.$eval(".view-notice", (e) => e.textContent), /deeper than 1,000 levels stay collapsed/);
  await page.click("#btnCopyNodeVal");
  await page.waitForTimeout(50);
  assert.strictEqual(await page.evaluate(() => window.__calls.clipboard.at(-1)), body);
  await page.evaluate(() => setFilter("1234"));
  await page.waitForTimeout(250);
  assert.ok((await page.$$eval(".jt-row", (r) => r.length)) > 0);
  await page.evaluate((b) => mountView("pretty-json", b), body);
  assert.strictEqual(await page.$$eval(".jp-line", (l) => l.length), 1); // shown as it came
  await page.evaluate((b) => mountView("table", b), body);
  await page.click("#btnCopyCsv");
  await page.waitForTimeout(50);
  assert.strictEqual(await page.evaluate(() => window.__calls.toasts.at(-1).message),
    "Copy failed: the table holds values nested too deeply for CSV");
});

test("pretty text keeps every number that a double would print differently", async () => {
  const numbers = ["12345678.12345678", "1.50", "1e5", "-0", "0.0000001", "9007199254740993", "100", "0.25", "-3"];
  const raw = "[" + numbers.join(",") + ',"x"]';
  const text = await page.evaluate((b) => getPrettyText({ is_json: true, body_raw: b, body_pretty: "" }), raw);
  assert.strictEqual(text, "[\n" + numbers.map((n) => "  " + n + ",").join("\n") + '\n  "x"\n]');
  for (const n of numbers) {
    const alone = await page.evaluate((b) => getPrettyText({ is_json: true, body_raw: b, body_pretty: "" }), "[" + n + "]");
    assert.strictEqual(alone, "[\n  " + n + "\n]", n);
  }
});

"use strict";
const test = require("node:test");
const assert = require("node:assert");
const Papa = require("papaparse");
const { useMountPage } = require("../lib/views-page.js");

const page = useMountPage();

const parseCsv = (text) => Papa.parse(text, { header: false }).data;
const lastClipboard = () => page.evaluate(() => window.__calls.clipboard.at(-1));
const cellTexts = () => page.$$eval(".jtbl tbody tr:not(.jtbl-spacer)", (rows) =>
  rows.map((r) => [...r.cells].map((c) => c.textContent)));

test("sources, envelope pills and the Open Table chip", async () => {
  const r = await page.evaluate(() => ({
    sources: discoverTableSources({ data: [{ a: 1 }], total: 3, page: 1, "x.y": { list: [1] }, empty: [] })
      .map((s) => [s.path, s.label]),
    rootArr: discoverTableSources([1, 2]).map((s) => [s.path, s.label]),
    none: discoverTableSources([]).length,
    pills: collectEnvelopePrimitives({ a: 1, b: "s", c: null, d: { e: true, f: [1] }, g: [1], h: 2, i: 3, j: 4 }),
  }));
  assert.deepStrictEqual(r.sources, [["$.data", "data (1)"], ['$["x.y"].list', "x.y.list (1)"], ["$", "root"]]);
  assert.deepStrictEqual(r.rootArr, [["$", "root (2)"]]);
  assert.strictEqual(r.none, 0);
  assert.deepStrictEqual(r.pills.map((p) => p.name), ["a", "b", "c", "d.e", "h", "i"]);

  const body = JSON.stringify({ data: [{ id: 1 }, { id: 2 }], total: 2, page: 1 });
  await page.evaluate((b) => mountView("table", b), body);
  assert.deepStrictEqual(await page.$$eval(".jtbl-src-btn", (b) => b.map((e) => e.textContent)), ["data (2)", "root"]);
  assert.deepStrictEqual(await page.$$eval(".jtbl-pill", (p) => p.map((e) => e.textContent)), ["total: 2", "page: 1"]);
  await page.click(".jtbl-src-btn:has-text('root')");
  assert.strictEqual(await page.$$eval(".jtbl-pill", (p) => p.length), 0);
  assert.strictEqual(await page.$eval(".jtbl-open", (e) => e.textContent), "Open Table [2 rows] →");
  await page.click(".jtbl-open");
  assert.strictEqual(await page.evaluate(() => window.__tab.tableSourcePath), "$.data");
});

test("object table: union columns, sorting, expression with limit, match count and CSV of shown rows", async () => {
  const items = [
    { id: 1, count: 5, "a.b": "z" },
    { id: 2, count: 50, extra: true },
    { id: 3, count: 7, "a.b": "a" },
    { id: 4, "a.b": null },
  ];
  await page.evaluate((b) => mountView("table", b, { filter: "sort -count limit 2" }), JSON.stringify(items));
  assert.deepStrictEqual(await page.$$eval(".jtbl thead th", (t) => t.map((e) => e.textContent)),
    ["#", "id", "count ↓", "a.b", "extra"]);
  assert.deepStrictEqual(await cellTexts(), [["1", "2", "50", "—", "true"], ["2", "3", "7", "a", "—"]]);
  assert.strictEqual(await page.$eval("#jtblMatchCount", (e) => e.textContent), "2 / 4 rows");
  await page.click("#btnCopyCsv");
  assert.deepStrictEqual(parseCsv(await lastClipboard()), [["id", "count", "extra", "a.b"], ["2", "50", "true", ""], ["3", "7", "", "a"]]);
  // a header click takes over the sort; the limit stays
  await page.click(".jtbl thead th:has-text('a.b')");
  await page.click(".jtbl thead th:has-text('a.b')");
  assert.deepStrictEqual((await cellTexts()).map((r) => r[0]), ["0", "2"]);
  // the cell path of a key holding "." uses the bracket form
  await page.click(".jtbl tbody tr >> nth=0 >> td >> nth=3");
  assert.strictEqual(await page.$eval("#jtblPreviewText", (e) => e.textContent), '$[0]["a.b"] = z');
  await page.evaluate(() => setFilter("nothing-here"));
  assert.strictEqual(await page.$eval(".jtbl-none", (e) => e.textContent), "No matching rows");
  assert.strictEqual(await page.$eval("#jtblMatchCount", (e) => e.textContent), "0 / 4 rows");
});

test("CSV round trip through an independent parser", async () => {
  const tricky = 'say "hi", then\nleave\r\nnow';
  const items = [
    { name: tricky, nested: { k: [1, "x,y"] }, n: 12345678901234567890, f: 1.50, none: null },
    { name: "plain", list: [], big: -9007199254740993 },
  ];
  const body = '[{"name":' + JSON.stringify(tricky) + ',"nested":{"k":[1,"x,y"]},"n":12345678901234567890,"f":1.50,"none":null},' +
    '{"name":"plain","list":[],"big":-9007199254740993}]';
  assert.deepStrictEqual(JSON.parse(body), items);
  await page.evaluate((b) => mountView("table", b), body);
  await page.click("#btnCopyCsv");
  const rows = parseCsv(await lastClipboard());
  assert.deepStrictEqual(rows, [
    ["name", "nested", "n", "f", "none", "list", "big"],
    [tricky, '{"k":[1,"x,y"]}', "12345678901234567890", "1.50", "", "", ""],
    ["plain", "", "", "", "", "[]", "-9007199254740993"],
  ]);
  assert.strictEqual(await page.evaluate(() => window.__calls.toasts.at(-1).message), "Copied table as CSV");
});

test("CSV of scalars, objects and roots", async () => {
  const r = await page.evaluate(() => ({
    scalars: convertJsonSourceToCsv(["a,b", 'q"', 3, null, true]),
    object: convertJsonSourceToCsv({ "k,1": "v\n2", n: { x: 1 } }),
    scalar: convertJsonSourceToCsv("x,y"),
    empty: convertJsonSourceToCsv([]),
  }));
  assert.deepStrictEqual(parseCsv(r.scalars), [["value"], ["a,b"], ['q"'], ["3"], [""], ["true"]]);
  assert.deepStrictEqual(parseCsv(r.object), [["key", "value"], ["k,1", "v\n2"], ["n", '{"x":1}']]);
  assert.strictEqual(r.scalar, '"x,y"');
  assert.strictEqual(r.empty, "");
  // the scalar table copies its whole source with exact numbers
  await page.evaluate((b) => mountView("table", b), "[1, 12345678901234567890, \"s\"]");
  await page.click("#btnCopyCsv");
  assert.deepStrictEqual(parseCsv(await lastClipboard()), [["value"], ["1"], ["12345678901234567890"], ["s"]]);
});

test("long tables are windowed and reach their last row", async () => {
  const body = JSON.stringify(Array.from({ length: 1000 }, (_, i) => ({ id: i, v: "r" + i })));
  await page.evaluate((b) => mountView("table", b), body);
  const count = () => page.$$eval(".jtbl tbody tr:not(.jtbl-spacer)", (r) => r.length);
  const viewH = await page.$eval(".jtbl-scroll", (e) => e.clientHeight);
  assert.ok((await count()) <= Math.ceil(viewH / 29) + 14 + 1);
  await page.$eval(".jtbl-scroll", (e) => { e.scrollTop = e.scrollHeight; });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const rows = await cellTexts();
  assert.ok(rows.length <= Math.ceil(viewH / 29) + 2 * 14 + 1);
  assert.deepStrictEqual(rows.at(-1), ["999", "999", "r999"]);
  await page.click(".jtbl tbody tr:has-text('r999') >> td >> nth=2");
  await page.click("#btnBindTableVar");
  assert.deepStrictEqual(await page.evaluate(() => window.__calls.binds.at(-1)), { path: "$[999].v", value: "r999" });
});

test("a wide table scrolls instead of squeezing long text cells below their wrap width", async () => {
  const long = "A fairly long description text that goes on and on to test the wrap width ";
  const items = Array.from({ length: 3 }, (_, i) => ({ id: i, email: "someone" + i + "@example.com".repeat(4), text: long + i }));
  await page.evaluate((b) => mountView("table", b), JSON.stringify(items));
  const r = await page.evaluate(() => {
    const scroll = document.querySelector(".jtbl").parentElement;
    scroll.style.width = "420px";
    const cell = document.querySelector(".jtbl td.wrap-cell");
    return { w: cell.getBoundingClientRect().width, overflow: scroll.scrollWidth > scroll.clientWidth };
  });
  assert.ok(r.overflow, "the table should scroll sideways");
  assert.ok(r.w >= 300 && r.w <= 321, "wrap cell width " + r.w);
});

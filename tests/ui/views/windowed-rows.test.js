"use strict";
// Rows of the tree and the code viewer are refilled in place while scrolling; whatever path
// led to a window, it must show exactly what a fresh mount shows at the same scroll position.
const test = require("node:test");
const assert = require("node:assert");
const { useMountPage } = require("../lib/views-page.js");

const page = useMountPage();

// Snapshot of the painted rows: order, position, classes, attributes and markup.
const SNAPSHOT = `window.snapRows = (sel) => [...document.querySelectorAll(sel)].map((r) =>
  [r.className, r.style.top, r.dataset.i, r.dataset.line, r.innerHTML].join("|"));
window.scrollBoxTo = (sel, top) => new Promise((resolve) => {
  document.querySelector(sel).scrollTop = top;
  requestAnimationFrame(() => requestAnimationFrame(resolve));
});`;

async function withHelpers() {
  if (!(await page.evaluate(() => typeof window.snapRows === "function"))) await page.addScriptTag({ content: SNAPSHOT });
}

// Mounts `kind` afresh at `top` and returns its rows.
async function freshRows(kind, body, opts, vp, sel, top) {
  await page.evaluate(([k, b, o]) => mountView(k, b, o), [kind, body, opts]);
  await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, top]);
  return page.evaluate((s) => snapRows(s), sel);
}

const treeBody = JSON.stringify({
  list: Array.from({ length: 3000 }, (_, i) => (i % 7 === 0
    ? { id: i, name: "n" + i, long: "x".repeat(i % 2 ? 150 : 20), tags: [i, null, true] }
    : i % 7 === 1 ? [i, "s" + i] : i % 7 === 2 ? null : "item " + i)),
  meta: { total: 3000 },
});

test("tree rows refilled by scrolling, toggles and filters match a fresh mount", async () => {
  await withHelpers();
  const vp = ".jt-viewport";
  await page.evaluate((b) => mountView("tree", b), treeBody);
  // Small steps (rows move between ends), jumps (rows refilled where they are), and back.
  for (const top of [24, 100, 1000, 1013, 40000, 39000, 38990, 0, 72000, 480]) {
    await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, top]);
  }
  const before = await page.evaluate(() => snapRows(".jt-row"));
  assert.ok(before.length > 20);
  const ids = await page.$$eval(".jt-row", (rows) => rows.map((r) => Number(r.dataset.i)));
  assert.deepStrictEqual(ids, ids.map((_, j) => ids[0] + j), "rows stay in index order");
  assert.deepStrictEqual(before, await freshRows("tree", treeBody, {}, vp, ".jt-row", 480));

  // The rows kept by a one-row scroll are the same elements; none is created for it.
  await page.evaluate(() => {
    window.__kept = [...document.querySelectorAll(".jt-row")].slice(1);
  });
  await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, 504]);
  const reuse = await page.evaluate(() => {
    const now = [...document.querySelectorAll(".jt-row")];
    return window.__kept.every((el, j) => now[j] === el);
  });
  assert.ok(reuse, "rows that stay in the window are not rebuilt");

  // Toggle a row (the click redraws), search and clear: rows switch between marks and text.
  await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, 0]);
  await page.click(".jt-row[data-i='2'] .jt-caret");
  await page.evaluate(() => setFilter("item 1"));
  await page.waitForTimeout(200);
  await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, 240]);
  const searched = await page.evaluate(() => snapRows(".jt-row"));
  assert.ok(searched.some((r) => r.includes('<mark class="j-hl">')));
  await page.evaluate(() => setFilter(""));
  await page.click(".jt-row[data-i='2'] .jt-caret");
  await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, 480]);
  assert.deepStrictEqual(await page.evaluate(() => snapRows(".jt-row")), before, "marks give way to plain text");
  // (the caret clicks selected $.list[0]; a fresh mount selects the root)
  const unselected = (rows) => rows.map((r) => r.replace(" selected|", "|"));
  assert.deepStrictEqual(unselected(searched),
    unselected(await freshRows("tree", treeBody, { filter: "item 1" }, vp, ".jt-row", 240)));
});

test("the selection class follows the rows it belongs to", async () => {
  await withHelpers();
  await page.evaluate((b) => mountView("tree", b), treeBody);
  await page.click(".jt-row[data-i='3']"); // a scalar item: selected without a redraw
  assert.strictEqual(await page.$eval("#activeJsonPath", (e) => e.textContent), "$.list[0].id");
  await page.evaluate(() => scrollBoxTo(".jt-viewport", 30000));
  await page.evaluate(() => scrollBoxTo(".jt-viewport", 0));
  const selected = await page.$$eval(".jt-row.selected", (rows) => rows.map((r) => r.dataset.i));
  assert.deepStrictEqual(selected, ["3"]);
});

test("code lines refilled by scrolling, folds and search match a fresh mount", async () => {
  await withHelpers();
  const vp = ".json-scroll-viewport";
  const body = JSON.stringify(Array.from({ length: 2000 }, (_, i) => ({ id: i, v: { s: "Text " + i, a: [i] } })));
  await page.evaluate((b) => mountView("pretty-json", b), body);
  for (const top of [20, 700, 710, 90000, 89990, 0]) await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, top]);
  await page.click(".jp-line[data-line='3'] .jp-fold-btn");
  await page.click(".jp-line[data-line='3'] .jp-fold-btn");
  const lines = await page.evaluate(() => snapRows(".jp-line"));
  assert.deepStrictEqual(lines, await freshRows("pretty-json", body, {}, vp, ".jp-line", 0));

  await page.evaluate(() => setFilter("TEXT 1"));
  await page.waitForTimeout(200);
  await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, 400]);
  const found = await page.evaluate(() => snapRows(".jp-line"));
  assert.deepStrictEqual(found, await freshRows("pretty-json", body, { filter: "TEXT 1" }, vp, ".jp-line", 400));

  const raw = Array.from({ length: 500 }, (_, i) => (i % 3 ? "line " + i : "y".repeat(900 + i))).join("\n");
  await page.evaluate((b) => mountView("raw", b, { isJson: false }), raw);
  for (const top of [20, 300, 9000, 0, 5000]) await page.evaluate(([v, t]) => scrollBoxTo(v, t), [vp, top]);
  const rawLines = await page.evaluate(() => snapRows(".jp-line"));
  assert.deepStrictEqual(rawLines, await freshRows("raw", raw, { isJson: false }, vp, ".jp-line", 5000));
});

test("line models: line numbers, pieces, brackets and search by piece", async () => {
  const r = await page.evaluate(() => {
    const m = tarmelDebug.codeLines.buildPrettyModel('{\r\n  "a": [\n    1\n  ],\n  "b": { "x": ]\n\n  }\n}');
    const lines = Array.from({ length: m.lineCount }, (_, i) => m.line(i));
    const blocks = lines.map((_, i) => m.block(i));
    const c = tarmelDebug.codeLines.buildChunkModel("ab\n" + "x".repeat(9) + "Q".repeat(831) + "\n\nend");
    const pieces = Array.from({ length: c.count }, (_, i) => [c.lineNos[i], c.chunk(i).length]);
    const find = (model, needle) => tarmelDebug.codeLines.findPieces(model, model.count,
      (i) => model.starts[i], (i) => model.ends[i], needle);
    return {
      lines, blocks, pieces,
      qq: find(c, "qq"),
      across: find(c, "xq"),
      cut: find(c, "q".repeat(430)), // longer than a piece: never found
      joined: find(c, "b\nx"), // a line feed is never inside a piece
      end: find(c, "end"),
      // A capital sigma cut from the next letter lowers to a final sigma in its own piece.
      sigma: find(tarmelDebug.codeLines.buildChunkModel("α".repeat(419) + "Σα"), "ς"),
      dotted: find(tarmelDebug.codeLines.buildChunkModel("İx\nix\nI"), "ix"),
    };
  });
  assert.deepStrictEqual(r.lines, ['{\r', '  "a": [', "    1", "  ],", '  "b": { "x": ]', "", "  }", "}"]);
  assert.deepStrictEqual(r.blocks[0], { closeIdx: 6, openCh: "{", closeCh: "}", comma: false, countLines: 5 });
  assert.deepStrictEqual(r.blocks[1], { closeIdx: 3, openCh: "[", closeCh: "]", comma: true, countLines: 1 });
  assert.strictEqual(r.blocks[4], null, "a line ending in ] opens nothing; the first } closes the root, the last one is ignored");
  assert.deepStrictEqual(r.pieces, [[1, 2], [2, 420], [0, 420], [3, 0], [4, 3]]);
  assert.deepStrictEqual(r.qq, [1, 2]);
  assert.deepStrictEqual(r.across, [1]);
  assert.deepStrictEqual(r.cut, []);
  assert.deepStrictEqual(r.joined, []);
  assert.deepStrictEqual(r.end, [4]);
  assert.deepStrictEqual(r.sigma, [0]);
  assert.deepStrictEqual(r.dotted, [1], "each piece is lower-cased on its own when the whole text changes length");
});

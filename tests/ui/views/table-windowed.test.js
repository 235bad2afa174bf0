"use strict";
// Rows of a long table are refilled in place while scrolling; whatever path led to a window,
// the table must show exactly what a fresh mount shows at the same scroll position.
const test = require("node:test");
const assert = require("node:assert");
const { useMountPage } = require("../lib/views-page.js");

const page = useMountPage();

const SNAPSHOT = `window.snapTable = () => [...document.querySelectorAll(".jtbl tbody tr")].map((r) => r.outerHTML);
window.scrollGridTo = (top) => new Promise((resolve) => {
  document.querySelector(".jtbl-scroll").scrollTop = top;
  requestAnimationFrame(() => requestAnimationFrame(resolve));
});`;

async function withHelpers() {
  if (!(await page.evaluate(() => typeof window.snapTable === "function"))) await page.addScriptTag({ content: SNAPSHOT });
}

const scrollTo = (top) => page.evaluate((t) => scrollGridTo(t), top);

// Mounts the table afresh (then runs `then`, e.g. a header click) and returns its rows at `top`.
async function freshRows(body, opts, top, then) {
  await page.evaluate(([b, o]) => mountView("table", b, o), [body, opts]);
  if (then) await then();
  await scrollTo(top);
  return page.evaluate(() => snapTable());
}

// Every kind of cell: missing keys, null, booleans, numbers, short, long and blank-holding
// strings, empty and non-empty containers; some values repeat between rows.
const objectBody = JSON.stringify(Array.from({ length: 1500 }, (_, i) => {
  const item = { id: i, name: i % 4 ? "user " + i : "a long name with blanks that would wrap if it could " + i };
  if (i % 3) item.active = i % 2 === 0;
  item.score = i % 5 ? (i * 7919) % 1000 / 10 : null;
  item.tags = i % 6 ? ["t" + (i % 5), i] : [];
  item.meta = i % 7 ? { city: "City " + (i % 9), "a.b": '<b>"q"</b>' } : {};
  if (i % 11 === 0) item.note = "x".repeat(1200);
  return item;
}));

test("object table rows refilled by scrolling, searching and sorting match a fresh mount", async () => {
  await withHelpers();
  await page.evaluate((b) => mountView("table", b), objectBody);
  // Small steps (rows move between ends), jumps (rows refilled where they are), and back.
  for (const top of [29, 100, 1000, 1029, 30000, 29000, 28990, 0, 43000, 580]) await scrollTo(top);
  const rows = await page.evaluate(() => snapTable());
  assert.ok(rows.length > 30 && rows.length < 70, rows.length + " rows drawn");
  assert.deepStrictEqual(rows, await freshRows(objectBody, {}, 580));
  const shown = await page.$$eval(".jtbl tbody tr[data-r]", (trs) => trs.map((r) => Number(r.dataset.r)));
  assert.deepStrictEqual(shown, shown.map((_, j) => shown[0] + j), "rows stay in order");
  assert.strictEqual(shown[0], 20 - 14);

  // The rows kept by a one-row scroll are the same elements; none is created for it.
  await page.evaluate(() => { window.__kept = [...document.querySelectorAll(".jtbl tbody tr[data-r]")].slice(1); });
  await scrollTo(609);
  assert.ok(await page.evaluate(() => {
    const now = [...document.querySelectorAll(".jtbl tbody tr[data-r]")];
    return window.__kept.every((el, j) => now[j] === el);
  }), "rows that stay in the window are not rebuilt");

  // A search marks the rows it keeps; clearing it gives plain text again.
  await page.evaluate(() => setFilter("User 1"));
  await page.waitForFunction(() => document.getElementById("jtblMatchCount").textContent !== "");
  for (const top of [300, 5000, 320]) await scrollTo(top);
  const searched = await page.evaluate(() => snapTable());
  assert.ok(searched.some((r) => r.includes('<mark class="j-hl">')));
  assert.deepStrictEqual(searched, await freshRows(objectBody, { filter: "User 1" }, 320));
  await page.evaluate(() => setFilter(""));
  await page.waitForFunction(() => document.getElementById("jtblMatchCount").textContent === "");
  await scrollTo(580);
  assert.deepStrictEqual(await page.evaluate(() => snapTable()), rows, "marks give way to plain text");

  // A header sort redraws the grid; the new rows scroll as a fresh sorted mount does.
  const sortByScore = () => page.click(".jtbl thead th:has-text('score')");
  await sortByScore();
  for (const top of [12000, 400, 29]) await scrollTo(top);
  assert.deepStrictEqual(await page.evaluate(() => snapTable()), await freshRows(objectBody, {}, 29, sortByScore));
});

test("cells of refilled rows select, inspect and bind their own values", async () => {
  await page.evaluate((b) => mountView("table", b), objectBody);
  await scrollTo(29 * 700);
  await scrollTo(29 * 1000);
  await page.click(".jtbl tbody tr[data-r='1003'] td[data-c='1']");
  assert.strictEqual(await page.$eval("#jtblPreviewText", (e) => e.textContent), "$[1003].name = user 1003");
  // A chip selects its compact JSON; long tables show no block under it.
  await page.click(".jtbl tbody tr[data-r='1004'] .jtbl-chip >> nth=1");
  assert.strictEqual(await page.$eval("#jtblPreviewText", (e) => e.textContent),
    '$[1004].meta = {"city":"City 5","a.b":"<b>\\"q\\"</b>"}');
  assert.strictEqual(await page.$$eval(".jtbl-chip-json", (e) => e.length), 0);
  assert.strictEqual(await page.$eval(".jtbl tbody tr[data-r='1004'] .jtbl-chip >> nth=1", (e) => e.title),
    '{\n  "city": "City 5",\n  "a.b": "<b>\\"q\\"</b>"\n}');
  await page.click("#btnBindTableVar");
  assert.deepStrictEqual(await page.evaluate(() => window.__calls.binds.at(-1)),
    { path: "$[1004].meta", value: '{"city":"City 5","a.b":"<b>\\"q\\"</b>"}' });
});

test("scalar table rows refilled by scrolling match a fresh mount; long ones do not wrap, short ones do", async () => {
  await withHelpers();
  const items = (n) => JSON.stringify(Array.from({ length: n }, (_, i) =>
    [i, "s" + i, null, true, "words ".repeat(12) + i, [i], {}, 12.5][i % 8]));
  const body = items(900);
  await page.evaluate((b) => mountView("table", b), body);
  for (const top of [58, 7000, 6990, 0, 400]) await scrollTo(top);
  const rows = await page.evaluate(() => snapTable());
  assert.ok(rows.some((r) => r.includes("<td data-c=\"0\"><span")));
  assert.ok(!rows.some((r) => r.includes("wrap-cell")), "a windowed row keeps the row height");
  assert.deepStrictEqual(rows, await freshRows(body, {}, 400));
  // Every row is where the window puts it: row i's top is i row heights down.
  const tops = await page.evaluate(() => [...document.querySelectorAll(".jtbl tbody tr[data-r]")].map((tr) =>
    [Number(tr.dataset.r), tr.getBoundingClientRect().top - document.querySelector(".jtbl tbody tr[data-r]").getBoundingClientRect().top]));
  for (const [r, top] of tops) assert.strictEqual(Math.round(top), (r - tops[0][0]) * 29, "row " + r);
  await page.evaluate((b) => mountView("table", b), items(100));
  assert.ok((await page.evaluate(() => snapTable())).some((r) => r.includes('class="wrap-cell"')));
});

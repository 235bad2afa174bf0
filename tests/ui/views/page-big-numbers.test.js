"use strict";
// The whole page on a stand-in back end: a response holding integers beyond 2^53 is copied,
// bound and exported as CSV with every digit.
const test = require("node:test");
const assert = require("node:assert");
const { openPage, waitFor } = require("../lib/harness.js");

const BODY = '{"items":[{"id":12345678901234567890,"name":"a, \\"b\\""},{"id":-9007199254740993,"name":"c"}],"total":2}';

let s;
test.before(async () => {
  s = await openPage({
    "/rpc/send": () => ({
      ok: true,
      response: {
        status: 200, status_text: "OK", final_url: "http://127.0.0.1/x", duration_ms: 3, size_bytes: BODY.length,
        human_size: BODY.length + " B", content_type: "application/json", headers: [["content-type", "application/json"]],
        body_raw: BODY, body_pretty: "", is_json: true, timing: {}, timestamp: "2026-12-14T10:00:00+00:00",
      },
      history: [], extracted_vars: [], refreshed_via: null,
    }),
    "/rpc/clipboard/write": () => ({ ok: true }),
    "/rpc/env/upsert-var": () => ({ ok: true }),
    "/rpc/preview": () => ({ unresolved: [] }),
    "/rpc/workspace/save": () => ({ ok: true }),
  });
});
test.after(async () => {
  const errors = s.browser.errors;
  await s.close();
  assert.deepStrictEqual(errors, []);
});

const clipboard = () => s.backend.callsTo("/rpc/clipboard/write").map((c) => c.body.text);

test("copy, bind and CSV keep integers beyond 2^53 exact", async () => {
  const { page } = s;
  await page.fill("#urlInput", "http://127.0.0.1:9/x");
  await page.click("#btnSend");
  await page.waitForSelector(".jt-row");
  await page.click(".jt-row:has-text('id:') >> nth=0");
  await page.click("#btnCopyNodeVal");
  await page.click("#btnBindTreeVar");
  await page.click("#bvConfirm");
  await waitFor(() => s.backend.callsTo("/rpc/env/upsert-var").length === 1, 3000, "bind");
  assert.strictEqual(s.backend.callsTo("/rpc/env/upsert-var")[0].body.value, "12345678901234567890");

  await page.click(".seg-opt:has-text('Table')");
  await page.click("#btnCopyCsv");
  await page.click(".seg-opt:has-text('Pretty')");
  await page.click(".subbar .ctrl-btn:has-text('Copy')");
  await waitFor(() => clipboard().length === 3, 3000, "three copies");
  const [value, csv, pretty] = clipboard();
  assert.strictEqual(value, "12345678901234567890");
  assert.strictEqual(csv, 'id,name\n12345678901234567890,"a, ""b"""\n-9007199254740993,c');
  assert.ok(pretty.includes('"id": 12345678901234567890') && pretty.includes('"id": -9007199254740993'));
});

// One answer holding numbers a double cannot print back as sent. Every view shows each
// number's own text; sorting and expression comparisons use the value.
const N = [
  ["big", "12345678901234567890"],
  ["odd", "9007199254740993"],
  ["neg", "-98765432109876543210"],
  ["long", "1234567890123456789012345678901"],
  ["frac", "1.000000000000000000001"],
  ["huge", "1e400"],
  ["negzero", "-0.0"],
  ["exp", "1E+2"],
];
const EXACT = '{"items":[' + N.map(([k, n]) => '{"k":"' + k + '","n":' + n + "}").join(",") +
  '],"total": 12345678901234567890}';
const BY_VALUE = ["neg", "negzero", "frac", "exp", "odd", "big", "long", "huge"].map((k) => N.find((e) => e[0] === k)[1]);

test("every view shows each number as the server sent it; sort and comparisons use its value", async () => {
  const { page } = s;
  // The back end's own indented copy writes numbers from its reading of them; the page must not show it.
  s.backend.routes["/rpc/send"] = () => ({
    ok: true,
    response: {
      status: 200, status_text: "OK", final_url: "http://127.0.0.1/n", duration_ms: 3, size_bytes: EXACT.length,
      human_size: EXACT.length + " B", content_type: "application/json", headers: [["content-type", "application/json"]],
      body_raw: EXACT, body_pretty: EXACT.replace("-98765432109876543210", "-9.876543210987654e19"), is_json: true,
      timing: {}, timestamp: "2026-12-14T10:00:00+00:00",
    },
    history: [], extracted_vars: [], refreshed_via: null,
  });
  await page.fill("#urlInput", "http://127.0.0.1:9/n");
  await page.click("#btnSend");
  await page.waitForFunction(() => activeTab().response && activeTab().response.final_url.endsWith("/n"));
  const mode = async (label) => {
    await page.fill("#respFilter", "");
    await page.click(".seg-opt:has-text('" + label + "')");
  };
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const filter = async (text) => {
    await page.fill("#respFilter", text);
    await page.waitForFunction(() => true);
  };

  // Raw is the body itself: the reference for every other view.
  await mode("Raw");
  assert.strictEqual((await texts(".jp-code")).join("\n"), EXACT);

  // Tree: values, a collapsed item's summary, and search by the real digits.
  await mode("Tree");
  assert.deepStrictEqual(await texts(".jt-row .j-num"), N.map((e) => e[1]).concat(["12345678901234567890"]));
  await page.click(".jt-row:has-text('0:')");
  assert.match(await page.textContent(".jt-row:has-text('0:') .jt-summary"), /n: 12345678901234567890 }/);
  await filter("9007199254740993");
  await waitFor(async () => (await texts(".jt-row mark")).length === 1, 3000, "one tree match");
  assert.deepStrictEqual(await texts(".jt-row .j-num"), ["9007199254740993"]);
  await filter("9007199254740992");
  await waitFor(async () => /No matching keys or values/.test(await page.textContent(".jt-spacer")), 3000, "no match for the rounded digits");
  // Text operators read the sent digits (the double would print ...9920 and ...567000).
  await filter('n ends "0993"');
  await waitFor(async () => (await texts(".jt-row .jt-idx")).join() === "1", 3000, "tree text operator");
  await filter("sort -n limit 3");
  await waitFor(async () => (await texts(".jt-row .jt-idx")).length === 3, 3000, "sorted tree");
  // The first item kept is open, the others show their summaries.
  assert.deepStrictEqual(await texts(".jt-row .jt-idx"), ["5", "3", "0"]);
  assert.deepStrictEqual((await texts(".jt-row .j-num"))[0], "1e400");
  assert.deepStrictEqual((await texts(".jt-row .jt-summary")).map((t) => t.replace(/.*n: /, "")), [N[3][1] + " }", N[0][1] + " }"]);

  // Table: cells, both header sorts, search and an expression on the values.
  await mode("Table");
  const column = () => page.$$eval(".jtbl tbody tr", (rows) => rows.map((r) => r.querySelector(".j-num").textContent));
  assert.deepStrictEqual(await column(), N.map((e) => e[1]));
  await page.click(".jtbl th:has-text('n')");
  assert.deepStrictEqual(await column(), BY_VALUE);
  await page.click(".jtbl th:has-text('n')");
  assert.deepStrictEqual(await column(), BY_VALUE.slice().reverse());
  await filter("1e400");
  await waitFor(async () => (await page.textContent("#jtblMatchCount")) === "1 / 8 rows", 3000, "table search");
  assert.deepStrictEqual(await column(), ["1e400"]);
  await filter("n > 1E+20 || n < -0.5");
  await waitFor(async () => (await page.textContent("#jtblMatchCount")) === "3 / 8 rows", 3000, "table expression");
  // (still sorted by the header, largest first)
  assert.deepStrictEqual(await column(), [N[5][1], N[3][1], N[2][1]]);
  await page.click(".jtbl tbody tr >> nth=2 >> .j-num");
  assert.strictEqual(await page.textContent("#jtblPreviewText"), "$.items[2].n = -98765432109876543210");
  await filter('n contains "4567890123456789"');
  await waitFor(async () => (await page.textContent("#jtblMatchCount")) === "2 / 8 rows", 3000, "table text operator");
  assert.deepStrictEqual(await column(), [N[3][1], N[0][1]]);
  await page.fill("#respFilter", "");
  await page.click(".jtbl-src-btn:has-text('root')");
  assert.match(await page.textContent(".jtbl"), /total12345678901234567890/);

  // Graph: every card value, and a search outlining the one card that holds the digits.
  await mode("Graph");
  const cardNums = (await texts(".jg-card .j-num")).sort();
  assert.deepStrictEqual(cardNums, N.map((e) => e[1]).concat(["12345678901234567890"]).sort());
  await filter("98765432109876543210");
  await waitFor(async () => (await page.$$(".jg-card.matched")).length === 1, 3000, "one graph match");
  assert.match(await page.textContent(".jg-card.matched"), /-98765432109876543210/);

  // Pretty: the body re-indented, never re-encoded.
  await mode("Pretty");
  const pretty = (await texts(".jp-code")).join("\n");
  assert.strictEqual(pretty.replace(/\s/g, ""), EXACT.replace(/\s/g, ""));
  for (const [, n] of N) assert.ok(pretty.includes('"n": ' + n), n);
  await filter("1.000000000000000000001");
  await waitFor(async () => (await texts(".jp-code")).length === 1, 3000, "pretty search");
  assert.match((await texts(".jp-code"))[0], /"n": 1\.000000000000000000001/);
});

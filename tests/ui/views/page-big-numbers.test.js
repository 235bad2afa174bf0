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

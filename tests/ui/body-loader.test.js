// Reading a body kept apart when its pieces are already waiting in the stream (each read then
// resolves at once): a piece is decoded a megabyte at a time, since every decoded text is a
// browser-made string whose release holds the page at a later garbage collection, and the
// work is still done in slices that give the page its turns.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const { withPage } = require("./lib/harness");

it("a body of megabyte pieces is decoded a piece at a time and built in slices, the page answering meanwhile", async () => {
  await withPage({}, async (s, page) => {
    const got = await page.evaluate(async () => {
      const text = JSON.stringify(Array.from({ length: 150000 }, (_, i) => ({ id: i, name: "item " + i, tags: ["a", "b"] })));
      const bytes = new TextEncoder().encode(text);
      const PIECE = 1 << 20;
      // The page's turns: a timer that sets itself again.
      let turns = 0;
      let ticking = true;
      const tick = () => { if (ticking) { turns += 1; setTimeout(tick, 0); } };
      setTimeout(tick, 0);
      // Every piece is in the stream before the first read.
      const body = new ReadableStream({
        start(controller) {
          for (let at = 0; at < bytes.length; at += PIECE) controller.enqueue(bytes.slice(at, at + PIECE));
          controller.close();
        },
      });
      const realFetch = window.fetch;
      window.fetch = (route, init) => (route === "/rpc/response-body" ? Promise.resolve(new Response(body)) : realFetch(route, init));
      const realDecode = TextDecoder.prototype.decode;
      let decoded = 0;
      TextDecoder.prototype.decode = function (...args) { decoded += 1; return realDecode.apply(this, args); };
      const resp = { status: 200, is_json: true, body_raw: "", size_bytes: bytes.length, headers: [] };
      const tab = activeTab();
      tab.response = resp;
      const before = turns;
      try {
        await loadResponseBody(tab, resp, "ref-1");
      } finally {
        ticking = false;
        window.fetch = realFetch;
        TextDecoder.prototype.decode = realDecode;
      }
      return { same: activeTab().response.body_raw === text, pieces: Math.ceil(bytes.length / PIECE), decoded, turns: turns - before };
    });
    assert.equal(got.same, true);
    assert.ok(got.pieces >= 5, JSON.stringify(got));
    // One decode per piece, and one to end the text.
    assert.equal(got.decoded, got.pieces + 1, JSON.stringify(got));
    // Building several megabytes takes tens of milliseconds: the page had turns meanwhile.
    assert.ok(got.turns >= 3, JSON.stringify(got));
  });
});

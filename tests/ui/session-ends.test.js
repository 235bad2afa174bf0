// Who ends a stream session, against the real back end and real local peers: Connect then
// Disconnect in one task (the stop may reach the back end before its start), Connect then
// close the tab, Connect then an import that takes the only tab. Every round leaves no
// session connected at the back end and no connection at the peers, and a tab that is gone
// is not polled any more.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { openOn, startTarmel, findTarmel, waitFor } = require("./lib/harness");
const { SESSION_ENDS, watchStreamCalls } = require("./lib/tab-ends");
const { startCountingPeers } = require("./lib/stream-peers");

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";
const ROUNDS = 30;

describe("every stream session ends with its owner", { skip: noBinary }, () => {
  let app;
  let browser;
  let peers;
  before(async () => {
    peers = await startCountingPeers();
    app = await startTarmel();
    browser = await openOn(app);
    await browser.page.evaluate(watchStreamCalls);
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (peers) await peers.close();
  });

  for (const [end, round] of Object.entries(SESSION_ENDS)) {
    it(`${ROUNDS} rounds of Connect then ${end} leave no session at the peers`, async () => {
      const page = browser.page;
      const starts = await page.evaluate(() => window.startsAnswered);
      const ids = [];
      for (let i = 0; i < ROUNDS; i++) {
        const method = i % 2 ? "SSE" : "WS";
        ids.push(await page.evaluate(`(${round})(${JSON.stringify(method)}, ${JSON.stringify(peers.urls[method])})`));
      }
      await page.waitForFunction((n) => window.startsAnswered === n, starts + ROUNDS, { timeout: 120000 });
      // Every start has been served: none of its sessions is connected (an ended session may
      // have left the back end's table), and the peers see every connection closed.
      for (const id of ids) {
        const r = (await app.rpc("/rpc/stream/poll", { session_id: id, after_seq: 0 })).body;
        assert.ok(!(r.exists && r.connected), `session ${id} is still connected: ${r.status_label}`);
      }
      await waitFor(() => peers.open.ws === 0 && peers.open.sse === 0, 60000, "no connection left at the peers");
      assert.equal(await page.evaluate(() => state.tabs.length), 1);
      // A poll scheduled for a tab that is gone finds no session and sends nothing.
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(await page.evaluate(() => window.latePolls), []);
      assert.deepEqual(browser.errors, []);
    });
  }
});

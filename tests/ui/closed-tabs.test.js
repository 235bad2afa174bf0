// What a closed tab holds: against the real back end, rounds of a new tab with a 10 MB JSON
// answer shown in several views, pinned, sent again, diffed and compared, then closed. After
// a forced garbage collection no closed tab is left and the page's heap is back within a few
// megabytes of where it was after the first round. Tabs closed while their large bodies come
// over the window's road give the back end its memory back at once.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const http = require("http");
const { launchBrowser, openOn, openPage, rssMib, startTarmel, findTarmel, waitFor, waitForWorkspace } = require("./lib/harness");
const { closeTabsAtFirstBytes } = require("./lib/tab-ends");

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";
const ROUNDS = 4;
// How far the heap may be above the first round's after a later one; one answer kept by a
// closed tab is 10 MB of text and more than that as parsed values.
const MARGIN_MB = 6;

function tenMegabytes() {
  const items = [];
  let bytes = 2;
  for (let i = 0; bytes < 10e6; i++) {
    const item = { id: i, name: "item " + i, tags: ["a", "b"], price: i * 1.25, note: "n".repeat(40) };
    bytes += JSON.stringify(item).length + 1;
    items.push(item);
  }
  return JSON.stringify(items);
}

describe("closing a tab gives back its answers", { skip: noBinary }, () => {
  let server;
  let app;
  let browser;
  before(async () => {
    const body = tenMegabytes();
    server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(body);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    app = await startTarmel();
    browser = await openOn(app);
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (server) await new Promise((r) => server.close(r));
  });

  it("rounds of open, answer, views, pin, diff, compare, close leave the heap where it was", async () => {
    const page = browser.page;
    const cdp = await page.context().newCDPSession(page);
    // Collected twice: what one collection frees can make more collectable.
    const heapMB = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      await cdp.send("HeapProfiler.collectGarbage");
      return (await cdp.send("Runtime.getHeapUsage")).usedSize / 1048576;
    };
    // Waits use locators, not element handles: a handle would keep its element (and what the
    // element's listeners reach) alive.
    const answerShown = () => page.waitForFunction(() => {
      const t = activeTab();
      return !!(t.response && !t.response._bodyLoad && document.querySelector(".jt-row"));
    }, null, { timeout: 60000 }).then((h) => h.dispose());
    const url = `http://127.0.0.1:${server.address().port}/big`;
    const heaps = [];
    for (let round = 0; round < ROUNDS; round++) {
      await page.evaluate(() => addNewTab());
      await page.fill("#urlInput", url);
      await page.click("#btnSend");
      await answerShown();
      for (const mode of ["graph", "table", "pretty", "tree"]) {
        await page.click(`.seg-opt[data-mode='${mode}']`);
        await page.locator(".seg-opt.active", { hasText: new RegExp("^" + mode + "$", "i") }).waitFor();
      }
      await page.click(".pin-btn");
      await page.click("#btnSend");
      await answerShown();
      await page.click("#respSubTabs [data-rtab='diff']");
      await page.locator(".diff-meta-bar").waitFor({ timeout: 60000 });
      await page.evaluate(() => openCompareModal());
      await page.click("#btnRunCompare");
      await page.waitForFunction(() => activeTab().compareResult && !activeTab().comparingNow, null, { timeout: 60000 }).then((h) => h.dispose());
      await page.evaluate(() => {
        window.closedTabs = window.closedTabs || [];
        window.closedTabs.push(new WeakRef(activeTab()));
        closeTab(state.activeTabIdx);
      });
      heaps.push(await heapMB());
      assert.equal(await page.evaluate(() => window.closedTabs.filter((w) => w.deref()).length), 0, "closed tabs still held");
    }
    for (const h of heaps.slice(1)) assert.ok(h < heaps[0] + MARGIN_MB, "heap after each round (MB): " + heaps.map((x) => x.toFixed(1)).join(", "));
    assert.equal(await page.evaluate(() => state.tabs.length), 1);
    assert.deepEqual(browser.errors, []);
  });
});

// The page on the window's address reads large bodies over a WebSocket. The back end holds at
// most 160 MiB of bodies waiting to be read: two of 64 MiB fit, a third only once one is let
// go. Two tabs are closed as their first bytes arrive; the back end lets both bodies go at
// once, and a third send is kept and read whole.
describe("closing tabs mid-download gives the back end its memory", { skip: noBinary }, () => {
  const MiB = 1048576;
  let server;
  let app;
  let browser;
  before(async () => {
    const body = Buffer.alloc(64 * MiB, "b");
    server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/plain" });
      res.end(body);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    app = await startTarmel({ env: { TARMEL_MAX_RESPONSE_BYTES: String(160 * MiB) } });
    browser = await launchBrowser();
    await browser.page.goto(app.url + "&view=window");
    await waitForWorkspace(browser.page);
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (server) await new Promise((r) => server.close(r));
  });

  it("two tabs closed at their first bytes free their bodies; the next large send is kept", async () => {
    const page = browser.page;
    await page.evaluate(closeTabsAtFirstBytes);
    const url = `http://127.0.0.1:${server.address().port}/big`;
    const send = async () => {
      await page.evaluate(() => addNewTab());
      await page.fill("#urlInput", url);
      await page.click("#btnSend");
    };
    const before = rssMib(app.pid);
    for (let round = 1; round <= 2; round++) {
      await send();
      await page.waitForFunction((n) => window.bodyReaders === n && state.tabs.length === 1, round, { timeout: 120000 });
    }
    await waitFor(() => rssMib(app.pid) < before + 48, 20000, "the back end to let both bodies go");

    await page.evaluate(() => { window.closeAtFirstBytes = false; });
    await send();
    const got = await page.waitForFunction(() => {
      const t = activeTab();
      if (t.lastError) return { error: t.lastError };
      return t.response && !t.response._bodyLoad && t.response.body_raw ? { length: t.response.body_raw.length } : null;
    }, null, { timeout: 120000 }).then((h) => h.jsonValue());
    assert.deepEqual(got, { length: 64 * MiB });
    assert.equal(await page.evaluate(() => window.bodyReaders), 3);
    assert.deepEqual(browser.errors, []);
  });
});

// The answer of a tab closed while it was sent (the cancel came too late) says where its body
// is kept: nobody will read it, so the page asks for it once and drops the read, which lets
// the back end's copy go at once.
it("a tab closed before its answer lets its kept body go unread", async () => {
  let answer = null;
  const s = await openPage({
    "/rpc/send": () => new Promise((r) => { answer = r; }),
    "/rpc/cancel": () => ({ ok: true }),
    "/rpc/response-body": () => ({ ok: true }),
  });
  try {
    const page = s.page;
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", "http://peer.test/big");
    await page.click("#btnSend");
    await waitFor(() => answer, 5000, "the send");
    await page.evaluate(() => closeTab(state.activeTabIdx));
    answer({ ok: true, response: { status: 200, body_raw: "", size_bytes: 600000, headers: [] }, body_ref: "kept-1", history: [] });
    await waitFor(() => s.backend.callsTo("/rpc/response-body").length === 1, 5000, "the body asked for");
    assert.deepEqual(s.backend.callsTo("/rpc/response-body")[0].body, { ref: "kept-1" });
    assert.equal(await page.evaluate(() => state.tabs.length), 1);
    assert.deepEqual(s.browser.errors, []);
  } finally {
    await s.close();
  }
});

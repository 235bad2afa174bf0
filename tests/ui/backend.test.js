// The page against the real back end (`tarmel --headless` on a fresh data directory).
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { openOn, startTarmel, findTarmel, waitFor, tempDir } = require("./lib/harness");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    return null;
  }
}

describe("page on the real back end", { skip: noBinary }, () => {
  it("boots, shows the stored requests and its first workspace save reaches the data directory", async () => {
    const app = await startTarmel();
    const browser = await openOn(app);
    try {
      const page = browser.page;
      const boot = (await app.rpc("/rpc/bootstrap")).body;
      const first = boot.collections[0] && boot.collections[0].requests[0];
      await sleep(500);
      const ws = await waitFor(() => {
        const w = readJson(path.join(app.dataDir, "workspace.json"));
        return w && Array.isArray(w.open_tabs) && w.open_tabs.length ? w : null;
      }, 3000, "workspace.json with open tabs");
      if (first) {
        assert.equal(ws.open_tabs[0].request.id, first.id);
        assert.equal(ws.open_tabs[0].collection_id, boot.collections[0].id);
        assert.equal(await page.textContent("#saveLabel"), "Saved");
      }
      assert.equal(await page.textContent("#updateBadgeTxt"), "v" + boot.app_version);
      const shot = path.join(tempDir("tarmel-ui-shot-"), "page.png");
      await page.screenshot({ path: shot });
      console.log("screenshot: " + shot);
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await app.stop();
    }
  });

  it("reopens saved tabs after a restart, with an out-of-range active index on the last tab", async () => {
    const app = await startTarmel();
    const tab = (name) => ({
      request: { id: require("crypto").randomUUID(), name, method: "GET", url: "https://" + name + ".test/x", params: [], headers: [] },
      collection_id: null, dirty: true, req_sub_tab: "headers", resp_sub_tab: "body",
    });
    const saved = await app.rpc("/rpc/workspace/save", { open_tabs: [tab("one"), tab("two")], active_tab_idx: 5 });
    assert.equal(saved.status, 200);
    await app.stop();
    const again = await startTarmel({ dataDir: app.dataDir });
    const browser = await openOn(again);
    try {
      const page = browser.page;
      assert.deepEqual(await page.$$eval(".req-tab", (els) => els.map((e) => (e.classList.contains("active") ? "*" : "") + e.querySelector(".t-title").textContent)),
        ["one", "*two"]);
      assert.equal(await page.inputValue("#urlInput"), "https://two.test/x");
      assert.equal(await page.getAttribute('#reqSubTabs [data-tab="headers"]', "class"), "u-tab active");
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await again.stop();
    }
  });

  it("imports a cURL command pasted into the URL field", async () => {
    const app = await startTarmel();
    try {
      const browser = await openOn(app);
      try {
        const page = browser.page;
        await page.evaluate(() => addNewTab());
        await page.fill("#urlInput", "curl -X POST https://api.test/items -H 'X-A: 1' -d '{\"a\":1}'");
        await waitFor(() => page.evaluate(() => activeTab().request.method === "POST"), 3000, "imported request");
        assert.equal(await page.evaluate(() => activeTab().request.url), "https://api.test/items");
        assert.deepEqual(browser.errors, []);
      } finally {
        await browser.close();
      }
    } finally {
      await app.stop();
    }
  });

  describe("send and cancel against a slow local server", () => {
    let app;
    let server;
    let hits = [];
    const bodies = [];
    const held = [];  // answers of ?hold requests, given when the test says
    before(async () => {
      if (noBinary) return;
      // Answers after ?ms= milliseconds (none: at once), or when the test releases a ?hold
      // request, with the path it was asked for.
      server = http.createServer((req, res) => {
        hits.push(req.url);
        const chunks = [];
        req.on("data", (c) => chunks.push(c));
        req.on("end", () => { bodies.push(Buffer.concat(chunks).toString("utf8")); });
        const query = new URL(req.url, "http://x").searchParams;
        const answer = () => {
          if (res.destroyed) return;
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ path: req.url }));
        };
        if (query.has("hold")) return void held.push(answer);
        const timer = setTimeout(answer, Number(query.get("ms")) || 0);
        res.on("close", () => clearTimeout(timer));
      });
      await new Promise((r) => server.listen(0, "127.0.0.1", r));
      app = await startTarmel();
    });
    after(async () => {
      if (app) await app.stop();
      if (server) { server.closeAllConnections(); await new Promise((r) => server.close(r)); }
    });

    const base = () => `http://127.0.0.1:${server.address().port}`;
    const idle = (page) => waitFor(async () => (await page.textContent("#btnSend")) === "Send", 8000, "idle send button");
    const shownPath = async (page) => {
      const m = /"path"\s*:\s*"([^"]*)"/.exec(await page.evaluate(() => (activeTab().response || {}).body_raw || ""));
      return m && m[1];
    };

    it("the preview line resolves variables, and a formatted body reaches the wire with its big number", async () => {
      const browser = await openOn(app);
      try {
        const page = browser.page;
        await page.evaluate(() => addNewTab());
        await page.fill("#urlInput", base() + "/echo?api={{json_api}}&v={{nope}}");
        // The first tab's own preview may still be on its way: wait for this tab's line.
        await waitFor(async () => (await page.textContent("#envPreviewLine")) === "Unresolved: {{nope}} Configure", 3000, "unresolved preview");
        await page.fill("#urlInput", base() + "/echo?api={{json_api}}");
        const resolved = "→ " + base() + "/echo?api=https%3A%2F%2Fjsonplaceholder.typicode.com";
        await waitFor(async () => (await page.textContent("#envPreviewLine")) === resolved, 3000, "resolved preview");
        assert.equal(await page.isVisible("#envPreviewLine"), true);

        await page.click("#methodTrigger");
        await page.click("#methodMenu >> text=POST");
        await page.click("#reqSubTabs [data-tab='body']");
        await page.click("#reqContent .seg-opt:has-text('JSON')");
        await page.fill("#reqContent textarea", '{"n":12345678901234567890,"u":"{{base_url}}","list":[1.50,2e3]}');
        await page.click("#reqContent button:has-text('Format')");
        const sent = bodies.length;
        await page.click("#btnSend");
        await idle(page);
        assert.equal(bodies.length, sent + 1);
        assert.equal(bodies[sent], '{\n  "n": 12345678901234567890,\n  "u": "https://httpbin.org",\n  "list": [\n    1.50,\n    2e3\n  ]\n}');
        assert.deepEqual(browser.errors, []);
      } finally {
        await browser.close();
      }
    });

    it("cancelling a slow send brings the previous answer back without an error", async () => {
      const browser = await openOn(app);
      try {
        const page = browser.page;
        await page.evaluate(() => addNewTab());
        await page.fill("#urlInput", base() + "/first");
        await page.click("#btnSend");
        await idle(page);
        assert.equal(await shownPath(page), "/first");

        hits = [];
        // The server answers only when released (never): the send ends by the cancel alone.
        await page.fill("#urlInput", base() + "/slow?hold=1");
        await page.click("#btnSend");
        await waitFor(() => hits.includes("/slow?hold=1"), 5000, "slow request at the server");
        assert.equal(await page.textContent("#btnSend"), "Cancel");
        assert.match(await page.textContent("#respContent"), /Sending\.\.\./);
        await page.click("#btnSend");
        await idle(page);
        assert.equal(await page.$$eval(".err-banner", (e) => e.length), 0);
        assert.equal(await page.textContent("#mStatus"), "200 OK");
        assert.equal(await shownPath(page), "/first");
        // The cancelled answer arrives later and must change nothing.
        await sleep(300);
        assert.equal(await page.$$eval(".err-banner", (e) => e.length), 0);
        assert.deepEqual(browser.errors, []);
      } finally {
        await browser.close();
      }
    });

    it("send/cancel race: a send started while the cancel is still on its way keeps its Cancel button and its answer", async () => {
      const browser = await openOn(app);
      try {
        const page = browser.page;
        await page.evaluate(() => addNewTab());
        hits = [];
        await page.fill("#urlInput", base() + "/slow?ms=6000");
        await page.click("#btnSend");
        await waitFor(() => hits.length === 1, 5000, "first slow request");
        // Cancel and send again in one go: the second send starts before /rpc/cancel answers,
        // and the first send's cancelled answer arrives while the second is in flight.
        await page.fill("#urlInput", base() + "/second?hold=1");
        await page.evaluate(() => {
          sendCurrentRequest();
          sendCurrentRequest();
        });
        await waitFor(() => hits.length === 2, 5000, "second request");
        await sleep(500);
        assert.equal(await page.textContent("#btnSend"), "Cancel");
        assert.equal(await page.$$eval(".err-banner", (e) => e.length), 0);
        held.pop()();  // the second request's answer
        await idle(page);
        assert.equal(await shownPath(page), "/second?hold=1");
        assert.equal(await page.$$eval(".err-banner", (e) => e.length), 0);
        assert.deepEqual(browser.errors, []);
      } finally {
        await browser.close();
      }
    });

    it("sends of two tabs run at once and each answer lands on its own tab", async () => {
      const browser = await openOn(app);
      try {
        const page = browser.page;
        await page.evaluate(() => addNewTab());
        await page.fill("#urlInput", base() + "/a?ms=1500");
        await page.click("#btnSend");
        await page.evaluate(() => addNewTab());
        await page.fill("#urlInput", base() + "/b");
        await page.click("#btnSend");
        await idle(page);
        assert.equal(await shownPath(page), "/b");
        const tabA = await page.evaluate(() => state.tabs.length - 2);
        await waitFor(() => page.evaluate((i) => !state.tabs[i].inFlightId, tabA), 5000, "tab A's answer");
        assert.equal(await shownPath(page), "/b");
        assert.equal(await page.textContent("#btnSend"), "Send");
        await page.click(".req-tab >> nth=" + tabA);
        assert.equal(await shownPath(page), "/a?ms=1500");
        assert.equal(await page.textContent("#mStatus"), "200 OK");
        assert.deepEqual(browser.errors, []);
      } finally {
        await browser.close();
      }
    });
  });
});

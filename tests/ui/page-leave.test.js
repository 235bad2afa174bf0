// What is on screen when the page goes away is in workspace.json, whatever workspace save is
// waiting, queued or in flight. The page reaches the real back end through a proxy that slows
// every workspace save and makes a newer save of a page overtake an older one still held (the
// older one is passed on once the newer has been answered), so the late-save race is forced
// in every round where two saves meet, not hoped for.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { launchBrowser, startTarmel, findTarmel, openOn, waitFor, withPage } = require("./lib/harness");
const { saveBody } = require("./lib/body-keys");

const skip = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

// On a stand-in back end whose saves wait for the test: each leave (pagehide, beforeunload)
// sends a save only when the tabs on screen are not saved or going out already, with
// keepalive when it fits; the saves' numbers grow under one page id.
it("leaving sends what is not saved yet, and only that", async () => {
  let release = null;
  let held = Promise.resolve();
  const hold = () => { held = new Promise((r) => { release = r; }); };
  await withPage({ "/rpc/workspace/save": async () => { await held; return { ok: true }; } }, async (s, page) => {
    await page.evaluate(() => {
      const pageFetch = window.fetch;
      window.sentSaves = [];
      window.fetch = (url, init) => {
        if (String(url).includes("/rpc/workspace/save")) {
          const body = JSON.parse(String(init.body));
          window.sentSaves.push({ keepalive: !!init.keepalive, url: body.open_tabs[0].request.url, page: body.page_id, seq: body.seq });
        }
        return pageFetch(url, init);
      };
    });
    const sent = () => page.evaluate(() => window.sentSaves.map((x) => [x.url.slice(0, 24), x.keepalive]));
    const saved = () => waitFor(() => page.evaluate(() => isWorkspaceSaved()), 5000, "the saves answered");
    const leave = (type) => page.evaluate((t) => window.dispatchEvent(new Event(t)), type);
    const type = (text) => page.evaluate((t) => {
      const url = document.getElementById("urlInput");
      url.value = t;
      url.dispatchEvent(new Event("input", { bubbles: true }));
    }, text);

    await saved(); // the save after start-up
    await page.evaluate(() => { window.sentSaves = []; });
    await leave("pagehide");
    assert.deepEqual(await sent(), [], "saved already: nothing to send");

    hold();
    await type("https://one.test/");
    await waitFor(async () => (await sent()).length === 1, 5000, "the save after the pause");
    await type("https://two.test/");
    await leave("beforeunload");
    await leave("pagehide");
    assert.deepEqual(await sent(), [["https://one.test/", false], ["https://two.test/", true]],
      "the one in flight is older; the tabs shown go out once, with keepalive");
    release();
    await saved();

    // Too large for keepalive: sent as usual when the page learns it is left, and not again.
    hold();
    await type("https://big.test/" + "x".repeat(70 * 1024));
    await leave("beforeunload");
    await leave("pagehide");
    assert.deepEqual((await sent()).slice(2), [["https://big.test/xxxxxxx", false]]);
    release();
    await saved();
    await new Promise((r) => setTimeout(r, 400));
    const all = await page.evaluate(() => window.sentSaves);
    assert.equal(all.length, 3, "no save after the pause for what was sent already");
    assert.equal(new Set(all.map((x) => x.page)).size, 1);
    assert.ok(all.every((x, i) => i === 0 || x.seq > all[i - 1].seq), JSON.stringify(all.map((x) => x.seq)));
  });
});

// The proxy: requests are passed on whole (a request the browser gave up before its body was
// complete is dropped, as the back end would drop it); workspace saves are held `holdMs`
// first; the bootstrap waits until no save is pending, so a new page reads settled tabs.
async function startSlowProxy(target, holdMs) {
  const to = new URL(target);
  const held = new Set();
  let pending = 0;
  const idleWaiters = [];
  const stats = { saves: 0, overtaken: 0 };
  const settle = () => { if (pending === 0) idleWaiters.splice(0).forEach((r) => r()); };
  const whenIdle = () => new Promise((r) => { idleWaiters.push(r); settle(); });

  const forward = (req, body, res, done) => {
    const headers = Object.assign({}, req.headers, { host: to.host });
    if (headers.origin) headers.origin = to.origin;
    delete headers.connection;
    const up = http.request(new URL(req.url, to), { method: req.method, headers }, (answer) => {
      const chunks = [];
      answer.on("data", (c) => chunks.push(c));
      answer.on("end", () => {
        res.writeHead(answer.statusCode, answer.headers);
        res.end(Buffer.concat(chunks));
        done();
      });
    });
    up.on("error", (e) => { res.destroy(); done(e); });
    up.end(body);
  };

  const onSave = (req, body, res) => {
    stats.saves += 1;
    pending += 1;
    let info = {};
    try {
      info = JSON.parse(body.toString("utf8"));
    } catch (e) { /* passed on as it is */ }
    const save = { page: info.page_id, seq: info.seq, after: null, sent: false };
    const older = save.page ? [...held].filter((h) => h.page === save.page && h.seq < save.seq) : [];
    save.go = () => {
      if (save.sent) return;
      save.sent = true;
      held.delete(save);
      forward(req, body, res, () => {
        older.forEach((h) => { h.after = null; h.go(); });
        pending -= 1;
        settle();
      });
    };
    if (older.length) {
      // The newer save goes first; the older ones follow once it has been answered.
      stats.overtaken += older.length;
      older.forEach((h) => { h.after = save; });
      save.go();
    } else {
      held.add(save);
      setTimeout(() => { if (!save.after) save.go(); }, holdMs);
    }
  };

  const server = http.createServer((req, res) => {
    res.on("error", () => {});
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const body = Buffer.concat(chunks);
      if (req.url.startsWith("/rpc/workspace/save")) return onSave(req, body, res);
      if (req.url.startsWith("/rpc/bootstrap")) await whenIdle();
      forward(req, body, res, () => {});
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    stats,
    whenIdle,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// [rounds, how the URL is typed, the reload's delays after the last key (ms)]. The save's
// pause is 220 ms, measured by the page's own timers as the reload is: at 220 the save's
// timer fires just before the reload.
//   "once":  type, reload: before, at and after the pause, and while that save is held.
//   "twice": type, 240 ms later (the first save is held) type one more key, reload: the
//            second save waits for its pause, then queues behind the first, which the
//            keepalive save overtakes.
const SWEEP = [0, 120, 200, 212, 216, 218, 219, 220, 221, 222, 224, 228, 240, 280, 330, 420];
const NEAR = SWEEP.slice(3, 13);
const PLAN = [["once", SWEEP], ["twice", SWEEP], ["once", SWEEP], ["twice", SWEEP], ["once", SWEEP], ["twice", SWEEP],
  ["once", NEAR], ["twice", NEAR]];

function activeUrl(dataDir) {
  const ws = JSON.parse(fs.readFileSync(path.join(dataDir, "workspace.json"), "utf8"));
  return ws.open_tabs[ws.active_tab_idx || 0].request.url;
}

it("a reload anywhere around the save's pause keeps what the page showed", { skip, timeout: 480000 }, async () => {
  const app = await startTarmel();
  const proxy = await startSlowProxy(app.origin, 400);
  const browser = await launchBrowser();
  const page = browser.page;
  const ready = () => page.evaluate(() => window.leaveRound === undefined && typeof tarmelDebug !== "undefined" &&
    tarmelDebug.tabs.isWorkspaceReady()).catch(() => false);
  try {
    await page.goto(`${proxy.origin}/?t=${app.token}`);
    await waitFor(ready, 20000, "the page");
    const lost = [];
    let round = 0;
    for (const [how, delays] of PLAN) {
      for (const delay of delays) {
        round += 1;
        const typed = `https://leave.test/${how}/${round}/w${delay}`;
        await page.evaluate(([text, twice, delay, round]) => {
          window.leaveRound = round;
          const url = document.getElementById("urlInput");
          const type = (value) => {
            url.value = value;
            url.dispatchEvent(new Event("input", { bubbles: true }));
          };
          const reloadLater = () => setTimeout(() => location.reload(), delay);
          if (!twice) {
            type(text);
            reloadLater();
          } else {
            type(text.slice(0, -1));
            setTimeout(() => { type(text); reloadLater(); }, 240);
          }
        }, [typed, how === "twice", delay, round]);
        await waitFor(ready, 20000, "the reloaded page, round " + round);
        await proxy.whenIdle();
        const stored = activeUrl(app.dataDir);
        const shown = await page.inputValue("#urlInput");
        if (stored !== typed || shown !== typed) lost.push({ round, typed, stored, shown });
      }
    }
    assert.deepEqual(lost, [], `lost in ${lost.length} of ${round} rounds`);
    assert.ok(round >= 100, "rounds: " + round);
    // The race was forced: a keepalive save overtook a held one in most "twice" rounds.
    assert.ok(proxy.stats.overtaken >= 20, JSON.stringify(proxy.stats));
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser.close();
    await proxy.close();
    await app.stop();
  }
});

// Keys typed into request bodies of 64 KiB, 5 MiB and 20 MiB, and the browser tab closed as
// soon as the page has taken them: the keys are in workspace.json once the back end has
// stopped. The whole tabs are too large to go out with a closing page; what goes is the change.
it("keys typed into a large body right before the tab is closed are kept", { skip, timeout: 600000 }, async () => {
  for (const size of [64 << 10, 5 << 20, 20 << 20]) {
    const app = await startTarmel();
    const browser = await openOn(app);
    const bodyStart = () => {
      try {
        const ws = JSON.parse(fs.readFileSync(path.join(app.dataDir, "workspace.json"), "utf8"));
        return ws.open_tabs[ws.active_tab_idx || 0].request.body.raw.slice(0, 6);
      } catch (e) {
        return "";
      }
    };
    let length = 0;
    try {
      const page = browser.page;
      const line = '  {"id": 123456, "name": "a name of some length", "active": true},';
      const raw = "[\n" + (line + "\n").repeat(Math.ceil(size / (line.length + 1))) + "  {}\n]";
      length = raw.length;
      await saveBody(page, raw);
      await page.evaluate(() => {
        const ta = document.querySelector("#reqContent textarea");
        ta.focus();
        ta.setSelectionRange(0, 0);
      });
      assert.equal(bodyStart(), "[\n  {\"");
      await page.keyboard.type("KEYS");
      await page.waitForFunction(() => activeTab().request.body.raw.startsWith("KEYS[\n"));
      await page.close();
      await waitFor(() => bodyStart() === "KEYS[\n", 60000, "the keys in workspace.json, body of " + size);
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await app.stop();
    }
    const ws = JSON.parse(fs.readFileSync(path.join(app.dataDir, "workspace.json"), "utf8"));
    const raw = ws.open_tabs[ws.active_tab_idx || 0].request.body.raw;
    assert.equal(raw.slice(0, 6), "KEYS[\n", "body of " + size);
    assert.equal(raw.length, length + 4);
  }
});

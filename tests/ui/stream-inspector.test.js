// What the stream inspector costs when a server chooses the frames: the detail of a nested
// JSON frame or of control characters, a thousand large rows, and a flood of large frames,
// each against small frames measured beside it in the same run (on the real back end and a
// real WebSocket peer); and the redraws that new frames bring changing the drawn inspector in
// place (a stand-in back end).
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { WebSocketServer } = require("ws");
const { openOn, openPage, startTarmel, findTarmel, waitFor } = require("./lib/harness");

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

const repeatTo = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const CONTROLS = Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join("");
const FRAMES = {
  small: repeatTo("frame text of words and spaces\n", 1024),
  text: repeatTo("frame text of words and spaces\n", 65536),
  // Arrays nested 4,096 deep: 8 KiB that re-indent to 33,554,432 characters.
  nested: "[".repeat(4096) + "]".repeat(4096),
  controls: repeatTo(CONTROLS, 65536),
  nul: "a\0".repeat(32768),
};
const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
// How long any step may wait for the page: on a busy machine a flood or a thousand rows take
// many times what they take on an idle one. Every wait is for an event, never for a time.
const WAIT = 180000;

describe("the stream inspector's cost follows what it draws", { skip: noBinary }, () => {
  let app;
  let browser;
  let wss;
  before(async () => {
    // /frames/<kinds joined by +>/<count of each>, and /flood/<kind>/<ms between frames>.
    wss = new WebSocketServer({ port: 0, host: "127.0.0.1" });
    await new Promise((r) => wss.on("listening", r));
    wss.on("connection", (sock, req) => {
      const [, what, kinds, n] = req.url.split("/");
      if (what === "frames") for (const kind of kinds.split("+")) for (let i = 0; i < Number(n); i++) sock.send(FRAMES[kind]);
      if (what === "flood") {
        const timer = setInterval(() => sock.send(FRAMES[kinds]), Number(n));
        sock.on("close", () => clearInterval(timer));
      }
    });
    app = await startTarmel();
    browser = await openOn(app);
    browser.page.setDefaultTimeout(WAIT);
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (wss) {
      for (const c of wss.clients) c.terminate();
      await new Promise((r) => wss.close(r));
    }
  });

  // A new tab connected to `path` of the peer, once it holds `frames` frames (the open frame
  // included) and has drawn them.
  async function session(path, frames) {
    const page = browser.page;
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `ws://127.0.0.1:${wss.address().port}${path}`);
    await page.click("#btnSend");
    await page.waitForFunction((n) => {
      const s = activeTab().streamSession;
      return s && s.frames.length >= n && document.querySelector(".rt-count")?.textContent.startsWith(s.frames.length + " frames");
    }, frames, { polling: 100 });
  }

  async function stop() {
    await browser.page.click("#btnSend");
    await browser.page.locator(".rt-status", { hasText: "Disconnected" }).waitFor();
  }

  it("a nested JSON frame and 64 KiB of control characters redraw within a few times a 1 KiB frame", async () => {
    const page = browser.page;
    await session("/frames/small+nested+controls+nul/2", 9);
    // Each round redraws the pane with each kind's two frames chosen in turn (so the detail
    // is made each time), the kinds one after another: the machine's load falls alike on all.
    const ms = await page.evaluate(async () => {
      const s = activeTab().streamSession;
      const kinds = ["small", "nested", "controls", "nul"];
      const out = Object.fromEntries(kinds.map((k) => [k, []]));
      for (let round = 0; round < 9; round++) {
        kinds.forEach((kind, k) => {
          const t = performance.now();
          for (const f of s.frames.slice(1 + 2 * k, 3 + 2 * k)) {
            s.selectedSeq = f.seq;
            renderResponsePane();
            document.querySelector(".rt-detail").getBoundingClientRect();
          }
          out[kind].push(performance.now() - t);
        });
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      return out;
    });
    const m = Object.fromEntries(Object.entries(ms).map(([k, v]) => [k, median(v)]));
    // Before, the nested frame built 33 million characters per redraw (100 to 1,000 times a
    // small frame's redraw) and control characters laid out 10 to 100 times slower than letters.
    for (const kind of ["nested", "controls", "nul"]) assert.ok(m[kind] < 6 * m.small + 5, JSON.stringify(m));

    // What is drawn: the nested frame's start re-indented, with the length of the whole; the
    // control characters as escapes.
    await page.evaluate(() => { const s = activeTab().streamSession; s.selectedSeq = s.frames[3].seq; renderResponsePane(); });
    assert.equal(await page.textContent(".rt-detail-note"), "Showing the first 65,536 of 33,554,432 characters");
    assert.equal(await page.evaluate(() => document.querySelector(".rt-detail").textContent.slice(0, 12)), "[\n  [\n    [\n");
    await page.evaluate(() => { const s = activeTab().streamSession; s.selectedSeq = s.frames[7].seq; renderResponsePane(); });
    const drawn = await page.evaluate(() => document.querySelector(".rt-detail").textContent);
    assert.equal(drawn.slice(0, 14), "a\\u0000a\\u0000");
    // "a\u0000" is 7 characters drawn for 2: 9,362 pairs and an "a" fill the 65,536.
    assert.equal(await page.textContent(".rt-detail-note"), "Showing the first 18,725 of 65,536 characters");
    await stop();
    assert.deepEqual(browser.errors, []);
  });

  it("1,000 rows of 64 KiB redraw within about twice 1,000 rows of 1 KiB", async () => {
    const page = browser.page;
    await session("/frames/small/999", 1000);
    await stop();
    await session("/frames/text/999", 1000);
    // The pane drawn afresh, with each list's frames as records it has not drawn before (so
    // every row's summary is made), the lists in turn.
    const ms = await page.evaluate(async () => {
      const s = activeTab().streamSession;
      const lists = { small: state.tabs[state.tabs.length - 2].streamSession.frames, big: s.frames };
      const out = { small: [], big: [] };
      for (let round = 0; round < 7; round++) {
        for (const [kind, frames] of Object.entries(lists)) {
          s.frames = frames.map((f) => Object.assign({}, f));
          const t = performance.now();
          renderResponsePane();
          document.querySelector(".rt-frames").getBoundingClientRect();
          out[kind].push(performance.now() - t);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        }
      }
      return out;
    });
    assert.equal(await page.locator(".rt-frame-row").count(), 1000);
    // Before, each row read up to 65,536 characters of its frame: several times the small rows.
    assert.ok(median(ms.big) < 2 * median(ms.small) + 5, JSON.stringify(ms));
    await stop();
  });

  it("64 KiB frames every 100 ms leave the timer and the keys their turns", async () => {
    const page = browser.page;
    const runs = { small: [], nul: [] };
    // The two floods in turn, twice.
    for (const kind of ["small", "nul", "small", "nul"]) {
      await session("/flood/" + kind + "/100", 3);
      // A 4 ms timer over 4 s of the flood.
      const ticks = await page.evaluate(() => new Promise((resolve) => {
        let n = 0;
        const end = performance.now() + 4000;
        const tick = () => (++n, performance.now() < end ? setTimeout(tick, 4) : resolve(n));
        setTimeout(tick, 4);
      }));
      await page.fill("#reqNameInput", "");
      const t = Date.now();
      await page.type("#reqNameInput", "abcdefghijklmnopqrst", { delay: 50 });
      await page.waitForFunction(() => document.getElementById("reqNameInput").value === "abcdefghijklmnopqrst");
      runs[kind].push({ ticks, typing: Date.now() - t });
      // Every frame that came is drawn once the flood ends.
      await stop();
      await page.waitForFunction(() => {
        const s = activeTab().streamSession;
        return document.querySelector(".rt-count")?.textContent.startsWith(s.frames.length + " frames") &&
          document.querySelectorAll(".rt-frame-row").length === Math.min(1000, s.frames.length);
      }, null, { polling: 100 });
    }
    const best = (kind, key, pick) => pick(...runs[kind].map((r) => r[key]));
    // Before: 10 to 15 % of the ticks, and 20 keys in 10 to 40 s. What is left is mostly the
    // page receiving the poll answers (a NUL is six characters of JSON).
    assert.ok(best("nul", "ticks", Math.max) > 0.4 * best("small", "ticks", Math.max), JSON.stringify(runs));
    assert.ok(best("nul", "typing", Math.min) < 2 * best("small", "typing", Math.min), JSON.stringify(runs));
    assert.deepEqual(browser.errors, []);
  });
});

describe("new frames change the drawn inspector in place", () => {
  it("rows come and go, a chosen frame's detail stays as it was drawn", async () => {
    const log = [];
    let held = Infinity;
    const frame = (seq) => ({ seq, direction: "in", event_type: "text", timestamp: "10:00:00.000", elapsed_ms: seq, size_bytes: 2, data: "f" + seq });
    const s = await openPage({
      "/rpc/stream/start": () => ({ ok: true }),
      "/rpc/stream/stop": () => ({ ok: true }),
      "/rpc/stream/poll": (b) => ({ exists: true, kind: "ws", connected: true, status_label: "Connected", elapsed_ms: 1,
        total_frames: Math.min(held, log.length), merged_text: "", new_frames: log.filter((f) => f.seq > b.after_seq) }),
    });
    try {
      const page = s.page;
      page.setDefaultTimeout(WAIT);
      const rows = () => page.$$eval(".rt-frame-row .rt-data", (els) => els.map((e) => e.textContent));
      const shown = (list) => page.waitForFunction((want) => [...document.querySelectorAll(".rt-frame-row .rt-data")].map((e) => e.textContent).join() === want,
        list.join());
      log.push(frame(1), frame(2), frame(3));
      await page.fill("#urlInput", "ws://peer.test/");
      await page.click("#btnSend");
      await shown(["f3", "f2", "f1"]);
      assert.equal(await page.textContent(".rt-detail"), "f3");
      await page.locator(".rt-frame-row", { hasText: "f1" }).click();
      assert.equal(await page.textContent(".rt-detail"), "f1");
      // Marks on the drawn list, its first row and the detail: a pane drawn afresh would lose them.
      await page.evaluate(() => {
        for (const sel of [".rt-frames", ".rt-frame-row", ".rt-detail"]) document.querySelector(sel).dataset.mark = "kept";
      });

      log.push(frame(4), frame(5), frame(6));
      await shown(["f6", "f5", "f4", "f3", "f2", "f1"]);
      assert.equal(await page.textContent(".rt-frame-row.selected .rt-data"), "f1");
      assert.equal(await page.textContent(".rt-detail"), "f1");
      assert.deepEqual(await page.$$eval("[data-mark]", (els) => els.map((e) => e.className + ":" + e.textContent)),
        ["rt-frames:" + await page.textContent(".rt-frames"), "rt-frame-row:INtextf32 B10:00:00.000", "rt-detail selectable:f1"]);
      assert.equal(await page.textContent(".rt-count"), "6 frames • 0.0s");

      // The back end keeps the newest three: the chosen frame is gone, the newest is shown.
      held = 3;
      log.push(frame(7));
      await shown(["f7", "f6", "f5"]);
      assert.equal(await page.textContent(".rt-frame-row.selected .rt-data"), "f7");
      assert.equal(await page.textContent(".rt-detail"), "f7");
      assert.equal(await page.getAttribute(".rt-frames", "data-mark"), "kept");
      assert.deepEqual(await rows(), ["f7", "f6", "f5"]);
      assert.deepEqual(s.browser.errors, []);
    } finally {
      await s.close();
    }
  });
});

describe("the detail grows a few milliseconds of layout at a time, whatever the characters", () => {
  it("the first wheel over a frame of combining clusters, emoji or mixed scripts costs about what a letters frame does", async () => {
    const lines = Array.from({ length: 40 }, (_, i) => "line " + i).join("\n") + "\n";
    // Each about 65,000 characters after 40 short lines. Before, the one cluster of an "a" and
    // 65,000 accents froze the first wheel for 20 s (letters: 35 ms): every part was added in
    // one task, and each joined the cluster that the layout then shaped whole again.
    const kinds = {
      letters: lines + "a".repeat(65000),
      combining: lines + "a" + "\u0301".repeat(65000),
      emoji: lines + "\u{1f44d}\u{1f3fd}".repeat(16000) + "\u{1f468}\u200d\u{1f469}\u200d\u{1f467}".repeat(2000),
      scripts: lines + "abc \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u4f60\u597d \u0915\u094d\u0937\u093f ".repeat(2600),
    };
    const names = Object.keys(kinds);
    const frames = names.map((k, i) => ({ seq: i + 1, direction: "in", event_type: "text", timestamp: "10:00:00.000",
      elapsed_ms: 1, size_bytes: kinds[k].length, data: kinds[k] }));
    const s = await openPage({
      "/rpc/stream/start": () => ({ ok: true }),
      "/rpc/stream/stop": () => ({ ok: true }),
      "/rpc/stream/poll": (b) => ({ exists: true, kind: "ws", connected: true, status_label: "Connected", elapsed_ms: 1,
        total_frames: frames.length, merged_text: "", new_frames: frames.filter((f) => f.seq > b.after_seq) }),
    });
    try {
      const page = s.page;
      page.setDefaultTimeout(WAIT);
      await page.fill("#urlInput", "ws://peer.test/");
      await page.click("#btnSend");
      await page.waitForFunction((n) => document.querySelectorAll(".rt-frame-row").length === n, names.length);
      const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      const ms = Object.fromEntries(names.map((k) => [k, []]));
      // Rounds of each kind in turn: the machine's load falls alike on all.
      for (let round = 0; round < 3; round++) {
        for (const [i, kind] of names.entries()) {
          await page.locator(".rt-frame-row").nth(names.length - 1 - i).click();
          await settled();
          const box = await page.locator(".rt-detail").boundingBox();
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          const t = Date.now();
          await page.mouse.wheel(0, 120);
          await settled();
          ms[kind].push(Date.now() - t);
        }
      }
      const m = Object.fromEntries(Object.entries(ms).map(([k, v]) => [k, median(v)]));
      for (const kind of names.slice(1)) assert.ok(m[kind] < 4 * m.letters + 40, JSON.stringify(ms));

      // Scrolled to its end, the detail holds the whole frame, as it was sent.
      const whole = await page.evaluate(async () => {
        const box = document.querySelector(".rt-detail");
        for (let still = 0; still < 3; still++) {
          const before = box.textContent.length;
          box.scrollTop = box.scrollHeight;
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          if (box.textContent.length !== before) still = -1;
        }
        return box.textContent;
      });
      assert.ok(whole === kinds.scripts, "the scripts frame is drawn whole");
      assert.deepEqual(s.browser.errors, []);
    } finally {
      await s.close();
    }
  });
});

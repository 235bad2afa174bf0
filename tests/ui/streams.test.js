// Streams, timing and diffs in the page: WebSocket and event-stream sessions against the real
// back end and real local peers, and the waterfall and diff views on known inputs.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const net = require("net");
const { WebSocketServer } = require("ws");
const { openOn, openPage, startTarmel, findTarmel, waitFor } = require("./lib/harness");

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

// A 9 MiB text frame: lines of text holding every control character, then a known last line.
const BIG_FRAME = (() => {
  const unit = "frame text " + Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join("") + "\n";
  const size = 9 * 1048576;
  return unit.repeat(Math.ceil(size / unit.length)).slice(0, size - 13) + "\nEND-OF-FRAME";
})();
// What the detail of a long frame shows, at most.
const DETAIL_CHARS = 65536;
// How long a step with the 9 MiB frame may wait for the page: on a busy machine its copy, its
// whole view and the redraws beside it take many times what they take on an idle one.
const SLOW = { timeout: 300000 };
// A drawn text read back: its control-character escapes made the characters again (the
// frames here hold no backslash of their own).
const unescape = (t) => t.replace(/\\u00([0-9A-F]{2})/g, (m, h) => String.fromCharCode(parseInt(h, 16)));

// The text of the detail (or the box `selector`) once scrolled to its end: it is put in the
// page as it is scrolled to.
async function detailRead(page, selector = ".rt-detail") {
  return page.evaluate(async (sel) => {
    const box = document.querySelector(sel);
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    for (let still = 0; still < 3; still++) {
      const before = box.textContent.length;
      box.scrollTop = box.scrollHeight;
      await frame();
      if (box.textContent.length !== before) still = -1;
    }
    return box.textContent;
  }, selector);
}

describe("streams on the real back end", { skip: noBinary }, () => {
  let app;
  let browser;
  let wss;
  let sse;
  const peers = [];
  before(async () => {
    wss = new WebSocketServer({ port: 0, host: "127.0.0.1" });
    await new Promise((r) => wss.on("listening", r));
    wss.on("connection", async (sock, req) => {
      const peer = { sock, closed: false, messages: [] };
      peers.push(peer);
      if (req.url === "/many") for (let i = 1; i <= 5000; i++) sock.send("m" + i);
      if (req.url === "/big") sock.send(BIG_FRAME);
      sock.on("close", (code) => { peer.closed = true; peer.code = code; });
      sock.on("message", (d) => { peer.messages.push(d.toString()); sock.send("echo " + d.toString()); });
    });
    sse = net.createServer((sock) => sock.once("data", async () => {
      sock.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      for (const piece of ["Hel", "lo"]) {
        sock.write("data: " + JSON.stringify({ choices: [{ delta: { content: piece } }] }) + "\n\n");
        await new Promise((r) => setTimeout(r, 20));
      }
      sock.end("data: [DONE]\n\n");
    }));
    await new Promise((r) => sse.listen(0, "127.0.0.1", r));
    app = await startTarmel();
    browser = await openOn(app);
  });
  after(async () => {
    await browser.close();
    await app.stop();
    for (const c of wss.clients) c.terminate();
    await new Promise((r) => wss.close(r));
    await new Promise((r) => sse.close(r));
  });

  const status = () => browser.page.textContent(".rt-status");
  const rowTexts = () => browser.page.$$eval(".rt-frame-row .rt-data", (els) => els.map((e) => e.textContent));

  it("connects, shows frames newest first, sends, and stops", async () => {
    const page = browser.page;
    const url = `ws://127.0.0.1:${wss.address().port}/live`;
    await page.fill("#urlInput", url);
    assert.equal(await page.textContent("#btnSend"), "Connect");
    const count = peers.length;
    await page.click("#btnSend");
    await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Connected (101 Switching Protocols)");
    assert.equal(await page.textContent("#btnSend"), "Disconnect");
    assert.equal(await page.evaluate(() => activeTab().reqSubTab), "body");
    assert.deepEqual(await rowTexts(), [`Connected to ${url} (101 Switching Protocols)`]);
    await page.click("#btnWsSendMsg");
    await page.waitForFunction(() => document.querySelectorAll(".rt-frame-row").length === 3);
    assert.deepEqual(await rowTexts(), ['echo {\n  "type": "ping"\n}'.replace(/\s+/g, " "), '{ "type": "ping" }', `Connected to ${url} (101 Switching Protocols)`]);
    assert.deepEqual(await page.$$eval(".rt-frame-row .rt-dir", (els) => els.map((e) => e.textContent)), ["IN", "OUT", "SYS"]);
    // The newest frame is the active one: its data shows in the detail as plain text.
    assert.equal(await page.textContent(".rt-detail"), 'echo {\n  "type": "ping"\n}');
    assert.equal(await page.isVisible(".seg-group .seg-opt >> text=Assembled"), false);
    await page.click("#btnSend");
    await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Disconnected");
    await waitFor(() => peers[count].closed, 5000, "the peer to see the close");
    assert.equal(peers[count].code, 1000);
    assert.equal(await page.textContent("#btnSend"), "Connect");
    assert.deepEqual(browser.errors, []);
  });

  it("closing the tab of a live stream closes the connection", async () => {
    const page = browser.page;
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `ws://127.0.0.1:${wss.address().port}/closing`);
    const count = peers.length;
    await page.click("#btnSend");
    await waitFor(() => peers.length > count, 5000, "the connection");
    await page.waitForFunction(() => activeTab().streamSession && activeTab().streamSession.statusLabel.startsWith("Connected"));
    await page.evaluate(() => closeTab(state.activeTabIdx));
    await waitFor(() => peers[count].closed, 5000, "the peer to see the close");
    assert.equal(peers[count].code, 1000);
  });

  it("an event stream assembles its text; Clear empties the list", async () => {
    const page = browser.page;
    await page.evaluate(() => addNewTab());
    await page.click("#methodTrigger");
    await page.click("#methodMenu .method-opt.m-SSE");
    await page.fill("#urlInput", `http://127.0.0.1:${sse.address().port}/events`);
    assert.equal(await page.textContent("#btnSend"), "Stream");
    await page.click("#btnSend");
    await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Stream Completed");
    assert.equal(await page.evaluate(() => activeTab().streamSession.frames.length), 5);
    // A JSON frame shows re-indented and coloured in the detail once selected.
    await page.locator(".rt-frame-row").nth(2).click();
    assert.equal(await page.textContent(".rt-detail"), '{\n  "choices": [\n    {\n      "delta": {\n        "content": "lo"\n      }\n    }\n  ]\n}');
    assert.ok(await page.$(".rt-detail .j-str"));
    await page.click(".seg-opt >> text=Assembled");
    assert.equal(await page.textContent(".rt-assembled"), "Hello");
    await page.click(".seg-opt >> text=Frames");
    await page.click("#btnRtClear");
    assert.equal(await page.textContent(".rt-frames"), "Waiting for incoming frames...");
    assert.equal(await page.textContent(".rt-detail"), "Select a frame above to inspect payload");
    assert.deepEqual(browser.errors, []);
  });

  it("the page holds no more frames than the back end", async () => {
    const page = browser.page;
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `ws://127.0.0.1:${wss.address().port}/many`);
    await page.click("#btnSend");
    // The open frame and 5,000 messages.
    await page.waitForFunction(() => activeTab().streamSession && activeTab().streamSession.afterSeq === 5001, null, { timeout: 30000 });
    const id = await page.evaluate(() => activeTab().streamSession.id);
    const held = (await app.rpc("/rpc/stream/poll", { session_id: id, after_seq: 5001 })).body.total_frames;
    const kept = await page.evaluate(() => activeTab().streamSession.frames.map((f) => f.seq));
    assert.equal(held, 801);
    assert.deepEqual([kept.length, kept[0], kept.at(-1)], [801, 4201, 5001]);
    await page.click("#btnSend");
  });

  it("an event stream's poll traffic stays within twice the stream's own bytes", async () => {
    // 1,000 events of 60 kB, most of each the text piece, spread over a few dozen polls.
    let streamBytes = 0;
    const bulk = net.createServer((sock) => sock.once("data", async () => {
      sock.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      for (let i = 0; i < 1000; i++) {
        const event = "data: " + JSON.stringify({ id: "e".repeat(1946), choices: [{ delta: { content: String(i % 10).repeat(58000) } }] }) + "\n\n";
        streamBytes += Buffer.byteLength(event);
        if (!sock.write(event)) await new Promise((r) => sock.once("drain", r));
        if (i % 5 === 4) await new Promise((r) => setTimeout(r, 5));
      }
      sock.end();
    }));
    await new Promise((r) => bulk.listen(0, "127.0.0.1", r));
    const page = browser.page;
    let pollBytes = 0;
    const count = async (req) => {
      if (!req.url().endsWith("/rpc/stream/poll")) return;
      const sizes = await req.sizes();
      pollBytes += sizes.requestBodySize + sizes.responseBodySize;
    };
    page.on("requestfinished", count);
    try {
      await page.evaluate(() => addNewTab());
      await page.click("#methodTrigger");
      await page.click("#methodMenu .method-opt.m-SSE");
      await page.fill("#urlInput", `http://127.0.0.1:${bulk.address().port}/bulk`);
      await page.click("#btnSend");
      await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Stream Completed", null, { timeout: 60000 });
      // The merged text comes at most 8 MiB a poll: its end may come a few polls after the status.
      await page.waitForFunction(() => activeTab().streamSession.mergedText.length >= 16 * 1024 * 1024 - 58000, null, { timeout: 120000, polling: 100 });
      await new Promise((r) => setTimeout(r, 300));
    } finally {
      page.off("requestfinished", count);
      await new Promise((r) => bulk.close(r));
    }
    const merged = await page.evaluate(() => {
      const t = activeTab().streamSession.mergedText;
      return [t.length, t.slice(57998, 58002)];
    });
    // The merged text keeps whole pieces up to its 16 MiB budget and adds none after it.
    const kept = Math.floor((16 * 1024 * 1024) / 58000) * 58000;
    assert.deepEqual(merged, [kept, "0011"]);
    // The assembled view shows the start of the text; Show All the whole, a window at a time.
    await page.click(".seg-opt >> text=Assembled");
    assert.equal((await detailRead(page, ".rt-assembled")).length, DETAIL_CHARS);
    await page.click(".rt-detail-more button:text-is('Show All')");
    await page.locator(".rt-assembled .jp-line").first().waitFor();
    assert.equal(await page.textContent(".rt-detail-note"), "Whole text: " + kept.toLocaleString("en-US") + " characters");
    assert.equal(streamBytes, 60000 * 1000);
    assert.ok(pollBytes <= 2 * streamBytes, `polls moved ${pollBytes} bytes for a stream of ${streamBytes}`);
  });

  it("a 9 MiB frame: the detail holds its start, Show All and Copy give the whole, a redraw costs what a small one does", async () => {
    const page = browser.page;
    const copies = [];
    const onCopy = (r) => { if (r.url().endsWith("/rpc/clipboard/write")) copies.push(r.postDataJSON().text); };
    page.on("request", onCopy);
    try {
      await page.evaluate(() => addNewTab());
      await page.fill("#urlInput", `ws://127.0.0.1:${wss.address().port}/big`);
      await page.click("#btnSend");
      await page.locator(".rt-frame-row.selected .rt-size", { hasText: BIG_FRAME.length + " B" }).waitFor(SLOW);
      // The newest frame is the active one: its detail and its row hold only its start, the
      // control characters (but tab, line feed and carriage return) drawn as escapes.
      const drawn = await detailRead(page);
      const note = /^Showing the first ([\d,]+) of 9,437,184 characters$/.exec(await page.textContent(".rt-detail-note"));
      assert.ok(note, "the note says how much of the frame is drawn");
      const used = Number(note[1].replace(/,/g, ""));
      assert.ok(drawn.length <= DETAIL_CHARS && drawn.length > DETAIL_CHARS - 6, String(drawn.length));
      assert.ok(unescape(drawn) === BIG_FRAME.slice(0, used), "the detail's text is not the frame's start");
      assert.doesNotMatch(drawn, /[\x00-\x08\x0b\x0c\x0e-\x1f]/);
      const row = await page.textContent(".rt-frame-row.selected .rt-data");
      assert.ok(row.length > 114 && row.length <= 120 && BIG_FRAME.slice(0, 960).replace(/\s+/g, " ").startsWith(unescape(row)), row);

      // Typed keys wait for the page's thread, where every redraw of the pane runs (one per
      // poll that brings frames). With the big frame shown a redraw, its layout included,
      // costs about what it does with a small frame; drawing the whole frame took seconds.
      const cost = await page.evaluate(() => {
        const s = activeTab().streamSession;
        const redraw = () => {
          const t = performance.now();
          renderResponsePane();
          document.querySelector(".rt-detail").getBoundingClientRect();
          return performance.now() - t;
        };
        const best = (seq) => {
          s.selectedSeq = seq;
          let least = Infinity;
          for (let i = 0; i < 5; i++) least = Math.min(least, redraw());
          return least;
        };
        const out = { small: best(s.frames[0].seq), big: best(s.frames.at(-1).seq) };
        s.selectedSeq = null;
        renderResponsePane();
        return out;
      });
      assert.ok(cost.big < 20 * cost.small + 500, JSON.stringify(cost));
      await page.fill("#reqNameInput", "typed beside a big frame", SLOW);
      assert.equal(await page.evaluate(() => activeTab().request.name), "typed beside a big frame");

      // Copy gives the whole frame byte for byte. The click waits for the button to be shown,
      // enabled and still, and then for its handler, which hands the 9 MiB to the app.
      const copy = page.locator(".rt-detail-more button:text-is('Copy')");
      await copy.waitFor({ state: "visible", ...SLOW });
      await copy.click(SLOW);
      await waitFor(() => copies.length === 1, SLOW.timeout, "the copy");
      assert.ok(copies[0] === BIG_FRAME, "the copied text differs from the frame");

      // Show All: the whole frame in the virtualised viewer, its first line to its last.
      await page.click(".rt-detail-more button:text-is('Show All')", SLOW);
      await page.locator(".rt-detail-whole .jp-line").first().waitFor(SLOW);
      assert.equal(await page.textContent(".rt-detail-whole .jp-line .jp-code"), BIG_FRAME.slice(0, BIG_FRAME.indexOf("\n")));
      assert.equal(await page.textContent(".rt-detail-note"), "Whole frame: 9,437,184 characters");
      assert.ok(await page.evaluate(() => document.querySelectorAll(".rt-detail-whole .jp-line").length < 200));
      await page.evaluate(() => { const v = document.querySelector(".rt-detail-whole .json-scroll-viewport"); v.scrollTop = v.scrollHeight; });
      await page.locator(".rt-detail-whole .jp-code", { hasText: "END-OF-FRAME" }).waitFor(SLOW);
      await page.click(".rt-detail-more button:text-is('Show Less')", SLOW);
      assert.equal(await detailRead(page), drawn);
      await page.click("#btnSend", SLOW);
      assert.deepEqual(browser.errors, []);
    } finally {
      page.off("request", onCopy);
    }
  });

  it("a start error shows in the response pane", async () => {
    const page = browser.page;
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", "ws://localhost:99999/");
    await page.click("#btnSend");
    await page.waitForFunction(() => document.querySelector("#respContent .err-banner"));
    assert.equal(await page.textContent("#respContent .err-banner"), "Invalid WebSocket URL: invalid port number");
    assert.equal(await page.evaluate(() => activeTab().streamSession), null);
  });
});

describe("stream lifecycle against a stand-in back end", () => {
  it("one poll chain per session; an ordinary send or a closed tab ends what runs", async () => {
    let inFlight = 0;
    let most = 0;
    let polls = 0;
    let release = null;
    const s = await openPage({
      "/rpc/stream/start": () => ({ ok: true }),
      "/rpc/stream/stop": () => ({ ok: true }),
      "/rpc/cancel": () => ({ ok: true }),
      "/rpc/stream/poll": async (body) => {
        inFlight++;
        most = Math.max(most, inFlight);
        const n = ++polls;
        await new Promise((r) => setTimeout(r, 30));
        inFlight--;
        const seq = body.after_seq + 1;
        // Six frames, the last with the end; then nothing new.
        const frames = n > 6 ? [] : [{ seq, direction: "in", event_type: "text", timestamp: "10:00:00.000", elapsed_ms: 1, size_bytes: 1, data: "f" + seq }];
        return { exists: true, kind: "ws", connected: n < 6, status_label: n < 6 ? "Connected (101 Switching Protocols)" : "Closed",
          elapsed_ms: n * 100, total_frames: Math.min(seq, 6), merged_text: "", new_frames: frames };
      },
      "/rpc/send": () => new Promise((r) => { release = r; }),
    });
    try {
      const page = s.page;
      await page.fill("#urlInput", "ws://peer.test/");
      await page.click("#btnSend");
      await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Closed");
      // An answer of an ended session that still brought frames is followed by one more poll.
      await waitFor(() => s.backend.callsTo("/rpc/stream/poll").length === 7, 5000, "the poll after the end");
      assert.equal(most, 1);
      assert.deepEqual(s.backend.callsTo("/rpc/stream/poll").map((c) => c.body.after_seq), [0, 1, 2, 3, 4, 5, 6]);
      assert.deepEqual(await page.$$eval(".rt-frame-row .rt-data", (els) => els.map((e) => e.textContent)), ["f6", "f5", "f4", "f3", "f2", "f1"]);

      // A live stream, then an ordinary request from the same tab: the stream is stopped.
      polls = 0;
      await page.click("#btnSend");
      await waitFor(() => s.backend.callsTo("/rpc/stream/start").length === 2, 5000, "the second start");
      const id = s.backend.callsTo("/rpc/stream/start")[1].body.session_id;
      await page.click("#methodTrigger");
      await page.click("#methodMenu .method-opt.m-GET");
      await page.fill("#urlInput", "http://peer.test/");
      await page.click("#btnSend");
      await waitFor(() => s.backend.callsTo("/rpc/stream/stop").some((c) => c.body.session_id === id), 5000, "the stop");
      // Closing the tab of a send in flight cancels it.
      await page.evaluate(() => addNewTab());
      await page.evaluate(() => closeTab(0));
      await waitFor(() => s.backend.callsTo("/rpc/cancel").length === 1, 5000, "the cancel");
      release({ ok: false, cancelled: true, error: "Request cancelled" });
    } finally {
      await s.close();
    }
  });
});

describe("an event stream that ends before its merged text is all fetched", () => {
  it("the polls after the end bring the rest, counted in bytes, and then the chain stops", async () => {
    // Parts as a bounded answer cuts them; "é" and "ü" make bytes and characters differ.
    const parts = ["é".repeat(50000), "a".repeat(200000), "ü".repeat(30000) + "END"];
    const ends = parts.map((_, i) => Buffer.byteLength(parts.slice(0, i + 1).join("")));
    const frame = (seq, data) => ({ seq, direction: "in", event_type: "message", timestamp: "10:00:00.000", elapsed_ms: 1, size_bytes: data.length, data });
    const s = await openPage({
      "/rpc/stream/start": () => ({ ok: true }),
      "/rpc/stream/poll": (body) => {
        // The first answer: streaming, the first part. Then the session has ended: the
        // answer with the end brings the last frame and the second part, the next the last
        // part with no frame, and then nothing new.
        const at = [0, ...ends].indexOf(body.merged_text_from);
        const ended = at > 0 || body.after_seq > 0;
        return { exists: true, kind: "sse", connected: !ended, status_label: ended ? "Stream Completed" : "Streaming (200 OK)",
          elapsed_ms: 5, total_frames: ended ? 2 : 1, merged_text: parts[at] || "", merged_text_from: body.merged_text_from,
          merged_text_bytes: ends[at] ?? body.merged_text_from, new_frames: body.after_seq < 2 && at < 2 ? [frame(body.after_seq + 1, "{}")] : [] };
      },
    });
    try {
      const page = s.page;
      const polls = () => s.backend.callsTo("/rpc/stream/poll");
      await page.click("#methodTrigger");
      await page.click("#methodMenu .method-opt.m-SSE");
      await page.fill("#urlInput", "http://peer.test/events");
      // Each poll of the chain is counted from its timer until its answer has been handled
      // (the next timer is set before that), so no count left means the chain has ended.
      await page.evaluate(() => {
        const plain = window.setTimeout;
        const chain = new Set();
        window.pollChain = chain;
        window.pollsTimed = 0;
        window.setTimeout = /** @type {any} */ ((fn, ms, ...args) => {
          if (typeof fn !== "function" || !String(fn).includes("pollSession")) return plain(fn, ms, ...args);
          const id = plain(async () => {
            try { await fn(...args); } finally { chain.delete(id); }
          }, ms);
          chain.add(id);
          /** @type {any} */ (window).pollsTimed++;
          return id;
        });
      });
      await page.click("#btnSend");
      await waitFor(() => polls().length >= 4, 20000, "the polls after the end");
      // The chain ends with the answer that brought nothing new.
      await waitFor(() => page.evaluate(() => /** @type {any} */ (window).pollChain.size === 0), 120000, "the end of the poll chain");
      assert.equal(await page.evaluate(() => /** @type {any} */ (window).pollsTimed), 4);
      assert.deepEqual(polls().map((c) => [c.body.after_seq, c.body.merged_text_from]), [[0, 0], [1, ends[0]], [2, ends[1]], [2, ends[2]]]);
      assert.equal(await page.evaluate(() => activeTab().streamSession.mergedText), parts.join(""));
      assert.equal(await page.textContent(".rt-status"), "Stream Completed");
    } finally {
      await s.close();
    }
  });
});

describe("polls that fail and polls that come late", () => {
  it("a failed poll is tried again and shows after three; a stop beats a late answer", async () => {
    let mode = "fail";
    let release = null;
    const answer = (connected, label) => ({ exists: true, kind: "ws", connected, status_label: label, elapsed_ms: 1, total_frames: 0, merged_text: "", new_frames: [] });
    const s = await openPage({
      "/rpc/stream/start": () => ({ ok: true }),
      "/rpc/stream/stop": () => ({ ok: true }),
      "/rpc/stream/poll": () => {
        if (mode === "fail") return { error: "Server Error" };
        if (mode === "hold") return new Promise((r) => { release = r; });
        return answer(true, "Connected (101 Switching Protocols)");
      },
    });
    try {
      const page = s.page;
      const status = () => page.textContent(".rt-status");
      const polls = () => s.backend.callsTo("/rpc/stream/poll");
      await page.fill("#urlInput", "ws://peer.test/");
      await page.click("#btnSend");
      await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Lost contact with the stream: Server Error", null, { timeout: 10000 });
      const at = polls().map((c) => c.at);
      assert.equal(at.length, 3);
      // Each poll is sent only after the wait that followed the failure before it (190 ms, then
      // 380): a busy machine can only make the gaps longer.
      assert.ok(at[1] - at[0] >= 185 && at[2] - at[1] >= 375, JSON.stringify(at));
      assert.equal(await page.textContent("#btnSend"), "Disconnect");

      // The app answers again: the session carries on.
      mode = "ok";
      await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Connected (101 Switching Protocols)", null, { timeout: 10000 });

      // A poll in flight when Stop is pressed answers "connected": the stop stands.
      mode = "hold";
      await waitFor(() => release, 5000, "a poll in flight");
      const held = release;
      release = null;
      await page.click("#btnSend");
      await page.waitForFunction(() => document.querySelector(".rt-status")?.textContent === "Disconnected");
      held(answer(true, "Connected (101 Switching Protocols)"));
      await waitFor(() => release, 5000, "the chain to go on after the late answer");
      assert.equal(await status(), "Disconnected");
      assert.equal(await page.textContent("#btnSend"), "Connect");
      assert.equal(await page.evaluate(() => activeTab().streamSession.connected), false);
      release(answer(false, "Disconnected"));
      await waitFor(async () => (await status()) === "Disconnected" && s.backend.callsTo("/rpc/stream/stop").length === 1, 5000, "the end");
    } finally {
      await s.close();
    }
  });
});

describe("timing and diff views", () => {
  it("draws the waterfall for a known timing", async () => {
    const s = await openPage({});
    try {
      const bars = await s.page.evaluate(() => {
        const box = document.createElement("div");
        renderTimingWaterfall(box, { response: { size_bytes: 2097152, duration_ms: 1000, timing: { total_ms: 120, dns_ms: 10, tcp_ms: 20, tls_ms: 30, ttfb_ms: 40, download_ms: 20 } } });
        return [...box.querySelectorAll(".wf-bar")].map((b) => [parseFloat(b.style.left).toFixed(2), parseFloat(b.style.width).toFixed(2)]);
      });
      assert.deepEqual(bars, [["0.00", "8.33"], ["8.33", "16.67"], ["25.00", "25.00"], ["50.00", "33.33"], ["83.33", "16.67"]]);
      const small = await s.page.evaluate(() => waterfallBars({ total_ms: 100, dns_ms: 0.5 }, 100).map((b) => b.width));
      assert.deepEqual(small, [1.2, 0, 0, 0, 0]);
      assert.equal(await s.page.evaluate(() => speedText(2097152, 1000)), "2.00 MB/s");
      assert.equal(await s.page.evaluate(() => speedText(512, 1000)), "0.5 KB/s");
      // Zeros: no bars, values of 0.00 ms, the total falls back to the duration.
      const zero = await s.page.evaluate(() => {
        const box = document.createElement("div");
        renderTimingWaterfall(box, { response: { duration_ms: 42, timing: {} } });
        return [box.querySelectorAll(".wf-bar").length, box.querySelector(".wf-total .wf-time").textContent, box.querySelector(".wf-time").textContent];
      });
      assert.deepEqual(zero, [0, "42.00 ms", "0.00 ms"]);
    } finally {
      await s.close();
    }
  });

  it("structural diff entries", async () => {
    const s = await openPage({});
    try {
      const d = (a, b) => s.page.evaluate(([x, y]) => computeJsonAstDiff(x, y), [a, b]);
      assert.deepEqual(await d({ a: 1 }, { a: 1, b: [1] }), [
        { kind: "same", path: "$.a", left: "1", right: "1" },
        { kind: "add", path: "$.b", left: "—", right: "[Array(1)]" },
      ]);
      assert.deepEqual((await d([1, 2, 3], [1, 2, 3, 4, 5])).filter((e) => e.kind !== "same").map((e) => [e.kind, e.path]), [["add", "$[3]"], ["add", "$[4]"]]);
      assert.deepEqual(await d({ "a b": 1 }, { "a b": "1" }), [{ kind: "chg", path: '$["a b"]', left: "1", right: '"1"' }]);
      assert.deepEqual(await d({ constructor: 1 }, {}), [{ kind: "rem", path: "$.constructor", left: "1", right: "—" }]);
      assert.deepEqual(await d({}, []), [{ kind: "chg", path: "$", left: "{Object(0)}", right: "[Array(0)]" }]);
      assert.deepEqual(await d({ x: {} }, { x: {} }), []);
    } finally {
      await s.close();
    }
  });

  it("a diff cut short says so instead of calling the payloads identical", async () => {
    const s = await openPage({});
    try {
      const page = s.page;
      await page.evaluate(() => {
        const big = JSON.stringify(Array.from({ length: 40000 }, (_, i) => i));
        const resp = (body, ms) => ({ status: 200, duration_ms: ms, is_json: true, body_raw: body, body_pretty: "", headers: [], timing: {} });
        const tab = activeTab();
        tab.pinnedResponse = resp(big, 10);
        tab.response = resp(big, 45);
        tab.respSubTab = "diff";
        renderResponsePane();
      });
      assert.match(await page.textContent("#respContent .diff-note"), /stopped after the first 30,000 nodes/);
      assert.equal(await page.$("#respContent .diff-identical"), null);
      assert.equal(await page.textContent("#respContent .diff-slower"), "+35ms");
      // Identical small bodies: the note of no differences, every field with "=" under All Fields.
      await page.evaluate(() => {
        const tab = activeTab();
        tab.pinnedResponse = { ...tab.pinnedResponse, body_raw: '{"a":1,"b":[true]}' };
        tab.response = { ...tab.response, body_raw: '{"a":1,"b":[true]}', duration_ms: 0 };
        renderResponsePane();
      });
      assert.equal(await page.textContent("#respContent .diff-identical"), "Identical JSON payloads (0 differences)");
      assert.equal(await page.textContent("#respContent .diff-faster"), "-10ms");
      await page.click("#diffShowAll");
      assert.deepEqual(await page.$$eval("#respContent .diff-sign", (els) => els.map((e) => e.textContent)), ["=", "="]);
      // Long texts compared line by line stop at 4,000 lines and say so.
      await page.evaluate(() => {
        const tab = activeTab();
        const lines = (n, tag) => Array.from({ length: n }, (_, i) => (i === 2 ? tag : "line " + i)).join("\n");
        tab.pinnedResponse = { ...tab.pinnedResponse, is_json: false, body_raw: lines(5000, "left"), body_pretty: "" };
        tab.response = { ...tab.response, is_json: false, body_raw: lines(5000, "right"), body_pretty: "" };
        tab.diffFilterMode = "changes";
        renderResponsePane();
      });
      assert.match(await page.textContent("#respContent .diff-note"), /stopped after the first 4,000 lines/);
      assert.deepEqual(await page.$$eval("#respContent .diff-table tr", (rows) => rows.map((r) => r.textContent)), ["3leftright"]);
    } finally {
      await s.close();
    }
  });

  it("the compare dialog runs both sides and shows a failed side", async () => {
    const s = await openPage({
      "/rpc/compare-envs": () => ({ ok: true, left: { ok: true, name: "Dev", response: { status: 200 } }, right: { ok: false, name: "Prod", error: "Connection failed" } }),
    });
    try {
      const page = s.page;
      await page.click("#btnCompareEnvs");
      assert.deepEqual(await page.$$eval("#cmpEnvA option", (o) => o.map((x) => x.textContent)), ["No Environment"]);
      await page.click("#btnRunCompare");
      await page.waitForFunction(() => document.querySelector("#respContent .err-banner"));
      assert.equal(await page.textContent("#respContent .err-banner"), "Dev: OK  |  Prod: Connection failed");
      assert.deepEqual(s.backend.callsTo("/rpc/compare-envs")[0].body.env_a_id, null);
    } finally {
      await s.close();
    }
  });
});

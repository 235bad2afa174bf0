// Page benchmarks of what the page holds and draws: the JS heap after rounds of a new tab with
// a 10 MB JSON answer (shown, pinned, sent again, diffed, compared in a dialog, viewed as a
// graph) that is then closed; and the time of one stream-pane redraw, layout included, with
// a frame of a given size as the newest frame (text, and control characters).
// Run: node bench/ui/closed_tabs_frames.js [UI_DIR ...]
//   each UI_DIR is a copy of ui/ (default: this tree's); several are measured side by side,
//   alternating, each in a fresh browser over a stand-in back end
//   ROUNDS=9  tabs opened and closed   MB=10  answer size   REDRAWS=5  redraws per size
//   SIZES=1024,1048576,4194304,9437184  frame sizes in characters
"use strict";
const path = require("path");
const { execFileSync } = require("child_process");

const ROUNDS = Number(process.env.ROUNDS || 9);
const MB = Number(process.env.MB || 10);
const REDRAWS = Number(process.env.REDRAWS || 5);
const SIZES = (process.env.SIZES || "1024,1048576,4194304,9437184").split(",").map(Number);

function answerOf(bytes) {
  const items = [];
  let n = 2;
  for (let i = 0; n < bytes; i++) {
    const item = { id: i, name: "item " + i, tags: ["a", "b"], price: i * 1.25, note: "n".repeat(40) };
    n += JSON.stringify(item).length + 1;
    items.push(item);
  }
  return JSON.stringify(items);
}

function frameOf(size, control) {
  const unit = control ? Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join("") : "frame text of words and spaces\n";
  return unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
}

async function measure() {
  const { openPage } = require("../../tests/ui/lib/harness");
  const body = answerOf(MB * 1e6);
  const response = () => ({ status: 200, status_text: "OK", size_bytes: body.length, human_size: MB + " MB", content_type: "application/json",
    is_json: true, headers: [["content-type", "application/json"]], body_raw: body, body_pretty: "", timing: {}, duration_ms: 5 });
  let frames = [];
  const s = await openPage({
    "/rpc/send": () => ({ ok: true, response: response(), history: [] }),
    "/rpc/compare-envs": () => ({ ok: true, left: { ok: true, name: "A", response: response() }, right: { ok: true, name: "B", response: response() } }),
    "/rpc/stream/start": () => ({ ok: true }),
    "/rpc/stream/stop": () => ({ ok: true }),
    "/rpc/stream/poll": (b) => {
      const fresh = frames.filter((f) => f.seq > b.after_seq);
      return { exists: true, kind: "ws", connected: true, status_label: "Connected", elapsed_ms: 1, total_frames: frames.length, merged_text: "", new_frames: fresh };
    },
  });
  const page = s.page;
  const out = { heap: [], redraw: {} };
  try {
    const cdp = await page.context().newCDPSession(page);
    const heapMB = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      await cdp.send("HeapProfiler.collectGarbage");
      return (await cdp.send("Runtime.getHeapUsage")).usedSize / 1048576;
    };
    const shown = () => page.waitForFunction(() => { const t = activeTab(); return !!(t.response && document.querySelector(".jt-row")); }).then((h) => h.dispose());
    out.heap.push(await heapMB());
    for (let r = 0; r < ROUNDS; r++) {
      await page.evaluate(() => addNewTab());
      await page.fill("#urlInput", "http://127.0.0.1:9/answer");
      await page.click("#btnSend");
      await shown();
      await page.click(".seg-opt[data-mode='graph']");
      await page.click(".seg-opt[data-mode='tree']");
      await page.click(".pin-btn");
      await page.click("#btnSend");
      await shown();
      await page.click("#respSubTabs [data-rtab='diff']");
      await page.evaluate(() => openCompareModal());
      await page.click("#btnRunCompare");
      await page.waitForFunction(() => activeTab().compareResult && !activeTab().comparingNow).then((h) => h.dispose());
      await page.evaluate(() => closeTab(state.activeTabIdx));
      out.heap.push(await heapMB());
    }

    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", "ws://127.0.0.1:9/frames");
    let seq = 1;
    frames = [{ seq: seq++, direction: "sys", event_type: "open", timestamp: "10:00:00.000", elapsed_ms: 0, size_bytes: 9, data: "Connected" }];
    await page.click("#btnSend");
    for (const control of [false, true]) {
      for (const size of SIZES) {
        const f = { seq: seq++, direction: "in", event_type: "text", timestamp: "10:00:00.000", elapsed_ms: 1, size_bytes: size, data: frameOf(size, control) };
        frames = [frames[0], f];
        await page.waitForFunction((n) => activeTab().streamSession.afterSeq === n, f.seq, { timeout: 120000 }).then((h) => h.dispose());
        const ms = await page.evaluate((n) => {
          const times = [];
          for (let i = 0; i < n; i++) {
            const t = performance.now();
            renderResponsePane();
            document.querySelector(".rt-detail").getBoundingClientRect();
            times.push(performance.now() - t);
          }
          return times.sort((a, b) => a - b)[times.length >> 1];
        }, REDRAWS);
        out.redraw[(control ? "control " : "text ") + size] = ms;
      }
    }
  } finally {
    await s.close();
  }
  return out;
}

async function main() {
  if (process.env.BENCH_CHILD) {
    process.stdout.write(JSON.stringify(await measure()));
    return;
  }
  const dirs = process.argv.slice(2);
  if (!dirs.length) dirs.push(path.resolve(__dirname, "../../ui"));
  const results = [];
  for (const dir of dirs) {
    const text = execFileSync(process.execPath, [__filename], { env: Object.assign({}, process.env, { BENCH_CHILD: "1", TARMEL_UI_DIR: dir }), encoding: "utf8", maxBuffer: 1 << 26 });
    results.push({ dir, r: JSON.parse(text) });
  }
  for (const { dir, r } of results) {
    console.log(dir);
    console.log("  heap after 0.." + ROUNDS + " closed tabs (MB): " + r.heap.map((h) => h.toFixed(1)).join(" "));
    for (const [k, ms] of Object.entries(r.redraw)) console.log("  redraw, newest frame " + k + " chars: " + ms.toFixed(1) + " ms");
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

// Wheel-scrolling a sidebar of many requests, in the real window (GTK + WebKitGTK under Xvfb)
// and in Chromium beside it. Each run gets a copy of one data directory: the seeded data plus
// one collection of REQUESTS requests at its root, all shown. The pointer is put over the
// sidebar and the wheel turned down one notch every WHEEL_MS (xdotool in the window, the
// DevTools mouse in Chromium); sidebar_scroll_probe.js, run inside the page, reports the
// frames painted from the first wheel event for SPAN_MS and the longest frame, and before
// that the same for SPAN_MS with no input, which is what the window gives a page at rest. In
// the window the web process's main thread's CPU time is sampled too: within the worst frame,
// and per frame, which a busy machine does not stretch as it stretches wall time.
// Run: node bench/ui/window_sidebar_scroll.js TARMEL_BIN [OTHER_TARMEL_BIN ...]
//   REQUESTS=10000  ROUNDS=3  SPAN_MS=6000  WHEEL_MS=50  WHERE=window,chromium
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");
const { sleep, startWindow, startChromium, dataWithRequests, median } = require("./window_lib");

const BINS = process.argv.slice(2);
const REQUESTS = Number(process.env.REQUESTS || 10000);
const ROUNDS = Number(process.env.ROUNDS || 3);
const SPAN_MS = Number(process.env.SPAN_MS || 6000);
const WHEEL_MS = Number(process.env.WHEEL_MS || 50);
const WHERE = (process.env.WHERE || "window,chromium").split(",");
// Time after the page is up before the frames at rest are counted (and then the wheel turns),
// so start-up work (first save, update check) is over.
const SETTLE_MS = Number(process.env.SETTLE_MS || 3000);
const PROBE = fs.readFileSync(path.join(__dirname, "sidebar_scroll_probe.js"), "utf8")
  .replace(/SPAN_MS/g, String(SPAN_MS)).replace(/SETTLE_MS/g, String(SETTLE_MS));
// Notches: the whole span and a second more, so the wheel turns until the probe reports.
const NOTCHES = Math.ceil((SPAN_MS + 1000) / WHEEL_MS);

function copyData(template) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-scroll-"));
  fs.cpSync(template, path.join(dir, "data"), { recursive: true });
  return dir;
}

async function inWindow(bin, template) {
  const dir = copyData(template);
  const w = await startWindow(bin, PROBE, { dataDir: path.join(dir, "data") });
  try {
    await w.gotUrl;
    const ready = await w.probe.wait("ready", 60000);
    const idle = await w.probe.wait("idleFrames", SETTLE_MS + SPAN_MS + 60000);
    const id = w.windowId();
    // Over the sidebar's list: left column, below its search row.
    w.xdo(["mousemove", "--window", id, "120", "450"]);
    const cpu = w.sampleCpu();
    const wheel = spawn("/usr/bin/xdotool", ["click", "--repeat", String(NOTCHES), "--delay", String(WHEEL_MS), "5"],
      { env: Object.assign({}, process.env, { DISPLAY: w.display }), stdio: "ignore" });
    wheel.on("error", () => {});
    const result = await w.probe.wait("frames", SPAN_MS + 120000);
    wheel.kill();
    cpu.stop();
    // The page thread's CPU time: in the worst frame, and per frame over the whole span.
    result.worstCpuMs = cpu.cpuMs(result.worstFrom, result.worstFrom + result.worstMs);
    result.cpuPerFrameMs = Math.round((10 * cpu.cpuMs(result.from, result.to)) / result.frames) / 10;
    return { ready, idle, result };
  } finally {
    await w.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function inChromium(bin, template) {
  const dir = copyData(template);
  const c = await startChromium(bin, PROBE, { dataDir: path.join(dir, "data") });
  try {
    const ready = await c.probe.wait("ready", 60000);
    const idle = await c.probe.wait("idleFrames", SETTLE_MS + SPAN_MS + 60000);
    await c.page.mouse.move(120, 450);
    const report = c.probe.wait("frames", SPAN_MS + 120000);
    let done = false;
    report.then(() => { done = true; }, () => { done = true; });
    for (let i = 0; i < NOTCHES && !done; i++) {
      await c.page.mouse.wheel(0, 100);
      await sleep(WHEEL_MS);
    }
    return { ready, idle, result: await report };
  } finally {
    await c.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

(async () => {
  if (!BINS.length) throw new Error("usage: node bench/ui/window_sidebar_scroll.js TARMEL_BIN [OTHER_TARMEL_BIN ...]");
  const data = await dataWithRequests(BINS[0], REQUESTS);
  const rows = [];
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 === 0 ? BINS : BINS.slice().reverse();
      for (const bin of order) {
        for (const where of WHERE) {
          const { ready, idle, result: r } = where === "window" ? await inWindow(bin, data.data) : await inChromium(bin, data.data);
          const cpu = r.worstCpuMs === undefined ? "" : ` (page thread CPU ${r.worstCpuMs} ms; ${r.cpuPerFrameMs} ms per frame)`;
          console.log(`${where.padEnd(8)} ${bin}  wheel: ${r.frames} frames in ${SPAN_MS} ms, worst frame ${r.worstMs} ms${cpu}, ` +
            `p95 ${r.p95Ms} ms, longest hold ${r.maxHoldMs} ms; at rest: ${idle.idleFrames} frames, worst ${idle.idleWorstMs} ms, ` +
            `p95 ${idle.idleP95Ms} ms  (${r.wheels} wheel events, ${r.scrolledPx} px scrolled, ` +
            `${r.rowsInDom} rows in the document of a list ${ready.height} px tall)`);
          rows.push({ where, bin, frames: r.frames, worst: r.worstMs, p95: r.p95Ms, idleWorst: idle.idleWorstMs, idleP95: idle.idleP95Ms,
            worstCpu: r.worstCpuMs, perFrame: r.cpuPerFrameMs });
        }
      }
    }
  } finally {
    fs.rmSync(data.dir, { recursive: true, force: true });
  }
  for (const bin of BINS) {
    for (const where of WHERE) {
      const mine = rows.filter((r) => r.bin === bin && r.where === where);
      console.log(`median ${where} ${bin}: ${median(mine.map((r) => r.frames))} frames, worst frame ${median(mine.map((r) => r.worst))} ms, ` +
        `p95 ${median(mine.map((r) => r.p95))} ms; at rest worst ${median(mine.map((r) => r.idleWorst))} ms, p95 ${median(mine.map((r) => r.idleP95))} ms` +
        (where === "window" ? `; page thread CPU in the worst frame ${median(mine.map((r) => r.worstCpu))} ms, per frame ${median(mine.map((r) => r.perFrame))} ms` : ""));
    }
  }
})().catch((e) => { console.error(e); process.exit(1); });

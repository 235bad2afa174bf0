// The first view of a large JSON answer, in the real window (GTK + WebKitGTK under Xvfb) and
// in Chromium beside it: the page's URL field is pointed at a local server answering a JSON
// array of BODY_MB MiB, Ctrl+Enter is pressed (xdotool in the window, the DevTools keyboard
// in Chromium), and first_view_probe.js, run inside the page, reports the time to the first
// tree rows painted, to every row made, and the longest the page's main thread was held; also
// the page thread's longest tasks by CPU time (in Chromium from the browser's trace, in the
// window the web process's main thread's CPU time within each hold over 50 ms).
// Run: node bench/ui/window_first_view.js TARMEL_BIN [OTHER_TARMEL_BIN ...]
//   BODY_MB=50  ROUNDS=3  WHERE=window,chromium  PERF=1 (the window's longest hold split by library)
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const { spawn, spawnSync } = require("child_process");
const { bodyOfSize } = require("./json_body.js");
const { startWindow, startChromium, traceTasks, median, webProcessOf } = require("./window_lib");

const BINS = process.argv.slice(2);
const BODY_MB = Number(process.env.BODY_MB || 50);
const ROUNDS = Number(process.env.ROUNDS || 3);
const WHERE = (process.env.WHERE || "window,chromium").split(",");
const PERF = process.env.PERF === "1";
// Time after the page is up before Ctrl+Enter, so its start-up work (first save, update
// check) is over, as it is for a user.
const SETTLE_MS = Number(process.env.SETTLE_MS || 3000);
const PROBE = fs.readFileSync(path.join(__dirname, "first_view_probe.js"), "utf8");

function serve(body) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "application/json", "Content-Length": body.length });
    res.end(body);
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server)));
}

async function inWindow(bin, target) {
  const w = await startWindow(bin, PROBE.replace(/PROBE_URL/g, target));
  try {
    await w.gotUrl;
    await w.probe.wait("ready", 60000);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const id = w.windowId();
    w.xdo(["windowfocus", "--sync", id]);
    const cpu = w.sampleCpu();
    const perf = PERF ? startPerf(webProcessOf(w.app.pid)) : null;
    if (perf) await new Promise((r) => setTimeout(r, 500));
    w.xdo(["key", "--clearmodifiers", "ctrl+Return"]);
    const first = await w.probe.wait("firstViewMs", 120000);
    const settled = await w.probe.wait("settledMs", 120000);
    cpu.stop();
    if (perf) {
      await perf.stop();
      const longest = settled.gaps.slice().sort((a, b) => b.ms - a.ms)[0];
      if (longest) {
        const from = settled.origin + longest.at;
        if (process.env.PERF_DEBUG) console.log(`  hold in perf's clock: ${perf.mono(from)} s to ${perf.mono(from + longest.ms)} s`);
        console.log(`  hold at ${longest.at} ms (${longest.ms} ms): page thread's samples by library: ` +
          perf.split(from, from + longest.ms).map(([dso, ms]) => `${dso} ${ms} ms`).join(", "));
      }
    }
    // The page thread's CPU time within each hold: the longest holds by it.
    const tasks = settled.gaps.map((g) => {
      const from = settled.origin + g.at;
      return { cpuMs: cpu.cpuMs(from, from + g.ms), wallMs: g.ms, what: "hold at " + g.at + " ms" };
    }).sort((a, b) => b.cpuMs - a.cpuMs).slice(0, 3);
    return { first, settled, steps: w.probe.steps(), tasks };
  } finally {
    await w.stop();
  }
}

// PERF=1: perf records the web process's main thread from just before Ctrl+Enter to the end,
// and the longest hold's samples are split by the library they ran in (the page's script runs
// in JavaScriptCore and its JIT code; layout, style and paint in WebKit; page faults of fresh
// memory in the kernel). WebKit's own symbols are not installed, so this is as far as it goes.
function startPerf(tid) {
  const file = path.join(os.tmpdir(), "tarmel-first-view-" + process.pid + ".perf");
  const rate = 4000;
  const rec = spawn("perf", ["record", "-q", "-F", String(rate), "-k", "CLOCK_MONOTONIC", "-t", String(tid), "-o", file], { stdio: "ignore" });
  // Date.now() minus the monotonic clock perf stamps samples with.
  const offset = Date.now() - Number(process.hrtime.bigint() / 1000000n);
  let samples = [];
  return {
    async stop() {
      rec.kill("SIGINT");
      await new Promise((r) => rec.on("exit", r));
      const out = spawnSync("perf", ["script", "-i", file, "-F", "time,ip,dso"], { encoding: "utf8", maxBuffer: 1 << 28 }).stdout || "";
      samples = out.split("\n").map((l) => /^\s*([\d.]+):\s+[0-9a-f]+\s+(?:\S.*\s)?\(([^)]*)\)\s*$/.exec(l)).filter(Boolean)
        .map((m) => [Number(m[1]) * 1000 + offset, path.basename(m[2])]);
      if (process.env.PERF_DEBUG) console.log("  perf: " + samples.length + " samples, " + (samples.length ? samples[0][0] + ".." + samples[samples.length - 1][0] : "") + " (Date.now() now " + Date.now() + ")");
      if (process.env.PERF_DEBUG) console.log("  perf: kept " + file + ", monotonic = Date.now() - " + offset);
      else fs.rmSync(file, { force: true });
    },
    mono: (t) => ((t - offset) / 1000).toFixed(6),
    // [library, ms] within [from, to) (Date.now() times), the most first.
    split(from, to) {
      const by = new Map();
      for (const [t, dso] of samples) if (t >= from && t < to) by.set(dso, (by.get(dso) || 0) + 1000 / rate);
      return [...by.entries()].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([d, ms]) => [d, Math.round(ms)]);
    },
  };
}

async function inChromium(bin, target) {
  const c = await startChromium(bin, PROBE.replace(/PROBE_URL/g, target));
  try {
    await c.probe.wait("ready", 60000);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const stopTrace = await traceTasks(c.page);
    await c.page.keyboard.press("Control+Enter");
    const first = await c.probe.wait("firstViewMs", 120000);
    const settled = await c.probe.wait("settledMs", 120000);
    return { first, settled, steps: c.probe.steps(), tasks: await stopTrace() };
  } finally {
    await c.stop();
  }
}

(async () => {
  if (!BINS.length) throw new Error("usage: node bench/ui/window_first_view.js TARMEL_BIN [OTHER_TARMEL_BIN ...]");
  const server = await serve(Buffer.from(bodyOfSize(BODY_MB * 1048576).text));
  const target = "http://127.0.0.1:" + server.address().port + "/big.json";
  const rows = [];
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? BINS : BINS.slice().reverse();
    for (const bin of order) {
      for (const where of WHERE) {
        const r = where === "window" ? await inWindow(bin, target) : await inChromium(bin, target);
        const steps = r.steps.map((s) => `${s.step} ${s.ms} ms @${s.at}`).join(", ");
        const tasks = r.tasks.length ? "; longest by CPU time: " + r.tasks.map((t) => `${t.cpuMs} ms (wall ${t.wallMs}, ${t.what})`).join(", ") : "";
        console.log(`${where.padEnd(8)} ${bin}  first view ${r.first.firstViewMs} ms, all rows ${r.settled.settledMs} ms, ` +
          `longest hold ${r.settled.maxGapMs} ms${tasks}  [${steps}]`);
        if (process.env.GAPS) console.log("  holds over 50 ms (at, ms): " + r.settled.gaps.map((g) => g.at + ":" + g.ms).join(" "));
        rows.push({ where, bin, first: r.first.firstViewMs, settled: r.settled.settledMs, gap: r.settled.maxGapMs, cpu: r.tasks.length ? r.tasks[0].cpuMs : 0 });
      }
    }
  }
  for (const bin of BINS) {
    for (const where of WHERE) {
      const mine = rows.filter((r) => r.bin === bin && r.where === where);
      const cpu = `, longest by CPU time ${median(mine.map((r) => r.cpu))} ms`;
      console.log(`median ${where} ${bin}: first view ${median(mine.map((r) => r.first))} ms, all rows ${median(mine.map((r) => r.settled))} ms, ` +
        `longest hold ${median(mine.map((r) => r.gap))} ms${cpu}`);
    }
  }
  server.close();
})().catch((e) => { console.error(e); process.exit(1); });

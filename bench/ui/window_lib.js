// What the real-window benchmarks share: the program started with a probe script on a fresh
// Xvfb display (or headless, for Chromium beside it), the probe's console lines collected,
// and a data directory with one collection of many requests.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const crypto = require("crypto");
const { spawn, spawnSync } = require("child_process");
const { startXvfb, stopProcess } = require("../../tests/ui/lib/xvfb");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}

// Collects the probe's "tarmel-probe {json}" lines from console text and resolves each awaited
// kind (the first line holding a key).
function probeReader() {
  const seen = [];
  const waiters = [];
  return {
    line(text) {
      const m = /tarmel-probe (\{.*\})/.exec(text);
      if (!m) return;
      const obj = JSON.parse(m[1]);
      seen.push(obj);
      for (const w of waiters.splice(0)) if (!w(obj)) waiters.push(w);
    },
    wait(key, ms) {
      const got = seen.find((o) => key in o);
      if (got) return Promise.resolve(got);
      return new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error("no " + key + " from the page")), ms);
        waiters.push((o) => (key in o ? (clearTimeout(t), resolve(o), true) : false));
      });
    },
    // The first line for which `pred` holds.
    waitWhere(pred, ms) {
      const got = seen.find(pred);
      if (got) return Promise.resolve(got);
      return new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error("no awaited line from the page")), ms);
        waiters.push((o) => (pred(o) ? (clearTimeout(t), resolve(o), true) : false));
      });
    },
    all() { return seen; },
    steps() { return seen.filter((o) => o.step); },
  };
}

// Calls `fn` with each whole line of a stream.
function eachLine(stream, fn) {
  let buf = "";
  stream.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      fn(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
    }
  });
}

// Starts `bin` with `args` on `opts.dataDir` (else a fresh one, removed by stop()). The probe
// reads the page's console lines, which WebKitGTK writes to the web process's stderr.
function startApp(bin, args, env, opts = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-bench-"));
  const probe = probeReader();
  // The web process's output is a pipe here: line buffering (stdbuf's settings reach the
  // child processes through the environment).
  const app = spawn("/usr/bin/stdbuf", ["-oL", bin, ...args], {
    env: Object.assign({}, process.env, { TARMEL_DATA_DIR: opts.dataDir || path.join(dir, "data"), TARMEL_PRINT_ADDRESS: "1",
      TARMEL_UPDATE_URL: "http://127.0.0.1:9/latest.json" }, env),
    stdio: ["ignore", "pipe", "pipe"],
  });
  eachLine(app.stderr, (line) => {
    if (process.env.PROBE_DEBUG) console.error("app! " + line);
    probe.line(line);
  });
  let url = null;
  const gotUrl = new Promise((resolve, reject) => {
    eachLine(app.stdout, (line) => {
      const m = /http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f-]+/.exec(line);
      if (m && !url) { url = m[0]; resolve(url); }
      if (process.env.PROBE_DEBUG) console.error("app: " + line);
      probe.line(line);
    });
    app.on("exit", (code) => reject(new Error("tarmel exited " + code)));
  });
  return {
    app, dir, probe, gotUrl,
    async stop() {
      await stopProcess(app);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The program's window on a fresh Xvfb display with `probeText` run in its page; `xdo(args)`
// runs xdotool on that display. Call stop() when done.
async function startWindow(bin, probeText, opts = {}) {
  const x = await startXvfb();
  const probeFile = path.join(os.tmpdir(), "tarmel-probe-" + process.pid + "-" + crypto.randomUUID() + ".js");
  fs.writeFileSync(probeFile, probeText);
  const env = { DISPLAY: x.display, WAYLAND_DISPLAY: "", GDK_BACKEND: "x11", GTK_USE_PORTAL: "0",
    TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: probeFile };
  // Compositing off, as in the window tests; COMPOSITING=1 leaves WebKit's compositing on (GL,
  // drawn in software under Xvfb), as in a user's window.
  if (process.env.COMPOSITING !== "1") env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  const s = startApp(bin, [], env, opts);
  const xdo = (args) => spawnSync("/usr/bin/xdotool", args, { env: Object.assign({}, process.env, { DISPLAY: x.display }), encoding: "utf8" });
  return Object.assign({}, s, {
    display: x.display,
    // Starts sampling the CPU time of the page's thread (the web process's main thread), or
    // with `ui` of the window's own thread (the program's main thread, where GTK runs).
    sampleCpu(ui) { return sampleThreadCpu(ui ? s.app.pid : webProcessOf(s.app.pid)); },
    xdo,
    windowId() {
      const id = (xdo(["search", "--onlyvisible", "--name", "^Tarmel$"]).stdout || "").trim().split("\n")[0];
      if (!id) throw new Error("no window");
      return id;
    },
    async stop() {
      await s.stop();
      await stopProcess(x.proc);
      fs.rmSync(probeFile, { force: true });
    },
  });
}

// `tarmel --headless` and headless Chromium on its page, with `probeText` run in the page
// before its own script (viewport 1320x820; the program's data in `opts.dataDir` or a fresh
// one). The page's console lines go to the probe. Call stop() when done.
async function startChromium(bin, probeText, opts = {}) {
  const { chromium } = require("playwright-core");
  const s = startApp(bin, ["--headless"], {}, opts);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-bench-profile-"));
  let context;
  const stop = async () => {
    if (context) await context.close();
    await s.stop();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    const url = await s.gotUrl;
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, viewport: { width: 1320, height: 820 },
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.on("console", (m) => s.probe.line(m.text()));
    await page.addInitScript(probeText);
    await page.goto(url);
    return Object.assign({}, s, { page, stop });
  } catch (e) {
    await stop();
    throw e;
  }
}

// The WebKit web process started by the program `pid`.
function webProcessOf(pid) {
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync("/proc/" + name + "/stat", "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && comm.startsWith("WebKitWebProces")) return Number(name);
    } catch (e) { /* gone */ }
  }
  throw new Error("no web process under " + pid);
}

// Samples the CPU time a thread has run (its schedstat) every few milliseconds, so a hold the
// page saw can be told apart: its own work, or a machine too busy to run it. cpuMs(from, to)
// gives the thread's CPU time between two wall-clock times (Date.now() values).
function sampleThreadCpu(tid) {
  const file = "/proc/" + tid + "/task/" + tid + "/schedstat";
  const samples = [];
  const take = () => {
    try {
      samples.push([Date.now(), Number(fs.readFileSync(file, "utf8").split(" ")[0]) / 1e6]);
    } catch (e) { /* ended */ }
  };
  take();
  const timer = setInterval(take, 5);
  const at = (t) => {
    let i = samples.findIndex((x) => x[0] >= t);
    if (i < 0) return samples[samples.length - 1][1];
    if (i === 0) return samples[0][1];
    const [t0, c0] = samples[i - 1];
    const [t1, c1] = samples[i];
    return t1 === t0 ? c1 : c0 + ((c1 - c0) * (t - t0)) / (t1 - t0);
  };
  return {
    stop() { clearInterval(timer); take(); },
    cpuMs: (from, to) => Math.round(at(to) - at(from)),
  };
}

// Records Chromium's trace of the page from now on; stop() gives the page thread's longest
// tasks by the CPU time they took ({ cpuMs, wallMs, what }, the longest first), which a busy
// machine stretches far less than their wall time.
async function traceTasks(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
  await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8"] } });
  return async (count = 3) => {
    const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.end");
    await complete;
    const mains = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => e.pid + ":" + e.tid));
    const busiest = new Map();
    for (const e of events) {
      const key = e.pid + ":" + e.tid;
      if (e.name === "FunctionCall" && mains.has(key)) busiest.set(key, (busiest.get(key) || 0) + 1);
    }
    const main = [...busiest.entries()].sort((a, b) => b[1] - a[1])[0];
    const own = events.filter((e) => main && e.pid + ":" + e.tid === main[0] && e.ph === "X");
    return own.filter((e) => e.name === "RunTask").sort((a, b) => (b.tdur || 0) - (a.tdur || 0)).slice(0, count).map((t) => {
      const inside = own.filter((e) => e !== t && e.name !== "RunTask" && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur)
        .sort((a, b) => (b.tdur || 0) - (a.tdur || 0))[0];
      return { cpuMs: Math.round((t.tdur || 0) / 1000), wallMs: Math.round(t.dur / 1000), what: inside ? inside.name : "" };
    });
  };
}

// A data directory (`<dir>/data`): a first start of `bin` seeds it; `requests` adds a
// collection of that many requests at its root, written the way the program stores
// collections. Remove `dir` when done.
async function dataWithRequests(bin, requests) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-data-"));
  const data = path.join(dir, "data");
  const cols = path.join(data, "collections");
  const app = spawn(bin, ["--headless"], { env: Object.assign({}, process.env, { TARMEL_DATA_DIR: data }), stdio: "ignore" });
  await waitFor(() => fs.existsSync(cols) && fs.readdirSync(cols).length > 0, 20000, "seeded data");
  await stopProcess(app);
  if (requests) {
    const seeded = path.join(cols, fs.readdirSync(cols)[0]);
    const template = JSON.parse(fs.readFileSync(seeded, "utf8")).requests[0];
    const col = { id: crypto.randomUUID(), name: "Big", description: "", requests: [] };
    for (let i = 0; i < requests; i++) {
      col.requests.push(Object.assign({}, template, { id: crypto.randomUUID(), name: "Request " + i, url: "{{json_api}}/posts/" + i }));
    }
    fs.writeFileSync(path.join(cols, "big-" + col.id.slice(0, 8) + ".json"), JSON.stringify(col, null, 2));
  }
  return { dir, data };
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

module.exports = { sleep, waitFor, probeReader, startApp, startWindow, startChromium, traceTasks, dataWithRequests, median, webProcessOf };

// The first view of a large JSON answer, in the real window (GTK + WebKitGTK under Xvfb) and
// in Chromium beside it: the page's URL field is pointed at a local server answering a JSON
// array of BODY_MB MiB, Ctrl+Enter is pressed (xdotool in the window, the DevTools keyboard
// in Chromium), and first_view_probe.js, run inside the page, reports the time to the first
// tree rows painted, to every row made, and the longest the page's main thread was held.
// Run: node bench/ui/window_first_view.js TARMEL_BIN [OTHER_TARMEL_BIN ...]
//   BODY_MB=50  ROUNDS=3  WHERE=window,chromium
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const { spawn, spawnSync } = require("child_process");
const { chromium } = require("playwright-core");
const { startXvfb, stopProcess } = require("../../tests/ui/lib/xvfb");
const { bodyOfSize } = require("./json_body.js");

const BINS = process.argv.slice(2);
const BODY_MB = Number(process.env.BODY_MB || 50);
const ROUNDS = Number(process.env.ROUNDS || 3);
const WHERE = (process.env.WHERE || "window,chromium").split(",");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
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

// Collects the probe's lines from a stream of console text and resolves each awaited kind.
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
    steps() { return seen.filter((o) => o.step); },
  };
}

function startApp(bin, args, env) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-fv-"));
  const probe = probeReader();
  // The web process's output is a pipe here: line buffering (stdbuf's settings reach the
  // child processes through the environment).
  const app = spawn("/usr/bin/stdbuf", ["-oL", bin, ...args], {
    env: Object.assign({}, process.env, { TARMEL_DATA_DIR: path.join(dir, "data"), TARMEL_PRINT_ADDRESS: "1",
      TARMEL_UPDATE_URL: "http://127.0.0.1:9/latest.json" }, env),
    stdio: ["ignore", "pipe", "pipe"],
  });
  // WebKitGTK writes the page's console messages to the web process's stderr.
  let errBuf = "";
  app.stderr.on("data", (d) => {
    errBuf += d;
    let nl;
    while ((nl = errBuf.indexOf("\n")) >= 0) {
      probe.line(errBuf.slice(0, nl));
      errBuf = errBuf.slice(nl + 1);
    }
  });
  let buf = "";
  let url = null;
  const gotUrl = new Promise((resolve, reject) => {
    app.stdout.on("data", (d) => {
      buf += d;
      let nl;
      while ((nl = buf.indexOf("\n")) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        const m = /http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f-]+/.exec(line);
        if (m && !url) { url = m[0]; resolve(url); }
        if (process.env.PROBE_DEBUG) console.error("app: " + line);
        probe.line(line);
      }
    });
    app.on("exit", (code) => reject(new Error("tarmel exited " + code)));
  });
  return { app, dir, probe, gotUrl };
}

async function inWindow(bin, target) {
  const x = await startXvfb();
  const probeFile = path.join(os.tmpdir(), "tarmel-probe-" + process.pid + ".js");
  fs.writeFileSync(probeFile, PROBE.replace(/PROBE_URL/g, target));
  const env = { DISPLAY: x.display, WAYLAND_DISPLAY: "", GDK_BACKEND: "x11", GTK_USE_PORTAL: "0",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1", TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: probeFile };
  const s = startApp(bin, [], env);
  try {
    await s.gotUrl;
    await s.probe.wait("ready", 60000);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const xdo = (args) => spawnSync("/usr/bin/xdotool", args, { env: Object.assign({}, process.env, { DISPLAY: x.display }), encoding: "utf8" });
    const id = (xdo(["search", "--onlyvisible", "--name", "^Tarmel$"]).stdout || "").trim().split("\n")[0];
    if (!id) throw new Error("no window");
    xdo(["windowfocus", "--sync", id]);
    xdo(["key", "--clearmodifiers", "ctrl+Return"]);
    const first = await s.probe.wait("firstViewMs", 120000);
    const settled = await s.probe.wait("settledMs", 120000);
    return { first, settled, steps: s.probe.steps() };
  } finally {
    await stopProcess(s.app);
    await stopProcess(x.proc);
    fs.rmSync(s.dir, { recursive: true, force: true });
    fs.rmSync(probeFile, { force: true });
  }
}

async function inChromium(bin, target) {
  const env = {};
  const s = startApp(bin, ["--headless"], env);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-fv-profile-"));
  let context;
  try {
    const url = await s.gotUrl;
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, headless: true, viewport: { width: 1320, height: 820 },
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.on("console", (m) => s.probe.line(m.text()));
    await page.addInitScript(PROBE.replace(/PROBE_URL/g, target));
    await page.goto(url);
    await s.probe.wait("ready", 60000);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    await page.keyboard.press("Control+Enter");
    const first = await s.probe.wait("firstViewMs", 120000);
    const settled = await s.probe.wait("settledMs", 120000);
    return { first, settled, steps: s.probe.steps() };
  } finally {
    if (context) await context.close();
    await stopProcess(s.app);
    fs.rmSync(s.dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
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
        console.log(`${where.padEnd(8)} ${bin}  first view ${r.first.firstViewMs} ms, all rows ${r.settled.settledMs} ms, ` +
          `longest hold ${r.settled.maxGapMs} ms  [${steps}]`);
        if (process.env.GAPS) console.log("  holds over 50 ms (at, ms): " + r.settled.gaps.map((g) => g.at + ":" + g.ms).join(" "));
        rows.push({ where, bin, first: r.first.firstViewMs, settled: r.settled.settledMs, gap: r.settled.maxGapMs });
      }
    }
  }
  const med = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  for (const bin of BINS) {
    for (const where of WHERE) {
      const mine = rows.filter((r) => r.bin === bin && r.where === where);
      console.log(`median ${where} ${bin}: first view ${med(mine.map((r) => r.first))} ms, all rows ${med(mine.map((r) => r.settled))} ms, ` +
        `longest hold ${med(mine.map((r) => r.gap))} ms`);
    }
  }
  server.close();
})().catch((e) => { console.error(e); process.exit(1); });

// Memory of the real window (GTK + WebKitGTK under Xvfb): proportional set size summed over
// the app and every process under it (web, network processes), with the seeded data and with
// a collection of 10,000 requests added.
// Run: node bench/ui/window_memory.js TARMEL_BIN [OTHER_TARMEL_BIN ...]
//   ROUNDS=2   rounds, the binaries alternating within each
//   SETTLE_MS=5000  time after the page's first workspace save before memory is read
"use strict";
const fs = require("fs");
const path = require("path");
const { spawn } = require("child_process");
const { startXvfb, stopProcess } = require("../../tests/ui/lib/xvfb");
const { sleep, waitFor, dataWithRequests, median } = require("./window_lib");

const BINS = process.argv.slice(2);
const ROUNDS = Number(process.env.ROUNDS || 2);
const SETTLE_MS = Number(process.env.SETTLE_MS || 5000);

// The process and every descendant, from /proc.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync("/proc/" + name + "/stat", "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch (e) { /* gone */ }
  }
  const out = [];
  const walk = (pid) => { out.push(pid); for (const c of children.get(pid) || []) walk(c); };
  walk(root);
  return out;
}

function pssMB(pids) {
  let kb = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync("/proc/" + pid + "/smaps_rollup", "utf8"));
      if (m) kb += Number(m[1]);
    } catch (e) { /* gone */ }
  }
  return kb / 1024;
}

async function measure(bin, requests) {
  const { dir, data } = await dataWithRequests(bin, requests);
  let x;
  let app;
  try {
    x = await startXvfb();
    const ws = path.join(data, "workspace.json");
    const before = fs.statSync(ws).mtimeMs;
    const env = Object.assign({}, process.env, { DISPLAY: x.display, TARMEL_DATA_DIR: data, WAYLAND_DISPLAY: "", GDK_BACKEND: "x11", WEBKIT_DISABLE_COMPOSITING_MODE: "1" });
    app = spawn(bin, [], { env, stdio: "ignore" });
    // The page is up once its first save has rewritten the workspace file.
    await waitFor(() => fs.statSync(ws).mtimeMs !== before, 60000, "the page's first workspace save");
    await sleep(SETTLE_MS);
    const pids = processTree(app.pid);
    return { mb: pssMB(pids), processes: pids.length };
  } finally {
    await stopProcess(app);
    if (x) await stopProcess(x.proc);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

(async () => {
  if (!BINS.length) throw new Error("usage: node bench/ui/window_memory.js TARMEL_BIN [OTHER_TARMEL_BIN ...]");
  const got = new Map();
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? BINS : BINS.slice().reverse();
    for (const bin of order) {
      for (const requests of [0, 10000]) {
        const r = await measure(bin, requests);
        const key = bin + " " + requests;
        if (!got.has(key)) got.set(key, []);
        got.get(key).push(r.mb);
        console.log(`${bin}  ${requests ? "10,000 requests" : "seeded data"}: ${r.mb.toFixed(1)} MB PSS over ${r.processes} processes`);
      }
    }
  }
  for (const bin of BINS) {
    const seeded = median(got.get(bin + " 0"));
    const big = median(got.get(bin + " 10000"));
    console.log(`${bin}: seeded ${seeded.toFixed(1)} MB, 10,000 requests ${big.toFixed(1)} MB, ratio ${(big / seeded).toFixed(2)}`);
  }
})().catch((e) => { console.error(e); process.exit(1); });

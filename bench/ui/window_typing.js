// Typing in the real window (GTK + WebKitGTK under Xvfb), next to a script-less floor. Each run
// starts the program on a fresh data directory (the seeded data, plus a collection of REQUESTS
// requests when asked), shows an answer (a JSON array of ANSWER_KB KB from a local server, in
// the tree view), then types in three fields in turn: the URL field (the request's own
// URL with its variables, the query rows shown below it), the JSON body editor (BODY_KB KB,
// the caret in a string near the middle) and the sidebar search, empty (each key below empties
// it or fills it again) and, as "filtered", holding a word the keys go on typing. In each field xdotool types
// KEYS keys GAP_MS apart (a letter, then Backspace, and so on, so the text stays as it was),
// for each of GAPS. typing_probe.js, run inside the page, reports every key: its time stamp,
// the page's listeners, and the next painted frame. The web process's main thread's CPU time
// (its schedstat) is sampled meanwhile.
// The floor is the same window showing, per field, the document as the page had drawn it (taken
// from the first build's run), with no script: the window's own cost of a key.
// Figures per field and gap (the first 3 keys of each burst dropped):
//   frame   key (its event time stamp) → the next frame painted, median and worst
//   script  the page's key and input listeners (first keydown listener → after the last input one)
//   cpu     the page thread's CPU time per key, from the first key to LINGER_MS after the last
// Run: node bench/ui/window_typing.js TARMEL_BIN [OTHER_TARMEL_BIN ...]
//   ROUNDS=3 KEYS=40 GAPS=150,60 FIELDS=url,body,search,filtered ANSWER_KB=64 BODY_KB=10 REQUESTS=0
//   FLOOR=1 (0 leaves the floor out)  FLOOR_FILE=path (snapshots kept in, or taken from, that file)
//   ONLY_FLOOR=1 (with a FLOOR_FILE that exists: the floor alone, e.g. edited snapshots)
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const { spawn } = require("child_process");
const { bodyOfSize } = require("./json_body.js");
const { sleep, startWindow, dataWithRequests, median } = require("./window_lib");

const BINS = process.argv.slice(2);
const ROUNDS = Number(process.env.ROUNDS || 3);
const KEYS = Number(process.env.KEYS || 40);
const GAPS = (process.env.GAPS || "150,60").split(",").map(Number);
const FIELDS = (process.env.FIELDS || "url,body,search,filtered").split(",");
const ANSWER_KB = Number(process.env.ANSWER_KB || 64);
const BODY_KB = Number(process.env.BODY_KB || 10);
const REQUESTS = Number(process.env.REQUESTS || 0);
const WITH_FLOOR = process.env.FLOOR !== "0";
const LINGER_MS = Number(process.env.LINGER_MS || 600);
// Before each field's keys, the page thread is let come to rest: under QUIET_MS of CPU time in
// a second (the window's web process works for a few seconds some time after start-up, script
// or none).
const QUIET_MS = Number(process.env.QUIET_MS || 40);
const DROP = 3;
const PROBE = fs.readFileSync(path.join(__dirname, "typing_probe.js"), "utf8");
const LETTER = { url: "x", body: "x", search: "e", filtered: "s" };

function probeText(target, floor, snapshot) {
  return PROBE.replace(/FIELDS_JSON/g, JSON.stringify(FIELDS)).replace(/ANSWER_URL/g, target)
    .replace(/BODY_KB/g, String(BODY_KB)).replace(/SNAPSHOT_FLAG/g, snapshot ? "true" : "false")
    .replace(/FLOOR_JSON/g, () => (floor ? JSON.stringify(floor) : "null"));
}

function serve(body) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "application/json", "Content-Length": body.length });
    res.end(body);
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server)));
}

function copyData(template) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-typing-"));
  fs.cpSync(template, path.join(dir, "data"), { recursive: true });
  return dir;
}

async function quiet(w) {
  const cpu = w.sampleCpu();
  const end = Date.now() + 30000;
  await sleep(500);
  for (;;) {
    await sleep(250);
    const t = Date.now();
    if (cpu.cpuMs(t - 1000, t) < QUIET_MS || t > end) break;
  }
  cpu.stop();
}

// Waits until `count` key lines of `field` have come after `from` lines.
async function keyLines(w, field, from, count, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const keys = w.probe.all().filter((o) => o.key && o.key.field === field).map((o) => o.key).slice(from);
    if (keys.length >= count) return keys.slice(0, count);
    if (Date.now() > end) throw new Error(`only ${keys.length} of ${count} keys seen in ${field}`);
    await sleep(50);
  }
}

// One window: every field, every gap. Gives { snapshots, figures: [{field, gap, ...}] }.
async function run(bin, template, target, floor, wantSnapshot) {
  const dir = copyData(template);
  const w = await startWindow(bin, probeText(target, floor, wantSnapshot), { dataDir: path.join(dir, "data") });
  const snapshots = {};
  const figures = [];
  try {
    await w.gotUrl;
    let first = true;
    for (const field of FIELDS) {
      if (!first) w.xdo(["key", "F8"]);
      const ready = await w.probe.waitWhere((o) => o.error || (o.ready && o.field === field), 60000);
      if (ready.error) throw new Error(ready.error);
      if (first) w.xdo(["windowfocus", "--sync", w.windowId()]);
      first = false;
      await quiet(w);
      if (ready.snapshot) snapshots[field] = { html: ready.snapshot, caret: ready.caret };
      let seen = 0;
      for (const gap of GAPS) {
        const keys = [];
        for (let i = 0; i < KEYS; i++) keys.push(i % 2 === 0 ? LETTER[field] : "BackSpace");
        const cpu = w.sampleCpu();
        const from = Date.now();
        const typer = spawn("/usr/bin/xdotool", ["key", "--delay", String(gap), ...keys],
          { env: Object.assign({}, process.env, { DISPLAY: w.display }), stdio: "ignore" });
        await new Promise((r) => typer.on("exit", r));
        const lines = await keyLines(w, field, seen, KEYS, 60000);
        if (process.env.PROBE_DEBUG) console.error(JSON.stringify(lines));
        seen += KEYS;
        const lastFrame = Math.max(...lines.map((k) => k.frame));
        await sleep(LINGER_MS);
        cpu.stop();
        // Wall-clock end: the last key's frame (page clock) mapped onto the driver's clock.
        const origin = ready.origin;
        const to = origin + lastFrame + LINGER_MS;
        // An event's time stamp comes from the X server's clock, which can run a few ms ahead of
        // the page's: a key seen before its own time stamp moves the stamps of the burst back.
        const ahead = Math.min(0, ...lines.map((k) => k.down - k.ts));
        const kept = lines.slice(DROP);
        const frame = kept.map((k) => k.frame - (k.ts + ahead));
        const script = kept.map((k) => (k.end ? k.end - k.down : 0));
        const lag = kept.map((k) => k.down - (k.ts + ahead));
        figures.push({ field, gap, frameMed: median(frame), frameMax: Math.max(...frame), scriptMed: median(script),
          scriptMax: Math.max(...script), lagMax: Math.max(...lag), cpuPerKey: cpu.cpuMs(from, to) / KEYS });
        await quiet(w);
      }
    }
    return { snapshots, figures };
  } finally {
    await w.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const r1 = (x) => Math.round(x * 10) / 10;

(async () => {
  if (!BINS.length) throw new Error("usage: node bench/ui/window_typing.js TARMEL_BIN [OTHER_TARMEL_BIN ...]");
  const server = await serve(Buffer.from(bodyOfSize(ANSWER_KB * 1024).text));
  const target = "http://127.0.0.1:" + server.address().port + "/answer.json";
  const data = await dataWithRequests(BINS[0], REQUESTS);
  const all = [];
  // FLOOR_FILE: the floor's snapshots are read from that file when it exists, else written to it.
  const floorFile = process.env.FLOOR_FILE;
  let floor = floorFile && fs.existsSync(floorFile) ? JSON.parse(fs.readFileSync(floorFile, "utf8")) : null;
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const variants = floor && process.env.ONLY_FLOOR ? [] : BINS.map((bin) => ({ name: bin, bin }));
      // The floor comes after the first build in the first round: that run takes its snapshots.
      if (WITH_FLOOR) variants.push({ name: "floor", bin: BINS[0] });
      const order = round % 2 === 0 ? variants : variants.slice().reverse();
      for (const v of order) {
        const isFloor = v.name === "floor";
        const want = !floor && v.bin === BINS[0] && !isFloor;
        const { snapshots, figures } = await run(v.bin, data.data, target, isFloor ? floor : null, want && WITH_FLOOR);
        if (want && WITH_FLOOR) {
          floor = snapshots;
          if (floorFile) fs.writeFileSync(floorFile, JSON.stringify(floor));
        }
        for (const f of figures) {
          console.log(`${v.name}  ${f.field.padEnd(6)} ${String(f.gap).padStart(3)} ms apart: frame ${r1(f.frameMed)} / ${r1(f.frameMax)} ms, ` +
            `script ${r1(f.scriptMed)} / ${r1(f.scriptMax)} ms, cpu ${r1(f.cpuPerKey)} ms per key, longest wait before the page saw a key ${r1(f.lagMax)} ms`);
          all.push(Object.assign({ name: v.name }, f));
        }
      }
    }
  } finally {
    fs.rmSync(data.dir, { recursive: true, force: true });
    server.close();
  }
  console.log("\nmedians over the runs (frame median / worst, script median, cpu per key; ms):");
  const names = [...BINS, ...(WITH_FLOOR ? ["floor"] : [])];
  for (const field of FIELDS) {
    for (const gap of GAPS) {
      const cells = names.map((n) => {
        const mine = all.filter((f) => f.name === n && f.field === field && f.gap === gap);
        if (!mine.length) return `${n}: -`;
        return `${n}: ${r1(median(mine.map((f) => f.frameMed)))} / ${r1(median(mine.map((f) => f.frameMax)))}, ` +
          `${r1(median(mine.map((f) => f.scriptMed)))}, ${r1(median(mine.map((f) => f.cpuPerKey)))}`;
      });
      console.log(`${field.padEnd(6)} ${String(gap).padStart(3)} ms  ` + cells.join("   |   "));
    }
  }
})().catch((e) => { console.error(e); process.exit(1); });

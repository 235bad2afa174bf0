// The stream inspector under frames a server chooses, in the real window (GTK + WebKitGTK under
// Xvfb) and in Chromium beside it, each on the real back end with a local WebSocket server:
//   redraw  the response pane drawn again with a frame of each kind as the active one
//   rows    the pane drawn again with ROWS frames of a kind held
//   flood   a frame every FLOOD_EVERY_MS: the ticks a 4 ms timer gets in FLOOD_MS, its longest
//           wait, then 20 characters typed into the request name field (xdotool in the
//           window, the DevTools keyboard in Chromium, KEY_DELAY_MS apart): the time from the
//           first key to the text painted
//   scroll  a frame of each SCROLL_KINDS shown, then its detail scrolled: to the next frame
//           painted, and until the whole frame is in the detail
// stream_probe.js runs inside the page and drives it (through tarmelDebug).
// Run: node bench/ui/stream_inspector.js TARMEL_BIN [OTHER_TARMEL_BIN ...]
//   ROUNDS=1  WHERE=window,chromium  PHASES=redraw,rows,flood  REDRAWS=7  ROWS=1000
//   KINDS=text1k,nested8k,nested32k,letters64k,ctl64k,anul64k,mix64k,a1f64k,mix9m
//   ROW_KINDS=text1k,text64k  FLOOD_KINDS=text1k,anul64k,anul64k:hidden,mix64k (kind:hidden: the
//   flood's tab is not the one shown)
//   FLOOD_MS=8000  FLOOD_EVERY_MS=100
//   SCROLL_KINDS=lines64k,comb64k,emoji64k,scripts64k  SCROLLS=5  (PHASES=scroll: not by default)
//   KEY_DELAY_MS=50
"use strict";
const fs = require("fs");
const path = require("path");
const { WebSocketServer } = require("ws");
const { startWindow, startChromium, median } = require("./window_lib");

const BINS = process.argv.slice(2);
const ROUNDS = Number(process.env.ROUNDS || 1);
const WHERE = (process.env.WHERE || "window,chromium").split(",");
const PHASES = (process.env.PHASES || "redraw,rows,flood").split(",");
const KINDS = (process.env.KINDS || "text1k,nested8k,nested32k,letters64k,ctl64k,anul64k,mix64k,a1f64k,mix9m").split(",");
const ROW_KINDS = (process.env.ROW_KINDS || "text1k,text64k").split(",");
const FLOOD_KINDS = (process.env.FLOOD_KINDS || "text1k,anul64k,anul64k:hidden,mix64k").split(",");
const REDRAWS = Number(process.env.REDRAWS || 7);
const ROWS = Number(process.env.ROWS || 1000);
const FLOOD_MS = Number(process.env.FLOOD_MS || 8000);
const FLOOD_EVERY_MS = Number(process.env.FLOOD_EVERY_MS || 100);
const KEY_DELAY_MS = Number(process.env.KEY_DELAY_MS || 50);
const SCROLL_KINDS = (process.env.SCROLL_KINDS || "lines64k,comb64k,emoji64k,scripts64k").split(",");
const SCROLLS = Number(process.env.SCROLLS || 5);
const TYPE_TEXT = "abcdefghijklmnopqrst";
const PROBE = fs.readFileSync(path.join(__dirname, "stream_probe.js"), "utf8");

const repeatTo = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const LINES40 = Array.from({ length: 40 }, (_, i) => "line " + i).join("\n") + "\n";
const CONTROLS = Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join("");
// The frames by kind: text, arrays nested to half the size deep, and control characters.
const FRAMES = {
  text1k: () => repeatTo("frame text of words and spaces\n", 1024),
  text64k: () => repeatTo("frame text of words and spaces\n", 65536),
  nested8k: () => "[".repeat(4096) + "]".repeat(4096),
  nested32k: () => "[".repeat(16000) + "]".repeat(16000),
  nested64k: () => "[".repeat(32000) + "]".repeat(32000),
  letters64k: () => repeatTo("abcdefghij ", 65536),
  ctl64k: () => "\x01".repeat(65536),
  anul64k: () => "a\0".repeat(32768),
  mix64k: () => repeatTo(CONTROLS, 65536),
  a1f64k: () => "a\x1f".repeat(32768),
  mix9m: () => repeatTo("frame text " + CONTROLS + "\n", 9 * 1048576),
  // 40 short lines, then about 65,000 characters on one line: letters; one "a" and combining
  // accents (one cluster); emoji with skin tones; words of five scripts.
  lines64k: () => LINES40 + "a".repeat(65000),
  comb64k: () => LINES40 + "a" + "\u0301".repeat(65000),
  emoji64k: () => LINES40 + "\u{1f44d}\u{1f3fd}".repeat(16250),
  scripts64k: () => LINES40 + repeatTo("abc \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u4f60\u597d \u0915\u094d\u0937\u093f ", 65000),
};
const made = {};
const frameOf = (kind) => (made[kind] = made[kind] || FRAMES[kind]());

// /frames/K/N sends N frames of kind K; /flood/K/MS one every MS until closed.
function serve() {
  const wss = new WebSocketServer({ port: 0, host: "127.0.0.1" });
  wss.on("connection", (sock, req) => {
    const [, what, kind, n] = req.url.split("/");
    const data = frameOf(kind);
    if (what === "frames") for (let i = 0; i < Number(n); i++) sock.send(data);
    if (what === "flood") {
      const timer = setInterval(() => sock.send(data), Number(n));
      sock.on("close", () => clearInterval(timer));
    }
  });
  return new Promise((r) => wss.on("listening", () => r(wss)));
}

function probeText(port) {
  return PROBE.replace(/WS_BASE/g, "ws://127.0.0.1:" + port).replace(/PHASES_JSON/g, JSON.stringify(PHASES))
    .replace(/ROW_KINDS_JSON/g, JSON.stringify(ROW_KINDS)).replace(/SCROLL_KINDS_JSON/g, JSON.stringify(SCROLL_KINDS))
    .replace(/SCROLLS_N/g, String(SCROLLS)).replace(/FLOOD_KINDS_JSON/g, JSON.stringify(FLOOD_KINDS))
    .replace(/KINDS_JSON/g, JSON.stringify(KINDS)).replace(/REDRAWS_N/g, String(REDRAWS)).replace(/ROWS_N/g, String(ROWS))
    .replace(/FLOOD_MS_N/g, String(FLOOD_MS)).replace(/FLOOD_EVERY_N/g, String(FLOOD_EVERY_MS));
}

// Follows the probe to its end; `type()` types the text when the probe asks for it. In the
// window `cpu` samples the page thread's CPU time and `ui` the window thread's: their shares
// of each flood's span are given.
async function follow(probe, type, cpu, ui) {
  const typedKinds = new Set();
  const started = {};
  for (;;) {
    const line = await probe.waitWhere((o) => o.done || o.error || (o.typeNow && !typedKinds.has(o.typeNow)), 1800000);
    if (line.error) throw new Error(line.error);
    if (line.done) break;
    typedKinds.add(line.typeNow);
    started[line.typeNow] = Date.now();
    await type();
  }
  const all = probe.all();
  const share = (sampler, from, to) => (sampler ? sampler.cpuMs(from, to) / (to - from) : null);
  const typed = all.filter((o) => o.typed).map((o) => ({ kind: o.typed.kind, ms: o.typed.at - started[o.typed.kind], frames: o.typed.frames, keys: o.typed.keys,
    cpu: share(cpu, started[o.typed.kind], o.typed.at), ui: share(ui, started[o.typed.kind], o.typed.at) }));
  const flood = all.filter((o) => o.flood).map((o) => Object.assign({}, o.flood, { cpu: share(cpu, o.flood.from, o.flood.to), ui: share(ui, o.flood.from, o.flood.to) }));
  return { redraw: all.filter((o) => o.redraw).map((o) => o.redraw), scroll: all.filter((o) => o.scroll).map((o) => o.scroll), rows: all.filter((o) => o.rows).map((o) => o.rows), flood, typed };
}

async function inWindow(bin, port) {
  const w = await startWindow(bin, probeText(port));
  try {
    await w.gotUrl;
    const id = await (async () => {
      for (let i = 0; ; i++) {
        try {
          return w.windowId();
        } catch (e) {
          if (i > 200) throw e;
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    })();
    w.xdo(["windowfocus", "--sync", id]);
    const cpu = w.sampleCpu();
    const ui = w.sampleCpu(true);
    try {
      return await follow(w.probe, async () => w.xdo(["type", "--delay", String(KEY_DELAY_MS), TYPE_TEXT]), cpu, ui);
    } finally {
      cpu.stop();
      ui.stop();
    }
  } finally {
    await w.stop();
  }
}

async function inChromium(bin, port) {
  const c = await startChromium(bin, probeText(port));
  try {
    return await follow(c.probe, () => c.page.keyboard.type(TYPE_TEXT, { delay: KEY_DELAY_MS }));
  } finally {
    await c.stop();
  }
}

(async () => {
  if (!BINS.length) throw new Error("usage: node bench/ui/stream_inspector.js TARMEL_BIN [OTHER_TARMEL_BIN ...]");
  const wss = await serve();
  const port = wss.address().port;
  const results = [];
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? BINS : BINS.slice().reverse();
    for (const where of WHERE) {
      for (const bin of order) {
        const r = where === "window" ? await inWindow(bin, port) : await inChromium(bin, port);
        console.log(`${where} ${bin}: ${JSON.stringify(r)}`);
        results.push({ where, bin, r });
      }
    }
  }
  const r1 = (x) => (x >= 100 ? Math.round(x) : Math.round(x * 10) / 10);
  for (const where of WHERE) {
    for (const bin of BINS) {
      const mine = results.filter((x) => x.where === where && x.bin === bin).map((x) => x.r);
      console.log(`\n${where}  ${bin}`);
      for (const kind of KINDS) {
        const rs = mine.flatMap((r) => r.redraw.filter((x) => x.kind === kind));
        if (rs.length) console.log(`  redraw ${kind.padEnd(10)} ${r1(median(rs.map((x) => x.ms)))} ms, to paint ${r1(median(rs.map((x) => x.paintMs)))} ms`);
      }
      for (const kind of ROW_KINDS) {
        const rs = mine.flatMap((r) => r.rows.filter((x) => x.kind === kind));
        if (rs.length) console.log(`  ${ROWS} rows ${kind.padEnd(8)} ${r1(median(rs.map((x) => x.ms)))} ms, not drawn before ${r1(median(rs.map((x) => x.freshMs)))} ms`);
      }
      for (const kind of SCROLL_KINDS) {
        const rs = mine.flatMap((r) => r.scroll.filter((x) => x.kind === kind));
        if (rs.length) console.log(`  scroll ${kind.padEnd(10)} ${r1(median(rs.map((x) => x.ms)))} ms to paint, whole frame in ${r1(median(rs.map((x) => x.wholeMs)))} ms`);
      }
      for (const kind of FLOOD_KINDS) {
        const fs_ = mine.flatMap((r) => r.flood.filter((x) => x.kind === kind));
        const ts = mine.flatMap((r) => r.typed.filter((x) => x.kind === kind));
        const share = (xs) => (xs.length && xs[0].cpu !== null
          ? ` (page thread busy ${Math.round(100 * median(xs.map((x) => x.cpu)))} %, window thread ${Math.round(100 * median(xs.map((x) => x.ui)))} %)` : "");
        if (fs_.length) {
          console.log(`  flood ${kind.padEnd(9)} ${median(fs_.map((x) => x.ticks))} ticks in ${FLOOD_MS} ms, longest wait ${median(fs_.map((x) => x.maxGapMs))} ms, ` +
            `${median(fs_.map((x) => x.frames))} frames${share(fs_)}; 20 keys typed in ${ts.length ? median(ts.map((x) => x.ms)) : "-"} ms${share(ts)}`);
        }
      }
    }
  }
  for (const c of wss.clients) c.terminate();
  wss.close();
})().catch((e) => { console.error(e); process.exit(1); });

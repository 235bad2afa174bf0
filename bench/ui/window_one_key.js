// What one key costs the page thread in the real window, and when: the program is started as in
// window_typing.js (an answer shown, the field set up), then each key of KEYSEQ is typed alone,
// 3 s apart, and the web process's main thread's CPU time is printed per 100 ms after it (and
// for the 300 ms before). Work a key sets off later (a preview, a save) shows in later buckets.
// Run: node bench/ui/window_one_key.js TARMEL_BIN
//   FIELD=url|body|search|filtered  KEYSEQ=x,BackSpace,...  FLOOR_FILE=path (a floor file
//   window_typing.js wrote: that field's script-less snapshot instead of the page)
//   EXTRA_CSS=... (a style sheet added to the page)  EXTRA_JS=... (a script run in the page)
//   PERF=file (perf record of the web process's main thread over the keys)
"use strict";
const fs = require("fs"), os = require("os"), path = require("path");
const { spawn } = require("child_process");
const { sleep, startWindow, dataWithRequests } = require("./window_lib");
const field = process.env.FIELD || "search";
const floor = process.env.FLOOR_FILE ? JSON.parse(fs.readFileSync(process.env.FLOOR_FILE, "utf8")) : null;
const http = require("http");
const { bodyOfSize } = require("./json_body.js");
const PROBE = fs.readFileSync(path.join(__dirname, "typing_probe.js"), "utf8");
let probe = PROBE.replace(/FIELDS_JSON/g, JSON.stringify([field]))
  .replace(/BODY_KB/g, "10").replace(/SNAPSHOT_FLAG/g, "false").replace(/FLOOR_JSON/g, () => JSON.stringify(floor));
(async () => {
  const bin = process.argv[2];
  const body = Buffer.from(bodyOfSize(64 * 1024).text);
  const server = http.createServer((req, res) => { res.writeHead(200, { "Content-Type": "application/json", "Content-Length": body.length }); res.end(body); });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  if (process.env.EXTRA_CSS) probe += `;document.addEventListener("DOMContentLoaded", () => { const s = document.createElement("style"); s.textContent = ${JSON.stringify(process.env.EXTRA_CSS)}; document.head.append(s); });`;
  if (process.env.EXTRA_JS) probe += ";" + process.env.EXTRA_JS;
  probe = probe.replace(/ANSWER_URL/g, "http://127.0.0.1:" + server.address().port + "/answer.json");
  const data = await dataWithRequests(bin, 0);
  const w = await startWindow(bin, probe, { dataDir: path.join(data.dir, "data2") });
  try {
    await w.gotUrl;
    const ready = await w.probe.waitWhere((o) => o.error || (o.ready && o.field === field), 60000);
    w.xdo(["windowfocus", "--sync", w.windowId()]);
    await sleep(4000);
    let perf = null;
    if (process.env.PERF) {
      const { webProcessOf } = require("./window_lib");
      perf = spawn("perf", ["record", "-F", "4000", "-g", "-t", String(webProcessOf(w.app.pid)), "-o", process.env.PERF], { stdio: "inherit" });
      await sleep(1000);
    }
    for (const key of (process.env.KEYSEQ || "e,BackSpace,e,BackSpace").split(",")) {
      const cpu = w.sampleCpu();
      await sleep(300);
      const t0 = Date.now();
      spawn("/usr/bin/xdotool", ["key", key], { env: Object.assign({}, process.env, { DISPLAY: w.display }), stdio: "ignore" });
      await sleep(3000);
      cpu.stop();
      const b = [];
      b.push(cpu.cpuMs(t0 - 300, t0));
      for (let t = t0; t < t0 + 3000; t += 100) b.push(cpu.cpuMs(t, t + 100));
      console.log(key.padEnd(10), "pre", b[0], "| per 100ms:", b.slice(1, 8).join(" "), "| first", b[1], "| total", b.slice(1).reduce((a, c) => a + c, 0));
    }
    if (perf) { perf.kill("SIGINT"); await new Promise((r) => perf.on("exit", r)); }
  } finally {
    await w.stop();
    fs.rmSync(data.dir, { recursive: true, force: true });
    server.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });

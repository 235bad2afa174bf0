// Keys in the request body editor at 64 KiB, 1 MiB, 5 MiB and 20 MiB of JSON, and the start of
// a page whose open tab holds a 5 MiB body, in Chromium, for two copies of ui/ side by side.
// Run: node bench/ui/body_keys.js AFTER_UI_DIR BEFORE_UI_DIR
//   (an earlier revision's ui/: git archive <rev> ui CMakeLists.txt | tar -x -C /tmp/before)
//   ROUNDS=2 KEYS=10 GAP_MS=120 SIZES_KIB=64,1024,5120,20480
// Each round runs every copy once, in alternating order, each in its own process and browser,
// on the tests' stand-in back end (tests/ui/lib/harness.js).
"use strict";
const path = require("path");
const { spawnSync } = require("child_process");
const { jsonOf, frames, showBody, keyTimes } = require("../../tests/ui/lib/body-keys");

const ROUNDS = Number(process.env.ROUNDS || 2);
const KEYS = Number(process.env.KEYS || 10);
const GAP_MS = Number(process.env.GAP_MS || 120);
const SIZES = (process.env.SIZES_KIB || "64,1024,5120,20480").split(",").map((k) => Number(k) << 10);

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

// One copy of ui/ (TARMEL_UI_DIR, read by the harness when it loads): prints its figures as JSON.
async function child() {
  const { openPage, defaultBootstrap, exposePageModules } = require("../../tests/ui/lib/harness");
  const out = { keys: {}, reload: null };
  const s = await openPage({ "/rpc/workspace/save": () => ({ ok: true }) });
  const page = s.page;
  try {
    for (const bytes of SIZES) {
      const raw = jsonOf(bytes);
      await showBody(page, raw);
      const ms = await keyTimes(page, KEYS, () => page.waitForTimeout(GAP_MS));
      out.keys[bytes] = { chars: raw.length, ms };
    }
  } finally {
    await s.close();
  }
  // A start whose saved tabs hold a 5 MiB body: navigation to the body's lines drawn.
  const raw = jsonOf(5 << 20);
  const boot = Object.assign(defaultBootstrap(), {
    open_tabs: [{ request: { id: "r1", name: "big", method: "POST", url: "http://127.0.0.1:9/items", params: [], headers: [],
      body: { body_type: "json", raw } }, collection_id: null, dirty: true, req_sub_tab: "body", resp_sub_tab: "body" }],
  });
  // (the page starts without it, then reloads with it: a slow start is waited for, not failed)
  const r = await openPage({ "/rpc/workspace/save": () => ({ ok: true }) });
  r.backend.routes["/rpc/bootstrap"] = () => boot;
  try {
    const t = Date.now();
    await r.page.reload({ timeout: 0 });
    await r.page.waitForFunction(() => typeof tarmelDebug !== "undefined" && tarmelDebug.tabs.isWorkspaceReady(), null, { timeout: 0 });
    await r.page.evaluate(exposePageModules);
    await r.page.waitForFunction(() => document.querySelector("#reqContent .code-backdrop .code-line"), null, { timeout: 0 });
    await frames(r.page);
    out.reload = Date.now() - t;
  } finally {
    await r.close();
  }
  process.stdout.write(JSON.stringify(out));
}

function main() {
  const dirs = process.argv.slice(2).map((d) => path.resolve(d));
  if (!dirs.length) throw new Error("usage: node bench/ui/body_keys.js UI_DIR [UI_DIR...]");
  const got = dirs.map(() => ({ keys: {}, reload: [] }));
  for (let round = 0; round < ROUNDS; round++) {
    const order = dirs.map((_, i) => i);
    if (round % 2) order.reverse();
    for (const i of order) {
      const run = spawnSync(process.execPath, [__filename], {
        env: Object.assign({}, process.env, { TARMEL_UI_DIR: dirs[i], BODY_KEYS_CHILD: "1" }), encoding: "utf8", maxBuffer: 1 << 26,
      });
      if (run.status !== 0) throw new Error(dirs[i] + ": " + run.stderr);
      const r = JSON.parse(run.stdout);
      process.stderr.write("round " + round + ", " + dirs[i] + ": " + run.stdout + "\n");
      for (const [bytes, k] of Object.entries(r.keys)) (got[i].keys[bytes] = got[i].keys[bytes] || []).push(...k.ms);
      got[i].reload.push(r.reload);
    }
  }
  console.log(`${KEYS} keys per size (first 2 dropped), ${ROUNDS} rounds, keys ${GAP_MS} ms apart; keydown to the next frame, median / max in ms`);
  console.log(["body".padEnd(10), ...dirs.map((d) => d.padEnd(30))].join("  "));
  for (const bytes of SIZES) {
    const cells = got.map((g) => { const xs = g.keys[bytes]; return `${median(xs).toFixed(1)} / ${Math.max(...xs).toFixed(1)}`.padEnd(30); });
    console.log([(bytes >> 10) + " KiB".padEnd(10 - String(bytes >> 10).length), ...cells].join("  "));
  }
  console.log(["reload, 5 MiB tab (ms, each round)".padEnd(10), ...got.map((g) => g.reload.join(", ").padEnd(30))].join("  "));
}

if (process.env.BODY_KEYS_CHILD) child().catch((e) => { console.error(e); process.exit(1); });
else main();

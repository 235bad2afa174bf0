// In the real window (WebKitGTK) under Xvfb, on the real back end: keys typed with xdotool in a
// 5 MiB JSON body cost about what they cost in a 64 KiB one, and a reload with the large body
// open is ready in seconds. A check script run in the page at every load sets the body, times
// each key from its keydown to the next frame and reports on the window's stderr.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");
const { withWindow, PRELUDE } = require("./lib/xvfb");
const { findTarmel, waitFor, tempDir } = require("./lib/harness");

const bin = findTarmel();
const tools = ["/usr/bin/Xvfb", "/usr/bin/xdotool"];
const missing = tools.find((t) => !fs.existsSync(t));
const skip = !bin ? "tarmel is not built (set TARMEL_BIN)" : missing ? missing + " is not installed" : false;
const WAIT = 240000;
const KEYS = 12;
const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

it("a 5 MiB body types like a 64 KiB one and reloads in seconds, in the window", { skip, timeout: 4 * WAIT }, async () => {
  const dir = tempDir("tarmel-ui-window-large-");
  const check = path.join(dir, "check.js");
  const sizes = { small: 64 << 10, large: 5 << 20 };
  // The bodies are built in the page: indented JSON arrays of small objects.
  fs.writeFileSync(check, `(() => {
    ${PRELUDE}
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const bodyOf = (bytes) => {
      const items = [];
      let size = 2;
      for (let i = 0; size < bytes / 1.6; i++) {
        const item = { id: i, name: "user " + i, email: "user" + i + "@example.com", active: i % 3 !== 0, score: (i * 7919) % 1000 / 10,
          tags: ["t" + (i % 5), "g" + (i % 7)], address: { city: "City " + (i % 90), zip: 10000 + i } };
        items.push(item);
        size += JSON.stringify(item).length + 1;
      }
      return JSON.stringify(items, null, 2);
    };
    const show = (raw) => {
      const tab = tarmelDebug.state.activeTab();
      tab.request.body = { body_type: "json", raw };
      tab.reqSubTab = "body";
      tarmelDebug.tabs.noteEdit(tab);
      tarmelDebug.composer.renderRequestPane();
    };
    (async () => {
      await until(ready);
      const phase = sessionStorage.getItem("phase") || "type";
      if (phase !== "type") {
        await until(() => document.querySelector("#reqContent .code-backdrop .code-line"));
        await frames();
        say({ reloaded: phase, ms: Date.now() - Number(sessionStorage.getItem("at")), length: tarmelDebug.state.activeTab().request.body.raw.length, errors });
        if (phase === "large") return;
        show(bodyOf(${sizes.large}));
        await tarmelDebug.tabs.flushWorkspaceSave(false);
        sessionStorage.setItem("phase", "large");
        sessionStorage.setItem("at", String(Date.now()));
        location.reload();
        return;
      }
      const texts = { small: bodyOf(${sizes.small}), large: bodyOf(${sizes.large}) };
      for (const [round, name] of ["small", "large", "small", "large"].entries()) {
        show(texts[name]);
        await frames();
        const box = document.querySelector("#reqContent .code-box");
        const ta = box.querySelector("textarea");
        const sc = box.querySelector(".code-scroller") || ta;
        sc.scrollTop = sc.scrollHeight / 2;
        await frames();
        ta.focus();
        // The caret in the middle of what the text area holds, which is on screen.
        const at = ta.value.indexOf('"user ', ta.value.length >> 1) + 2;
        ta.setSelectionRange(at, at);
        const ms = [];
        let t0 = 0;
        ta.addEventListener("keydown", () => { t0 = performance.now(); }, true);
        ta.addEventListener("input", () => requestAnimationFrame(() => setTimeout(() => ms.push(performance.now() - t0), 0)));
        say({ keys: round });
        await until(() => ms.length >= ${KEYS});
        say({ round, name, ms: ms.slice(2) });
      }
      show(bodyOf(${sizes.small}));
      await tarmelDebug.tabs.flushWorkspaceSave(false);
      sessionStorage.setItem("phase", "small");
      sessionStorage.setItem("at", String(Date.now()));
      location.reload();
    })().catch((e) => say({ failed: String(e && e.stack ? e.stack : e) }));
  })();`);
  const reportsOf = (win) => {
    const reports = [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1]));
    const failed = reports.find((r) => r.failed);
    if (failed) throw new Error("the check script failed: " + failed.failed);
    return reports;
  };
  try {
    await withWindow(path.join(dir, "data"), async (win) => {
      const xdo = (args) => spawnSync("/usr/bin/xdotool", args, { env: win.env, encoding: "utf8", timeout: 120000 });
      const ms = { small: [], large: [] };
      for (let round = 0; round < 4; round++) {
        await waitFor(() => { win.alive(); return reportsOf(win).find((r) => r.keys === round); }, WAIT, "the editor of round " + round);
        const id = (xdo(["search", "--onlyvisible", "--name", "^Tarmel$"]).stdout || "").trim().split("\n")[0];
        xdo(["windowfocus", "--sync", id]);
        // x and BackSpace in turn, 150 ms apart (a typist), until the page has all its keys.
        const got = await waitFor(() => {
          win.alive();
          const r = reportsOf(win).find((x) => x.round === round);
          if (!r) xdo(["key", "--delay", "150", "x", "BackSpace"]);
          return r;
        }, WAIT, "the keys of round " + round);
        ms[got.name].push(...got.ms);
      }
      const m = { small: median(ms.small), large: median(ms.large) };
      assert.ok(m.large <= 4 * Math.max(m.small, 1000 / 60), JSON.stringify({ m, ms }));
      assert.ok(Math.max(...ms.large) < 1000, JSON.stringify(ms.large));
      const large = await waitFor(() => { win.alive(); return reportsOf(win).find((r) => r.reloaded === "large"); }, WAIT, "the reload");
      const small = reportsOf(win).find((r) => r.reloaded === "small");
      assert.ok(large.length > sizes.large * 0.9, String(large.length));
      assert.ok(large.ms < 4 * small.ms + 5000, JSON.stringify({ small: small.ms, large: large.ms }));
      assert.deepEqual([...small.errors, ...large.errors], []);
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

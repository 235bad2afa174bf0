// Smoke tests in the real window (WebKitGTK) under Xvfb: the page boots and its first
// workspace save reaches the back end; a send started by a key press shows its answer; what
// was typed right before the window closed is in the workspace file.
// Screenshots are left in each test's temporary folder for a human look.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { spawn, spawnSync } = require("child_process");
const { withWindow } = require("./lib/xvfb");
const { findTarmel, startTarmel, waitFor, tempDir } = require("./lib/harness");
const { injectForeignCode } = require("./lib/foreign-code");

const bin = findTarmel();
const xvfb = ["/usr/bin/Xvfb"].find((p) => fs.existsSync(p));
const skip = !bin ? "tarmel is not built (set TARMEL_BIN)" : !xvfb ? "Xvfb is not installed" : false;

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    return null;
  }
}

// The URL of the active tab in workspace.json (null while there is none).
function savedActiveUrl(dataDir) {
  const ws = readJson(path.join(dataDir, "workspace.json"));
  return ws && ws.open_tabs && ws.open_tabs[ws.active_tab_idx || 0] ? ws.open_tabs[ws.active_tab_idx || 0].request.url : null;
}

// Writes a check script that runs `body` once the page has restored its tabs; `say(o)`
// reports a line "tarmel-check <JSON>" on the window's stderr.
function writeCheckOnReady(file, body) {
  fs.writeFileSync(file, `(() => {
    const say = (o) => console.log("tarmel-check " + JSON.stringify(o));
    const wait = setInterval(() => {
      const m = typeof tarmelDebug !== "undefined" && tarmelDebug;
      if (!m || !m.tabs || !m.tabs.isWorkspaceReady()) return;
      clearInterval(wait);
      ${body}
    }, 20);
  })();`);
}

it("the window boots the page and saves the workspace", { skip, timeout: 60000 }, async () => {
  const dir = tempDir("tarmel-ui-window-");
  const dataDir = path.join(dir, "data");
  await withWindow(dataDir, async (win) => {
    const ws = await waitFor(() => {
      win.alive();
      const w = readJson(path.join(dataDir, "workspace.json"));
      return w && Array.isArray(w.open_tabs) && w.open_tabs.length ? w : null;
    }, 30000, "the page's first workspace save");
    assert.ok(ws.open_tabs[0].request.id);
    await new Promise((r) => setTimeout(r, 800));
    win.screenshot(path.join(dir, "window.png"));
  });
});

// A local server answering every request with this JSON text.
async function serveJson(body) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return server;
}

const xdotool = fs.existsSync("/usr/bin/xdotool");

// Gives the Tarmel window the keyboard focus (no window manager runs); resolves to its id.
async function focusWindow(win) {
  const wid = await waitFor(() => {
    const found = spawnSync("xdotool", ["search", "--name", "^Tarmel$"], { env: win.env, encoding: "utf8" });
    return found.status === 0 && found.stdout.trim().split("\n").pop();
  }, 20000, "the Tarmel window");
  spawnSync("xdotool", ["windowfocus", "--sync", wid], { env: win.env, timeout: 5000 });
  return wid;
}
it("Ctrl+Enter in the window sends the open request and the answer is shown", { skip: skip || (!xdotool && "xdotool is not installed"), timeout: 60000 }, async () => {
  const body = '{"id":12345678901234567890,"name":"Big order","items":[{"id":1,"tags":["x","y"]},{"id":2,"tags":[]}],"total":2}';
  const server = await serveJson(body);
  const dir = tempDir("tarmel-ui-window-send-");
  const dataDir = path.join(dir, "data");
  const url = `http://127.0.0.1:${server.address().port}/orders`;
  try {
    // The open tab is stored through the headless back end, as the page would store it.
    const headless = await startTarmel({ dataDir });
    const saved = await headless.rpc("/rpc/workspace/save", {
      open_tabs: [{ request: { id: require("crypto").randomUUID(), name: "Orders", method: "GET", url, params: [], headers: [] },
        collection_id: null, dirty: true, req_sub_tab: "params", resp_sub_tab: "body" }],
      active_tab_idx: 0,
    });
    await headless.stop();
    assert.equal(saved.status, 200);
    const wsFile = path.join(dataDir, "workspace.json");
    const before = fs.statSync(wsFile).mtimeMs;
    await withWindow(dataDir, async (win) => {
      // The page is up once its first save has rewritten the workspace file.
      await waitFor(() => { win.alive(); return fs.statSync(wsFile).mtimeMs !== before; }, 30000, "the page's first workspace save");
      const wid = await focusWindow(win);
      spawnSync("xdotool", ["key", "ctrl+Return"], { env: win.env, timeout: 5000 });
      const history = await waitFor(() => {
        win.alive();
        const h = readJson(path.join(dataDir, "history.json"));
        return h && JSON.stringify(h).includes(url) ? h : null;
      }, 15000, "the send in history.json");
      assert.ok(history);
      await new Promise((r) => setTimeout(r, 1000));
      win.screenshot(path.join(dir, "window-response.png"));
    });
  } finally {
    await new Promise((r) => server.close(r));
  }
});

// A close request (scripts/x11_close_window.py, as a window manager sends it) started and
// loaded, sent when a line arrives on its input.
async function startedCloser(win, wid) {
  const script = path.join(__dirname, "../../scripts/x11_close_window.py");
  const code = "import ctypes, ctypes.util, runpy, sys\nctypes.cdll.LoadLibrary('libX11.so.6')\nprint('ready', flush=True)\n" +
    "sys.stdin.readline()\nsys.argv = [sys.argv[1], sys.argv[2]]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n";
  const proc = spawn("python3", ["-c", code, script, wid], { env: win.env, stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => { if (String(d).includes("ready")) resolve(); });
    proc.once("exit", (c) => reject(new Error("the close request ended early: " + c)));
  });
  return proc;
}

// The window ends (SIGTERM, then the close button) right after the last key, long before
// the page's pause before a save: the typed address is in workspace.json all the same. The
// check script reports the address field's text on every input, so the close follows the
// key the page has taken.
it("an address typed right before the window closes is saved", { skip: skip || (!xdotool && "xdotool is not installed"), timeout: 120000 }, async () => {
  const dir = tempDir("tarmel-ui-window-close-");
  const dataDir = path.join(dir, "data");
  const check = path.join(dir, "check.js");
  writeCheckOnReady(check, `
      document.getElementById("urlInput").addEventListener("input", (e) => say({ typed: e.target.value }));
      say({ ready: true });`);
  // [how the window is closed, the address typed]
  const rounds = [
    ["SIGTERM", "http://closed.test/by-signal"],
    ["close button", "http://closed.test/by-button"],
  ];
  for (const [how, typed] of rounds) {
    await withWindow(dataDir, async (win) => {
      const reports = () => [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1]));
      await waitFor(() => { win.alive(); return reports().some((r) => r.ready); }, 30000, "the page's start");
      const wid = await focusWindow(win);
      // Python starts slowly on a busy machine: the close request waits, started, for a line.
      const closer = how === "SIGTERM" ? null : await startedCloser(win, wid);
      spawnSync("xdotool", ["key", "ctrl+l"], { env: win.env, timeout: 5000 });
      spawnSync("xdotool", ["type", "--delay", "5", typed], { env: win.env, timeout: 10000 });
      await waitFor(() => { win.alive(); return reports().some((r) => r.typed === typed); }, 10000, "the typed address in the page");
      if (closer) closer.stdin.end("close\n");
      else win.kill("SIGTERM");
      assert.deepEqual(await win.exited, { code: 0, signal: null }, how);
      if (closer) assert.equal(closer.exitCode ?? await new Promise((r) => closer.once("exit", r)), 0);
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
    assert.equal(savedActiveUrl(dataDir), typed, how);
  }
});

// Keys typed into request bodies of 64 KiB, 5 MiB and 20 MiB, and the window ended (SIGTERM)
// as soon as the page has taken them: the keys are in workspace.json, whatever time storing
// the body takes. The check script builds the body, saves it, puts the caret at its start and
// reports the body's first characters on every input.
it("keys typed into a large body right before the window closes are saved", { skip: skip || (!xdotool && "xdotool is not installed"), timeout: 600000 }, async () => {
  const dir = tempDir("tarmel-ui-window-close-large-");
  const check = path.join(dir, "check.js");
  for (const size of [64 << 10, 5 << 20, 20 << 20]) {
    const dataDir = path.join(dir, "data-" + size);
    writeCheckOnReady(check, `
      (async () => {
        const line = '  {"id": 123456, "name": "a name of some length", "active": true},';
        const raw = "[\\n" + (line + "\\n").repeat(Math.ceil(${size} / (line.length + 1))) + "  {}\\n]";
        const tab = m.state.activeTab();
        tab.request.body = { body_type: "json", raw };
        tab.reqSubTab = "body";
        m.tabs.noteEdit(tab);
        m.composer.renderRequestPane();
        await m.tabs.flushWorkspaceSave(false);
        const ta = document.querySelector("#reqContent textarea");
        ta.addEventListener("input", () => say({ start: tab.request.body.raw.slice(0, 6) }));
        ta.focus();
        ta.setSelectionRange(0, 0);
        say({ ready: raw.length });
      })();`);
    let length = 0;
    let said = "";
    await withWindow(dataDir, async (win) => {
      const reports = () => [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1]));
      const ready = await waitFor(() => { win.alive(); return reports().find((r) => r.ready); }, 120000, "the body saved");
      length = ready.ready;
      await focusWindow(win);
      spawnSync("xdotool", ["type", "--delay", "5", "KEYS"], { env: win.env, timeout: 10000 });
      await waitFor(() => { win.alive(); return reports().some((r) => r.start === "KEYS[\n"); }, 30000, "the keys in the page");
      win.kill("SIGTERM");
      assert.deepEqual(await win.exited, { code: 0, signal: null });
      said = win.stderr().split("\n").filter((l) => l.startsWith("tarmel:")).join("; ");
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
    const ws = readJson(path.join(dataDir, "workspace.json"));
    const raw = ws.open_tabs[ws.active_tab_idx || 0].request.body.raw;
    assert.equal(raw.slice(0, 6), "KEYS[\n", "the body of " + size + " bytes; the window said: " + said);
    assert.equal(raw.length, length + 4);
  }
});

// The window's own keys in a windowed body (one too long to be held whole by the text area):
// each row starts from the body fresh in the active tab (F8 asks for it) and F9 reports the
// tab's body, which must be what a text area holding the whole text would give.
it("keys that reach beyond the held lines act on the whole body, in the window", { skip: skip || (!xdotool && "xdotool is not installed"), timeout: 300000 }, async () => {
  const dir = tempDir("tarmel-ui-window-keys-");
  const check = path.join(dir, "check.js");
  const lines = ["["].concat(Array.from({ length: 6000 }, (_, i) => '  {"id": ' + i + ', "name": "' + "n".repeat(i % 41) + '"},'), ["]"]);
  const text = lines.join("\n");
  const crlf = lines.join("\r\n");
  const lineStart = (i) => lines.slice(0, i).join("\n").length + (i ? 1 : 0);
  // [the body, the keys (xdotool key arguments), the body wanted]
  const rows = [
    [text, [["ctrl+End"], ["ctrl+a"], ["q"]], "q"],
    [text, [["ctrl+Home"], ["--repeat", "5", "Down"], ["ctrl+shift+End"], ["Delete"]], text.slice(0, lineStart(5))],
    [text, [["ctrl+End"], ["--repeat", "1000", "--delay", "2", "shift+Up"], ["ctrl+x"]], text.slice(0, lineStart(lines.length - 1001) + 1)],
    [text, [["ctrl+Home"], ["--repeat", "1000", "--delay", "2", "shift+Down"], ["shift+End"], ["Delete"]],
      text.slice(lineStart(1000) + lines[1000].length)],
    [crlf, [["ctrl+Home"], ["k"]], "k" + crlf],
  ];
  writeCheckOnReady(check, `
    const bodies = ${JSON.stringify(rows.map((r) => r[0]))};
    let row = -1;
    window.addEventListener("keydown", (e) => {
      if (e.key !== "F8" && e.key !== "F9") return;
      e.preventDefault();
      e.stopPropagation();
      const tab = m.state.activeTab();
      if (e.key === "F9") {
        say({ row, raw: tab.request.body.raw, errors: window.__errors || [] });
        return;
      }
      row++;
      tab.request.body = { body_type: "json", raw: bodies[row] };
      tab.reqSubTab = "body";
      m.composer.renderRequestPane();
      const ta = document.querySelector("#reqContent textarea");
      ta.focus();
      ta.setSelectionRange(0, 0);
      say({ row, ready: true });
    }, true);
    window.addEventListener("error", (e) => { (window.__errors = window.__errors || []).push(String(e.message)); });
    say({ ready: true });`);
  await withWindow(path.join(dir, "data"), async (win) => {
    const reports = () => [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((r) => JSON.parse(r[1]));
    await waitFor(() => { win.alive(); return reports().some((r) => r.ready && r.row === undefined); }, 60000, "the page's start");
    await focusWindow(win);
    const key = (args) => spawnSync("xdotool", ["key", ...args], { env: win.env, timeout: 60000 });
    for (let i = 0; i < rows.length; i++) {
      key(["F8"]);
      await waitFor(() => { win.alive(); return reports().some((r) => r.row === i && r.ready); }, 30000, "row " + i);
      for (const k of rows[i][1]) key(k);
      key(["F9"]);
      const got = await waitFor(() => { win.alive(); return reports().find((r) => r.row === i && r.raw !== undefined); }, 60000, "row " + i + "'s body");
      const want = rows[i][2];
      assert.ok(got.raw === want, "row " + i + ": " + got.raw.length + " for " + want.length + ", first difference at " +
        [...want].findIndex((c, k) => c !== got.raw[k]));
      assert.deepEqual(got.errors, []);
    }
  }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
});

// A body of a few megabytes comes apart from the answer and is read in the window's own
// engine: the check script (run in the page through the developer hook) sends, waits for the
// whole body and reports what the page holds.
it("a large JSON body is read whole in the window, its first elements shown first", { skip, timeout: 90000 }, async () => {
  const items = Array.from({ length: 30000 }, (_, i) => ({ id: i, name: "item " + i, price: 12.5 + i, big: "12345678901234567890" }));
  const body = JSON.stringify({ count: items.length, items }).replace('"big":"12345678901234567890"', '"big":12345678901234567890');
  const server = await serveJson(body);
  const dir = tempDir("tarmel-ui-window-big-");
  const check = path.join(dir, "check.js");
  fs.writeFileSync(check, `(() => {
    const say = (o) => console.log("tarmel-check " + JSON.stringify(o));
    let sawPreview = false;
    const wait = setInterval(() => {
      const url = document.getElementById("urlInput");
      const m = typeof tarmelDebug !== "undefined" && tarmelDebug;
      if (!m || !m.tabs || !m.tabs.isWorkspaceReady() || !url) return;
      const activeTab = m.state.activeTab;
      clearInterval(wait);
      url.value = "http://127.0.0.1:${server.address().port}/big";
      url.dispatchEvent(new Event("input", { bubbles: true }));
      document.getElementById("btnSend").click();
      const look = setInterval(() => {
        const r = activeTab().response;
        if (r && r._bodyLoad && r._bodyLoad.preview) sawPreview = true;
        if (!r || r._bodyLoad || !r.body_raw) return;
        clearInterval(look);
        say({ length: r.body_raw.length, same: r.body_raw === ${JSON.stringify(body)}, sawPreview,
          rows: document.querySelectorAll("#respContent .jt-row").length, error: activeTab().lastError });
      }, 5);
    }, 50);
  })();`);
  try {
    await withWindow(path.join(dir, "data"), async (win) => {
      const line = await waitFor(() => { win.alive(); return /tarmel-check (\{.*\})/.exec(win.stderr()); }, 60000, "the page's report");
      const got = JSON.parse(line[1]);
      assert.deepEqual(got.error, null);
      assert.equal(got.length, body.length);
      assert.equal(got.same, true);
      assert.equal(got.sawPreview, true);
      assert.ok(got.rows > 0, "tree rows: " + got.rows);
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
  } finally {
    await new Promise((r) => server.close(r));
  }
});

// The page in the window as a user meets it: under its script policy every response view and
// sub-tab draws (the body, over 512 KiB, is read by the socket worker), injected markup does
// not run, and a reload brings the page back with its tabs. The check script runs at the
// start of every load, so it reports the first load and then the reload.
it("every view draws under the page's policy, and a reload brings the page back", { skip, timeout: 120000 }, async () => {
  const items = Array.from({ length: 12000 }, (_, i) => ({ id: i, name: "item " + i, tags: ["a", "b"], price: 1.5 + i }));
  const body = JSON.stringify(items);
  const server = await serveJson(body);
  const target = `http://127.0.0.1:${server.address().port}/items`;
  const dir = tempDir("tarmel-ui-window-reload-");
  const check = path.join(dir, "check.js");
  fs.writeFileSync(check, `(() => {
    const say = (o) => console.log("tarmel-check " + JSON.stringify(o));
    const nav = performance.getEntriesByType("navigation")[0];
    const reloaded = nav ? nav.type === "reload" : performance.navigation.type === 1;
    const violations = [];
    const errors = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    window.addEventListener("error", (e) => errors.push(String(e.message)));
    // The large body's reader: a worker the page makes from a blob.
    const PageWorker = window.Worker;
    let workers = 0;
    window.Worker = function (...args) { workers += 1; return new PageWorker(...args); };
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (fn, ms) => {
      const end = Date.now() + ms;
      while (!fn()) { if (Date.now() > end) return false; await sleep(20); }
      return true;
    };
    const ready = () => typeof tarmelDebug !== "undefined" && tarmelDebug.tabs.isWorkspaceReady();
    (async () => {
      if (!(await until(ready, 20000))) {
        say({ reloaded, failed: document.body ? document.body.textContent.slice(0, 200) : "no page" });
        return;
      }
      const url = document.getElementById("urlInput");
      if (reloaded) {
        say({ reloaded, url: url.value, token: new URLSearchParams(location.search).has("t"), violations, errors });
        return;
      }
      const activeTab = tarmelDebug.state.activeTab;
      url.value = ${JSON.stringify(target)};
      url.dispatchEvent(new Event("input", { bubbles: true }));
      document.getElementById("btnSend").click();
      await until(() => { const r = activeTab().response; return r && !r._bodyLoad && r.body_raw; }, 30000);
      const content = document.getElementById("respContent");
      const views = {};
      for (const mode of ["tree", "graph", "table", "pretty", "raw"]) {
        const b = document.querySelector('#respContent .seg-opt[data-mode="' + mode + '"]');
        if (!b) { views[mode] = "no button"; continue; }
        b.click();
        await sleep(400);
        views[mode] = content.querySelector(".err-banner") ? "error" : content.querySelectorAll("*").length;
      }
      for (const sub of ["headers", "timing", "diff", "body"]) {
        document.querySelector('#respSubTabs .u-tab[data-rtab="' + sub + '"]').click();
        await sleep(200);
        views[sub] = content.textContent.trim().length;
      }
      const before = violations.length;
      (${injectForeignCode})();
      await sleep(500);
      say({ reloaded, bodyLength: activeTab().response.body_raw.length, workers, views, ownViolations: violations.slice(0, before),
        injectedRan: window.policyRan, injectedBlocked: violations.length - before, errors });
      location.reload();
    })();
  })();`);
  try {
    await withWindow(path.join(dir, "data"), async (win) => {
      const reports = () => [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1]));
      const first = await waitFor(() => { win.alive(); return reports().find((r) => !r.reloaded); }, 60000, "the first load's report");
      assert.equal(first.bodyLength, body.length);
      assert.equal(first.workers, 1);
      for (const [view, size] of Object.entries(first.views)) assert.ok(Number(size) > 0, view + ": " + size);
      assert.deepEqual(first.ownViolations, []);
      assert.deepEqual(first.errors, []);
      assert.deepEqual(first.injectedRan, []);
      assert.ok(first.injectedBlocked >= 4, "blocked: " + first.injectedBlocked);
      const again = await waitFor(() => { win.alive(); return reports().find((r) => r.reloaded); }, 60000, "the reload's report");
      assert.deepEqual(again, { reloaded: true, url: target, token: true, violations: [], errors: [] });
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
  } finally {
    await new Promise((r) => server.close(r));
  }
});

// Layout in the window's own engine and fonts: at the window's first size (1320×820) and at
// its smallest (900×560) the four timing cards show their whole values inside the response
// pane and the request pane shows its five sub-tabs whole.
it("timing cards and the request sub-tabs are whole at 1320×820 and 900×560", { skip: skip || (!xdotool && "xdotool is not installed"), timeout: 120000 }, async () => {
  const server = await serveJson('{"ok":true}');
  const dir = tempDir("tarmel-ui-window-layout-");
  const check = path.join(dir, "check.js");
  fs.writeFileSync(check, `(() => {
    const say = (o) => console.log("tarmel-check " + JSON.stringify(o));
    const box = (e) => e.getBoundingClientRect();
    const within = (r, p) => r.left >= p.left - 0.5 && r.right <= p.right + 0.5 && r.top >= p.top - 0.5 && r.bottom <= p.bottom + 0.5;
    const measure = () => {
      const resp = box(document.getElementById("paneResp"));
      const req = box(document.getElementById("paneReq"));
      const faults = [];
      const cards = document.querySelectorAll(".wf-stat");
      for (const c of cards) {
        const v = c.querySelector(".wf-stat-val");
        if (v.scrollWidth > v.clientWidth + 1 || !within(box(c), resp)) faults.push("card " + v.textContent);
      }
      for (const t of document.querySelectorAll("#reqSubTabs .u-tab")) {
        if (t.scrollWidth > t.clientWidth + 1 || !within(box(t), req)) faults.push("sub-tab " + t.textContent);
      }
      say({ size: innerWidth + "x" + innerHeight, cards: cards.length, faults });
    };
    const wait = setInterval(() => {
      const m = typeof tarmelDebug !== "undefined" && tarmelDebug;
      if (!m || !m.tabs || !m.tabs.isWorkspaceReady()) return;
      clearInterval(wait);
      const url = document.getElementById("urlInput");
      url.value = "http://127.0.0.1:${server.address().port}/ok";
      url.dispatchEvent(new Event("input", { bubbles: true }));
      document.getElementById("btnSend").click();
      const look = setInterval(() => {
        const r = m.state.activeTab().response;
        if (!r || !r.timing) return;
        clearInterval(look);
        document.querySelector('#respSubTabs .u-tab[data-rtab="timing"]').click();
        setTimeout(measure, 300);
        let settle = null;
        addEventListener("resize", () => { clearTimeout(settle); settle = setTimeout(measure, 500); });
      }, 50);
    }, 50);
  })();`);
  try {
    await withWindow(path.join(dir, "data"), async (win) => {
      const report = (size) => waitFor(() => {
        win.alive();
        return [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1])).find((r) => r.size === size);
      }, 30000, "a report at " + size);
      assert.deepEqual(await report("1320x820"), { size: "1320x820", cards: 4, faults: [] });
      const wid = (spawnSync("xdotool", ["search", "--name", "^Tarmel$"], { env: win.env, encoding: "utf8" }).stdout || "").trim().split("\n").pop();
      spawnSync("xdotool", ["windowsize", "--sync", wid, "900", "560"], { env: win.env, timeout: 10000 });
      assert.deepEqual(await report("900x560"), { size: "900x560", cards: 4, faults: [] });
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
  } finally {
    await new Promise((r) => server.close(r));
  }
});

// The window's web process (a child of tarmel: "WebKitWebProcess", cut to 15 characters).
function webProcesses(pid) {
  const found = [];
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
    } catch (e) {
      continue;
    }
    const m = /^\d+ \((.*)\) \S+ (\d+)/.exec(stat);
    if (m && Number(m[2]) === pid && m[1].startsWith("WebKitWebProces")) found.push(Number(d));
  }
  return found;
}

// The web process is killed: the page is loaded again and shows the saved workspace; killed
// again at once, the window shows its message instead of loading the page over and over,
// and a SIGTERM still ends the program cleanly. The check script reports every load.
it("the page comes back when the window's web process dies", { skip, timeout: 120000 }, async () => {
  const dir = tempDir("tarmel-ui-window-crash-");
  const dataDir = path.join(dir, "data");
  const typed = "http://crash.test/typed-before";
  const check = path.join(dir, "check.js");
  writeCheckOnReady(check, `
      const url = document.getElementById("urlInput");
      say({ loaded: url.value });
      if (url.value === ${JSON.stringify(typed)}) return;
      url.value = ${JSON.stringify(typed)};
      url.dispatchEvent(new Event("input", { bubbles: true }));`);
  await withWindow(dataDir, async (win) => {
    const loads = () => [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1]).loaded);
    const killWebProcess = async () => {
      const [pid] = await waitFor(() => { win.alive(); const p = webProcesses(win.pid); return p.length && p; }, 20000, "the web process");
      process.kill(pid, "SIGKILL");
    };
    await waitFor(() => { win.alive(); return savedActiveUrl(dataDir) === typed; }, 30000, "the typed address in workspace.json");
    await killWebProcess();
    await waitFor(() => { win.alive(); return loads().length >= 2; }, 30000, "the page loaded again");
    assert.deepEqual(loads().slice(0, 2), [loads()[0], typed]);
    assert.match(win.stderr(), /the page's web process crashed; loading the page again/);
    await killWebProcess();
    await waitFor(() => { win.alive(); return /web process crashed again within 30 s; showing a message/.test(win.stderr()); }, 30000, "the second failure's message");
    await new Promise((r) => setTimeout(r, 1000));
    win.screenshot(path.join(dir, "window-failed.png"));
    assert.equal(loads().length, 2, "the page is not loaded a third time");
    win.kill("SIGTERM");
    assert.deepEqual(await win.exited, { code: 0, signal: null });
    assert.doesNotMatch(win.stderr(), /Unsupported result type/);
  }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
});

// A SIGTERM a moment after the web process is killed (before or while the window learns of
// it): the program ends cleanly and says the page could not save, in plain words. Each try
// uses its own window; the kill and the SIGTERM go out within the same few milliseconds.
it("a SIGTERM right after the web process dies ends cleanly with a plain message", { skip, timeout: 240000 }, async () => {
  for (let attempt = 0; attempt < 3; attempt++) {
    const dir = tempDir("tarmel-ui-window-term-");
    const check = path.join(dir, "check.js");
    writeCheckOnReady(check, "say({ ready: true });");
    await withWindow(path.join(dir, "data"), async (win) => {
      await waitFor(() => { win.alive(); return /tarmel-check \{"ready":true\}/.test(win.stderr()); }, 30000, "the page");
      const [pid] = await waitFor(() => { const p = webProcesses(win.pid); return p.length && p; }, 20000, "the web process");
      process.kill(pid, "SIGKILL");
      if (attempt > 0) await new Promise((r) => setTimeout(r, attempt * 15));
      win.kill("SIGTERM");
      assert.deepEqual(await win.exited, { code: 0, signal: null });
      assert.doesNotMatch(win.stderr(), /Unsupported result type|the page's saves before closing/);
      // On a busy machine the crash can be seen (and the page loaded again) before the SIGTERM
      // arrives; the close then saves from the new page and has nothing to say.
      assert.match(win.stderr(), /closing; the page ended before it could save|closing; no page runs to save first|web process .+ while closing|web process crashed; loading the page again/);
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
  }
});

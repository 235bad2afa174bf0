// Test harness: Debian's Chromium driven by playwright-core, a scriptable stand-in back end
// for page-logic tests, and the real `tarmel --headless` for end-to-end tests.
"use strict";
const assert = require("node:assert/strict");
const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const { spawn } = require("child_process");
const { chromium } = require("playwright-core");
const { buildPage } = require("./build-page");

const REPO = path.resolve(__dirname, "../../..");
const CHROMIUM = process.env.CHROMIUM_BIN || "/usr/bin/chromium";
const TOKEN = "0b0e6c1e-5a4f-4c59-9d53-2f5d1f7d3a11";

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

async function launchBrowser() {
  const profile = tempDir("tarmel-ui-profile-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1320, height: 820 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const page = context.pages()[0] || (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Anything the page's Content-Security-Policy blocks is a fault of the page.
  page.on("console", (m) => { if (/Content Security Policy/.test(m.text())) errors.push(m.text()); });
  return {
    context,
    page,
    errors,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

function defaultBootstrap() {
  return {
    app_version: "0.5.0",
    collections: [],
    environments: [],
    history: [],
    active_env_id: null,
    open_tabs: [],
    active_tab_idx: 0,
    storage_dir: "/tmp/none",
  };
}

// A stand-in back end: serves the joined page and answers routes from `routes`
// (path → function(body, req) returning an answer object, or a promise of one). Routes it
// does not know answer 404, like a back end that lacks them. Every call is recorded.
async function startFakeBackend(routes = {}) {
  const calls = [];
  const table = Object.assign({ "/rpc/bootstrap": () => defaultBootstrap() }, routes);
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const url = new URL(req.url, "http://x");
      if (url.pathname === "/favicon.ico") {
        res.writeHead(204);
        res.end();
        return;
      }
      if (url.pathname === "/") {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        res.end(buildPage(TOKEN));
        return;
      }
      const send = (status, obj) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(obj));
      };
      if (req.headers["x-quellon-token"] !== TOKEN) return send(403, { error: "Forbidden" });
      const text = Buffer.concat(chunks).toString("utf8");
      let body;
      try {
        body = text ? JSON.parse(text) : undefined;
      } catch (e) {
        return send(400, { error: "Invalid JSON" });
      }
      calls.push({ path: url.pathname, method: req.method, body, at: Date.now() });
      const handler = table[url.pathname];
      if (!handler) return send(404, { error: "Not found" });
      send(200, await handler(body, req));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  return {
    url: `http://127.0.0.1:${port}/`,
    calls,
    routes: table,
    callsTo(p) { return calls.filter((c) => c.path === p); },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

function findTarmel() {
  if (process.env.TARMEL_BIN) return fs.existsSync(process.env.TARMEL_BIN) ? process.env.TARMEL_BIN : null;
  const build = path.join(REPO, "build");
  if (!fs.existsSync(build)) return null;
  const dirs = fs.readdirSync(build).sort((a, b) => (a === "ui" ? -1 : b === "ui" ? 1 : a === "test" ? -1 : b === "test" ? 1 : 0));
  for (const d of dirs) {
    const p = path.join(build, d, "src/main/tarmel");
    if (fs.existsSync(p)) return p;
  }
  return null;
}

// Starts `tarmel --headless` on a fresh data directory (or `opts.dataDir`, prepared by the test);
// `opts.env` adds environment variables.
async function startTarmel(opts = {}) {
  const bin = findTarmel();
  if (!bin) throw new Error("tarmel binary not found");
  const dataDir = opts.dataDir || tempDir("tarmel-ui-data-");
  // The page checks for updates after start: keep that check on this machine (a closed port).
  const proc = spawn(bin, ["--headless"], {
    env: Object.assign({ TARMEL_UPDATE_URL: "http://127.0.0.1:9/latest.json" }, process.env, { TARMEL_DATA_DIR: dataDir }, opts.env || {}),
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("tarmel printed no address; stderr: " + stderr)), 10000);
    proc.stdout.on("data", (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f-]+/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    proc.on("exit", (code) => { clearTimeout(timer); reject(new Error("tarmel exited " + code + ": " + stderr)); });
  });
  const token = new URL(url).searchParams.get("t");
  return {
    url,
    origin: new URL(url).origin,
    token,
    dataDir,
    pid: proc.pid,
    async rpc(p, body) {
      const res = await fetch(new URL(url).origin + p, {
        method: body === undefined ? "GET" : "POST",
        headers: { "X-Quellon-Token": token, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json().catch(() => null) };
    },
    async stop() {
      if (proc.exitCode === null) {
        proc.kill("SIGTERM");
        await new Promise((r) => proc.once("exit", r));
      }
    },
  };
}

// Resident memory of a process, in MiB.
function rssMib(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
}

// Waits until `fn` gives a truthy value (polling), or fails after `ms`. The limit only says
// how soon a fault shows: a busy machine may take far longer for what a test waits for, so
// it is never less than 20 s.
async function waitFor(fn, ms = 3000, what = "condition") {
  const end = Date.now() + Math.max(ms, 20000);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The page puts only its debug handle `tarmelDebug` on window; tests call page functions by
// name, so once the page has started the harness copies every module's public names onto
// window (two modules offering one name differently is an error).
function exposePageModules() {
  const seen = Object.create(null);
  for (const [mod, api] of Object.entries(tarmelDebug)) {
    for (const [name, value] of Object.entries(api)) {
      if (name in seen && seen[name].value !== value) throw new Error(name + " is offered by " + seen[name].mod + " and " + mod);
      seen[name] = { mod, value };
      window[name] = value;
    }
  }
}

// Waits until the page's start-up has rendered the tabs.
async function waitForWorkspace(page) {
  await page.waitForFunction(() => typeof tarmelDebug !== "undefined" && tarmelDebug.tabs.isWorkspaceReady());
  await page.evaluate(exposePageModules);
}

// Opens a browser on a running back end (`startTarmel`'s app), optionally at a window size,
// and waits for start-up.
async function openOn(app, viewport) {
  const browser = await launchBrowser();
  if (viewport) await browser.page.setViewportSize(viewport);
  await browser.page.goto(app.url);
  await waitForWorkspace(browser.page);
  return browser;
}

// Opens the page on a stand-in back end and waits until start-up has rendered the tabs.
async function openPage(routes) {
  const backend = await startFakeBackend(routes);
  const browser = await launchBrowser();
  await browser.page.goto(backend.url);
  await waitForWorkspace(browser.page);
  return {
    backend,
    browser,
    page: browser.page,
    async close() {
      await browser.close();
      await backend.close();
    },
  };
}

// Runs `fn(session, page)` on a page over a stand-in back end answering `routes`; the page
// must raise no error. The browser and the back end are closed afterwards.
async function withPage(routes, fn) {
  const s = await openPage(routes);
  try {
    await fn(s, s.page);
    assert.deepEqual(s.browser.errors, []);
  } finally {
    await s.close();
  }
}

module.exports = { withPage, exposePageModules, launchBrowser, rssMib, startFakeBackend, startTarmel, findTarmel, openPage, openOn, waitForWorkspace, waitFor, tempDir, defaultBootstrap, TOKEN };

// Test page for the response views: the page's style sheets and the response pane's modules
// (ui/src/response with what they import), bundled with the modules the tests call
// (lib/modules-page.js). Two modules are replaced in the copy: the toast records what it
// shows, and the bind dialog records what it is asked to bind; the back end's clipboard route
// is a stand-in that records what it gets.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { joinedIn } = require("./build-page");
const { modulesDocument } = require("./modules-page");

const ROOT = path.resolve(__dirname, "..", "..", "..");
const UI = path.join(ROOT, "ui");

// The modules the view tests call, by the names the page's debug handle gives them.
const MODULES = {
  shell: "shell/shell.js", state: "state/state.js", rpc: "shell/rpc.js", jsonText: "tools/json-text.js",
  jsonStream: "tools/json-stream.js", clipboard: "tools/clipboard.js", filterQuery: "response/filter-query.js",
  responseCache: "response/cache.js", bodyLoader: "response/body-loader.js", viewKit: "response/views/kit.js",
  jsonTree: "response/views/json-tree.js", codeLines: "response/views/code-lines.js",
  codeViewer: "response/views/code-viewer.js", table: "response/views/table.js", graph: "response/views/graph.js",
  responsePane: "response/pane.js",
};

const REPLACE = {
  "shell/shell.js": (text) => text + `
showToast = function (message, isError) { window.__calls.toasts.push({ message: String(message), isError: !!isError }); };
`,
  "composer/capture.js": () => `
export function openBindVariableModal(p, value) { window.__calls.binds.push({ path: p, value }); }
export function renderCaptureEditor() {}
`,
};

const FRAME_STUB = `
window.__calls = { clipboard: [], toasts: [], binds: [] };
window.__clipboardFails = false;
// The back end's routes (only the clipboard answers); other addresses are fetched for real.
const realFetch = window.fetch.bind(window);
window.fetch = async (route, init) => {
  if (!String(route).startsWith("/rpc/")) return realFetch(route, init);
  const body = init && init.body ? JSON.parse(init.body) : undefined;
  if (route === "/rpc/clipboard/write") {
    if (window.__clipboardFails) throw new TypeError("connection refused");
    window.__calls.clipboard.push(body.text);
    return new Response(JSON.stringify({ ok: true }), { status: 200 });
  }
  return new Response(JSON.stringify({ ok: false, error: "no route " + route }), { status: 200 });
};
`;

// The response pane's markup comes from the page itself, so the views are tested against it.
function paneMarkup() {
  const html = fs.readFileSync(path.join(UI, "index.html"), "utf8");
  const m = /<section id="paneResp"[\s\S]*?<\/section>/.exec(html);
  if (!m) throw new Error("ui/index.html holds no #paneResp section");
  return '<div class="app"><div class="panes">' + m[0] + '</div></div><div id="toast" class="toast"></div>';
}

// The frame's stand-ins run in a script of their own before the modules' bundle.
function buildViewsDocument() {
  return modulesDocument(MODULES, {
    replace: REPLACE,
    head: "<style>" + joinedIn(UI, "css", ".css") + "</style>",
    body: paneMarkup() + "<script>" + FRAME_STUB + "</script>",
  });
}

async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-views-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1100, height: 760 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const close = async () => {
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  return { context, close };
}

// Opens a fresh page holding the views; page errors fail the caller through `errors`.
async function openViewsPage(context) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setContent(buildViewsDocument(), { waitUntil: "load" });
  return { page, errors };
}

module.exports = { launchBrowser, openViewsPage, buildViewsDocument, ROOT };

// Page-side helper: a tab holding a JSON response, a filter field and a toolbar, mounted into
// #respContent by the given view ("tree", "table", "graph", "pretty", "raw").
const MOUNT_HELPER = `
window.mountView = function (kind, bodyRaw, opts) {
  opts = opts || {};
  const content = document.getElementById("respContent");
  content.textContent = "";
  const resp = { status: 200, is_json: opts.isJson !== false, body_raw: bodyRaw, body_pretty: "",
    size_bytes: bodyRaw.length, headers: [] };
  const tab = window.__tab && opts.keepTab ? window.__tab : { respFilter: opts.filter || "", respSubTab: "body" };
  tab.response = resp;
  window.__tab = tab;
  state.tabs = [tab];
  const toolbar = document.createElement("div");
  toolbar.innerHTML = '<button id="btnExpandAll">Expand</button><button id="btnCollapseAll">Collapse</button>';
  const filter = document.createElement("input");
  filter.id = "respFilter";
  filter.value = tab.respFilter;
  toolbar.appendChild(filter);
  content.appendChild(toolbar);
  const parsed = getParsedJson(resp);
  if (kind === "tree") mountVirtualJsonTree(content, toolbar, tab, resp, parsed.value, filter);
  else if (kind === "table") mountJsonTableExplorer(content, tab, parsed.value, filter);
  else if (kind === "graph") mountJsonGraphExplorer(content, tab, parsed.value, filter);
  else {
    const box = document.createElement("div");
    box.className = "json-explorer-box";
    const vp = document.createElement("div");
    vp.className = "json-scroll-viewport selectable";
    box.appendChild(vp);
    content.appendChild(box);
    mountVirtualCodeViewer(vp, resp, kind, tab, filter);
  }
  return true;
};
window.setFilter = function (text) {
  const f = document.getElementById("respFilter");
  f.value = text;
  f.dispatchEvent(new Event("input"));
};
`;

async function openMountPage(context) {
  const opened = await openViewsPage(context);
  await opened.page.addScriptTag({ content: MOUNT_HELPER });
  return opened;
}

// Registers a browser and a mounted views page for the calling test file; the returned object
// stands for the page. Page errors fail the file.
function useMountPage() {
  const test = require("node:test");
  const assert = require("node:assert");
  const ctx = {};
  test.before(async () => {
    ctx.browser = await launchBrowser();
    Object.assign(ctx, await openMountPage(ctx.browser.context));
  });
  test.after(async () => {
    await ctx.browser.close();
    assert.deepStrictEqual(ctx.errors, []);
  });
  return new Proxy({}, {
    get: (_, key) => {
      const v = ctx.page[key];
      return typeof v === "function" ? v.bind(ctx.page) : v;
    },
  });
}

module.exports.openMountPage = openMountPage;
module.exports.useMountPage = useMountPage;

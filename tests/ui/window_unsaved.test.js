// In the real window (WebKitGTK) under Xvfb, on the real back end: a save answered after a
// change leaves the tab marked unsaved (the URL, the JSON body's Format, the WebSocket
// message), an import keeps the changed only tab and a reload brings the change back; every
// tab of a stored request compares with what is stored after a save in another tab, a delete,
// a move and saves answered newest first, and a URL typed back is saved; and the
// first scroll over a frame's detail costs about what a letters frame costs, whatever the
// characters. A check script run in the page at the start of every load drives it and
// reports on the window's stderr; it holds a save's answer by wrapping the page's fetch.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const { WebSocketServer } = require("ws");
const { withWindow, PRELUDE } = require("./lib/xvfb");
const { findTarmel, waitFor, tempDir } = require("./lib/harness");

const bin = findTarmel();
const skip = !bin ? "tarmel is not built (set TARMEL_BIN)" : !fs.existsSync("/usr/bin/Xvfb") ? "Xvfb is not installed" : false;
// How long the window may take for a step on a busy machine; every wait is for a report.
const WAIT = 240000;

// The check script's reports; a failure in it fails the test at once.
function reportsOf(win) {
  const reports = [...win.stderr().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1]));
  const failed = reports.find((r) => r.failed);
  if (failed) throw new Error("the check script failed: " + failed.failed);
  return reports;
}


it("a late save, an import and a reload keep a changed tab marked and whole, in the window", { skip, timeout: WAIT + 60000 }, async () => {
  const dir = tempDir("tarmel-ui-window-unsaved-");
  const check = path.join(dir, "check.js");
  fs.writeFileSync(check, `(() => {
    ${PRELUDE}
    // Saves into a collection wait for window.releaseSave() while window.holdSave is set.
    let gate = null;
    window.fetch = (url, init) => {
      if (!String(url).includes("/rpc/collection/save-request") || !window.holdSave) return pageFetch(url, init);
      window.holdSave = false;
      const held = new Promise((r) => { gate = r; });
      return held.then(() => pageFetch(url, init));
    };
    (async () => {
      await until(ready);
      const T = tarmelDebug.tabs;
      const activeTab = tarmelDebug.state.activeTab;
      const marked = () => !!document.querySelector(".req-tab.active .t-dirty");
      // (the back end's stored form leaves out a row's empty description)
      const form = (tab) => JSON.stringify(tarmelDebug.url.cloneRequestForBackend(tab)).replace(/,"description":""/g, "");
      const setInput = (el, value) => { el.value = value; el.dispatchEvent(new Event("input", { bubbles: true })); };
      if (reloaded) {
        const tab = tarmelDebug.state.state.tabs[0];
        say({ reloaded, request: form(tab), unsaved: T.isTabDirty(tab), mark: !!document.querySelector("#tabsScroll .req-tab .t-dirty"), errors });
        return;
      }
      // The only tab saved into a collection (a new one unless it is in the sample one).
      setInput(byId("urlInput"), "http://127.0.0.1:9/orders");
      byId("btnSaveReq").click();
      if (!activeTab().collectionId) {
        await until(() => byId("saveNewColInput"));
        byId("saveNewColInput").value = "Shop";
        byId("btnSaveNewCol").click();
      }
      await until(() => !marked() && activeTab().collectionId);
      const sub = (name) => document.querySelector('#reqSubTabs .u-tab[data-tab="' + name + '"]').click();
      const saveNow = async () => { byId("btnSaveReq").click(); await until(() => !marked()); };
      const rows = [
        { name: "url", prepare: () => {}, change: () => setInput(byId("urlInput"), "http://127.0.0.1:9/orders/7") },
        { name: "format", prepare: () => {
          sub("body");
          document.querySelector('#reqContent .seg-opt[data-value="json"]').click();
          setInput(document.querySelector("#reqContent .code-input"), '{"a":1}');
        }, change: () => [...document.querySelectorAll("#reqContent .body-bar button")].find((b) => b.textContent === "Format").click() },
        { name: "ws message", prepare: () => {
          setInput(byId("urlInput"), "ws://127.0.0.1:9/live");
          sub("body");
        }, change: () => setInput(document.querySelector("#reqContent .code-input"), '{"type": "hello"}') },
      ];
      const late = {};
      for (const row of rows) {
        row.prepare();
        await saveNow();
        const before = T.savedFormOf(activeTab());
        window.holdSave = true;
        byId("btnSaveReq").click();
        await until(() => gate);
        row.change();
        const shown = marked();
        const changed = form(activeTab());
        gate();
        gate = null;
        await until(() => T.savedFormOf(activeTab()) !== before);
        await sleep(50);
        late[row.name] = { shown, after: marked(), label: byId("saveLabel").textContent, same: form(activeTab()) === changed };
      }
      const changed = form(activeTab());
      // A Postman collection imported over the only tab.
      byId("btnOpenImport").click();
      document.querySelector('#importTabs [data-itab="postman"]').click();
      byId("postmanText").value = JSON.stringify({ info: { name: "Imported", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
        item: [{ name: "one", request: { method: "GET", url: "http://127.0.0.1:9/one" } }] });
      byId("btnImportPostmanJson").click();
      await until(() => tarmelDebug.state.state.tabs.length === 2);
      const first = tarmelDebug.state.state.tabs[0];
      say({ reloaded, late, imported: { same: form(first) === changed, unsaved: T.isTabDirty(first) }, changed, errors });
      await until(() => T.isWorkspaceSaved());
      location.reload();
    })().catch((e) => say({ failed: String(e && e.stack ? e.stack : e) }));
  })();`);
  await withWindow(path.join(dir, "data"), async (win) => {
    const first = await waitFor(() => { win.alive(); return reportsOf(win).find((r) => !r.reloaded); }, WAIT, "the first load's report");
    for (const row of ["url", "format", "ws message"]) {
      assert.deepEqual(first.late[row], { shown: true, after: true, label: "Save", same: true }, row);
    }
    assert.deepEqual(first.imported, { same: true, unsaved: true });
    assert.deepEqual(first.errors, []);
    const again = await waitFor(() => { win.alive(); return reportsOf(win).find((r) => r.reloaded); }, WAIT, "the reload's report");
    assert.deepEqual(again, { reloaded: true, request: first.changed, unsaved: true, mark: true, errors: [] });
  }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
});

it("the first scroll over a frame's detail costs about what a letters frame does, in the window", { skip, timeout: WAIT + 60000 }, async () => {
  const lines = Array.from({ length: 40 }, (_, i) => "line " + i).join("\n") + "\n";
  const frames = [
    lines + "a".repeat(65000),
    lines + "a" + "\u0301".repeat(65000),
    lines + "\u{1f44d}\u{1f3fd}".repeat(16000),
    lines + "abc \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u4f60\u597d ".repeat(3000),
  ];
  const wss = new WebSocketServer({ port: 0, host: "127.0.0.1" });
  await new Promise((r) => wss.on("listening", r));
  wss.on("connection", (sock) => { for (const f of frames) sock.send(f); });
  const dir = tempDir("tarmel-ui-window-detail-");
  const check = path.join(dir, "check.js");
  fs.writeFileSync(check, `(() => {
    ${PRELUDE}
    (async () => {
      await until(ready);
      const activeTab = tarmelDebug.state.activeTab;
      const url = document.getElementById("urlInput");
      url.value = "ws://127.0.0.1:${wss.address().port}/";
      url.dispatchEvent(new Event("input", { bubbles: true }));
      document.getElementById("btnSend").click();
      await until(() => { const s = activeTab().streamSession; return s && s.frames.filter((f) => f.direction === "in").length >= ${frames.length}; });
      await until(() => document.querySelectorAll(".rt-frame-row").length >= ${frames.length});
      const settled = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const kinds = ["letters", "combining", "emoji", "scripts"];
      const ms = Object.fromEntries(kinds.map((k) => [k, []]));
      for (let round = 0; round < 3; round++) {
        for (const [i, kind] of kinds.entries()) {
          const s = activeTab().streamSession;
          s.selectedSeq = s.frames.filter((f) => f.direction === "in")[i].seq;
          tarmelDebug.responsePane.renderResponsePane();
          await settled();
          const box = document.querySelector(".rt-detail");
          const t = performance.now();
          box.scrollTop += 120;
          await settled();
          ms[kind].push(performance.now() - t);
        }
      }
      say({ ms, errors });
    })().catch((e) => say({ failed: String(e && e.stack ? e.stack : e) }));
  })();`);
  try {
    await withWindow(path.join(dir, "data"), async (win) => {
      const got = await waitFor(() => { win.alive(); return reportsOf(win).find((r) => r.ms); }, WAIT, "the page's report");
      const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
      const m = Object.fromEntries(Object.entries(got.ms).map(([k, v]) => [k, median(v)]));
      for (const kind of ["combining", "emoji", "scripts"]) assert.ok(m[kind] < 4 * m.letters + 60, JSON.stringify(got.ms));
      assert.deepEqual(got.errors, []);
    }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
  } finally {
    for (const c of wss.clients) c.terminate();
    await new Promise((r) => wss.close(r));
  }
});

it("every tab of a stored request compares with what is stored, whatever changed the store and in whatever order saves are answered, in the window", { skip, timeout: WAIT + 60000 }, async () => {
  const dir = tempDir("tarmel-ui-window-stored-");
  const check = path.join(dir, "check.js");
  fs.writeFileSync(check, `(() => {
    ${PRELUDE}
    // While window.holdSaves is set, saves into a collection wait in window.heldSaves.
    window.heldSaves = [];
    window.saveCalls = 0;
    window.fetch = (url, init) => {
      if (!String(url).includes("/rpc/collection/save-request")) return pageFetch(url, init);
      window.saveCalls++;
      if (!window.holdSaves) return pageFetch(url, init);
      return new Promise((r) => window.heldSaves.push(r)).then(() => pageFetch(url, init));
    };
    (async () => {
      await until(ready);
      const D = tarmelDebug;
      const T = D.tabs;
      const S = D.state.state;
      const ops = D.sidebarOps;
      const marks = () => S.tabs.map((t, i) => [T.isTabDirty(t), !!document.querySelectorAll("#tabsScroll .req-tab")[i].querySelector(".t-dirty")]);
      const marked = () => !!document.querySelector(".req-tab.active .t-dirty");
      const setUrl = (value) => { const el = byId("urlInput"); el.value = value; el.dispatchEvent(new Event("input", { bubbles: true })); };
      const saveNow = async () => { byId("btnSaveReq").click(); await until(() => !marked()); };
      const stored = async (id) => {
        const boot = (await D.rpc.call("/rpc/bootstrap")).data;
        for (const col of boot.collections) for (const r of col.requests) if (r.id === id) return r;
        return null;
      };
      if (reloaded) {
        say({ reloaded, marks: marks(), errors });
        return;
      }
      const got = {};
      // The only tab saved into a collection (a new one unless it is in the sample one).
      setUrl("http://127.0.0.1:9/orders?page=2");
      byId("btnSaveReq").click();
      if (!D.state.activeTab().collectionId) {
        await until(() => byId("saveNewColInput"));
        byId("saveNewColInput").value = "Shop";
        byId("btnSaveNewCol").click();
      }
      await until(() => !marked() && D.state.activeTab().collectionId);
      const col = D.state.activeTab().collectionId;
      const id = D.state.activeTab().request.id;
      const storedCopy = () => structuredClone(S.collections.find((c) => c.id === col).requests.find((r) => r.id === id));

      // Opened again from where it is stored, its URL typed away and back.
      T.addNewTab();
      T.closeTab(0);
      T.openRequestInTab(storedCopy(), col);
      setUrl("http://127.0.0.1:9/orders?page=2&q");
      const typedAway = marked();
      setUrl("http://127.0.0.1:9/orders?page=2");
      got.typedBack = { typedAway, back: marked() };

      // A second tab; a save in it is what the first compares with.
      T.openRequestInNewTab(storedCopy(), col);
      setUrl("http://127.0.0.1:9/orders/7?page=2");
      await saveNow();
      const afterSave = marks();
      T.activateTab(0);
      setUrl("http://127.0.0.1:9/orders/7?page=2");
      got.twoTabs = { afterSave, typedAsStored: marks() };

      // The request deleted, then saved again.
      await ops.deleteRequestAction(col, id);
      const deleted = marks();
      await saveNow();
      got.deleteAndSave = { deleted, savedAgain: marks() };

      // Four saves with typing between, answered newest first.
      window.holdSaves = true;
      window.saveCalls = 0;
      let toasts = 0;
      new MutationObserver((records) => { for (const r of records) if (r.addedNodes.length && r.addedNodes[0].textContent === "Saved") toasts++; }).observe(byId("toast"), { childList: true });
      for (const tail of ["", "a", "ab", "abc"]) {
        setUrl("http://127.0.0.1:9/orders/5" + tail + "?page=2");
        byId("btnSaveReq").click();
      }
      await sleep(300);
      while (window.heldSaves.length || marked()) {
        while (window.heldSaves.length) window.heldSaves.pop()();
        await sleep(50);
      }
      window.holdSaves = false;
      got.reversed = { url: (await stored(id)).url, saveCalls: window.saveCalls, toasts };

      // Moved into a folder, and that folder into another: the tabs follow, as saved or changed.
      for (const name of ["api", "v2"]) D.state.takeLists(await D.rpc.call("/rpc/collection/create-folder", { collection_id: col, parent_path: [], name }), "collections");
      await ops.moveItem({ kind: "request", colId: col, requestId: id }, { colId: col, folderPath: ["api"] }, null);
      T.activateTab(1);
      setUrl("http://127.0.0.1:9/orders/9?page=2");
      await ops.moveItem({ kind: "folder", colId: col, folderPath: ["api"] }, { colId: col, folderPath: ["v2"] }, null);
      got.moved = { folders: S.tabs.map((t) => t.request.folder_path.join("/")), marks: marks(), url: D.state.activeTab().request.url };

      // The folder deleted: no tab of it is saved, also after a reload.
      await ops.deleteFolderAction(col, ["v2"]);
      got.folderDeleted = marks();
      say({ reloaded, got, errors });
      await until(() => T.isWorkspaceSaved());
      location.reload();
    })().catch((e) => say({ failed: String(e) + " " + String(e && e.stack) }));
  })();`);
  await withWindow(path.join(dir, "data"), async (win) => {
    const first = await waitFor(() => { win.alive(); return reportsOf(win).find((r) => !r.reloaded); }, WAIT, "the first load's report");
    const saved = [false, false];
    const unsaved = [true, true];
    assert.deepEqual(first.got, {
      typedBack: { typedAway: true, back: false },
      twoTabs: { afterSave: [unsaved, saved], typedAsStored: [saved, saved] },
      deleteAndSave: { deleted: [unsaved, unsaved], savedAgain: [saved, saved] },
      reversed: { url: "http://127.0.0.1:9/orders/5abc", saveCalls: 2, toasts: 2 },
      moved: { folders: ["v2/api", "v2/api"], marks: [saved, unsaved], url: "http://127.0.0.1:9/orders/9" },
      folderDeleted: [unsaved, unsaved],
    });
    assert.deepEqual(first.errors, []);
    const again = await waitFor(() => { win.alive(); return reportsOf(win).find((r) => r.reloaded); }, WAIT, "the reload's report");
    assert.deepEqual(again, { reloaded: true, marks: [unsaved, unsaved], errors: [] });
  }, { TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check });
});

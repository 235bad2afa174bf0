// A tab is unsaved exactly while its request differs from what was last saved: every editor
// and every button that changes the request shows the mark, a save answered after more typing
// leaves it, an import never takes the place of a changed tab, and the change outlives a
// reload. On a stand-in back end that keeps collections and the workspace and holds a save's
// answer for as long as the test wants.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("crypto");
const { launchBrowser, startFakeBackend, waitForWorkspace, defaultBootstrap } = require("./lib/harness");

const COL = crypto.randomUUID();
const OTHER = crypto.randomUUID();
// How long a step may wait for the page; every wait is for an event.
const WAIT = 120000;

function storedRequest(over) {
  return Object.assign({
    id: crypto.randomUUID(), name: "List orders", method: "GET", url: "https://shop.test/orders",
    params: [], headers: [{ enabled: true, key: "Accept", value: "*/*", description: "" }],
    auth: { type: "none" }, body: { body_type: "none", raw: "", url_encoded: [], multipart: [] },
    extractors: [], folder_path: [], on_401_refresh_request_id: null,
  }, over);
}

const body = (body_type, raw, rows = {}) => Object.assign({ body_type, raw, url_encoded: [], multipart: [] }, rows);
const typeAt = (selector, text) => async (page) => {
  await page.locator(selector).last().click();
  await page.keyboard.press("End");
  await page.keyboard.type(text);
};
const typeInEditor = (text) => async (page) => {
  await page.click("#reqContent .code-input");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
};

// Each row: the stored request the only tab opens with, the request sub-tab shown, and the
// change made as a user makes it.
const ROWS = [
  { name: "the URL", change: typeAt("#urlInput", "/7") },
  { name: "a chosen method", change: async (page) => { await page.click("#methodTrigger"); await page.click("#methodMenu .m-POST"); } },
  { name: "the request name", change: typeAt("#reqNameInput", " again") },
  { name: "a query parameter", sub: "params", change: typeAt("#reqContent .grid-line input", "page") },
  { name: "a header", sub: "headers", change: typeAt("#reqContent .grid-line input", "X-Trace") },
  { name: "the body kind", sub: "body", change: (page) => page.click("#reqContent .seg-opt[data-value=raw_text]") },
  { name: "the JSON body", sub: "body", req: { body: body("json", '{"a": 1}') }, change: typeInEditor(" ") },
  { name: "the JSON body's Format", sub: "body", req: { body: body("json", '{"a":1}') },
    change: (page) => page.click("#reqContent .body-bar button:text-is('Format')") },
  { name: "the raw body", sub: "body", req: { body: body("raw_text", "<a/>") }, change: typeInEditor("\n") },
  { name: "a URL-encoded field", sub: "body", req: { body: body("form_url_encoded", "") }, change: typeAt("#reqContent .grid-line input", "q") },
  { name: "a multipart field's kind", sub: "body",
    req: { body: body("multipart", "", { multipart: [{ enabled: true, key: "f", value: "v", is_file: false }] }) },
    change: (page) => page.locator("#reqContent .mp-type").first().click() },
  { name: "the auth kind", sub: "auth", change: (page) => page.click("#reqContent .seg-opt[data-value=bearer]") },
  { name: "the bearer token", sub: "auth", req: { auth: { type: "bearer", token: "t" } }, change: typeAt("#reqContent .auth-form input", "2") },
  { name: "the request run on a 401", sub: "auth", change: (page) => page.selectOption("#authRefreshReqSelect", OTHER) },
  { name: "a capture rule", sub: "capture", change: typeAt("#reqContent input[placeholder=variable_name]", "token") },
  { name: "the WebSocket message", sub: "body", req: { method: "WS", url: "ws://shop.test/live", body: body("none", '{"type":"ping"}') },
    change: typeInEditor(" ") },
  { name: "the WebSocket message's Format JSON", sub: "body", req: { method: "WS", url: "ws://shop.test/live", body: body("none", '{"type":"ping"}') },
    change: (page) => page.click("#btnWsFmt") },
  { name: "a pasted cURL command", change: (page) => page.fill("#urlInput", "curl -X PUT https://api.test/items/3") },
  // Drawn with the view still below the end of the new text, the lines once threw before the
  // text reached the tab.
  { name: "the JSON body replaced whole, its end in view", sub: "body",
    req: { body: body("json", JSON.stringify(Array.from({ length: 2000 }, (_, id) => ({ id })), null, 2)) },
    change: async (page) => { await typeInEditor("")(page); await page.keyboard.press("Control+A"); await page.keyboard.type("null"); },
    raw: "null" },
  { name: "a raw body with CRLF line ends", sub: "body", req: { body: body("raw_text", "<a>\r\n  <b/>\r\n</a>") },
    change: typeInEditor("\n"), raw: "<a>\r\n  <b/>\r\n</a>\r\n" },
];

describe("the unsaved mark follows what differs from the saved request", () => {
  let backend;
  let browser;
  let page;
  // What the stand-in keeps, set afresh by `start`.
  let collections;
  let workspace;
  let held = null; // a save-request answer the test holds: { release }
  let holdNext = false;
  let holdAll = false; // while set, every save-request answer waits in heldSaves
  const heldSaves = [];
  let saveCalls = 0;
  const within = (path, prefix) => prefix.every((seg, i) => (path || [])[i] === seg);

  before(async () => {
    backend = await startFakeBackend({
      "/rpc/bootstrap": () => Object.assign(defaultBootstrap(), { collections, open_tabs: workspace.open_tabs, active_tab_idx: workspace.active_tab_idx }),
      "/rpc/workspace/save": (b) => {
        workspace = { open_tabs: b.open_tabs, active_tab_idx: b.active_tab_idx };
        return { ok: true };
      },
      "/rpc/preview": () => ({ unresolved_vars: [] }),
      "/rpc/collection/save-request": (b) => {
        const answer = () => {
          const col = collections.find((c) => c.id === b.collection_id);
          const i = col.requests.findIndex((r) => r.id === b.request.id);
          if (i >= 0) col.requests[i] = b.request;
          else col.requests.push(b.request);
          return { ok: true, collection_id: col.id, collections };
        };
        saveCalls++;
        if (holdAll) return new Promise((resolve) => heldSaves.push(() => resolve(answer())));
        if (!holdNext) return answer();
        holdNext = false;
        return new Promise((resolve) => { held = { release: () => resolve(answer()) }; });
      },
      "/rpc/collection/rename-request": (b) => {
        for (const r of collections.find((c) => c.id === b.collection_id).requests) if (r.id === b.request_id) r.name = b.new_name;
        return { ok: true, collections };
      },
      "/rpc/collection/delete-request": (b) => {
        const col = collections.find((c) => c.id === b.collection_id);
        col.requests = col.requests.filter((r) => r.id !== b.request_id);
        return { ok: true, collections };
      },
      "/rpc/collection/delete-folder": (b) => {
        const col = collections.find((c) => c.id === b.collection_id);
        col.requests = col.requests.filter((r) => !within(r.folder_path, b.folder_path));
        return { ok: true, collections };
      },
      "/rpc/collection/move-item": (b) => {
        const col = collections.find((c) => c.id === b.source_collection_id);
        const last = b.folder_path[b.folder_path.length - 1];
        for (const r of col.requests) {
          if (within(r.folder_path, b.folder_path)) r.folder_path = b.target_folder_path.concat([last], r.folder_path.slice(b.folder_path.length));
        }
        return { ok: true, collections };
      },
      "/rpc/collection/delete": (b) => {
        collections = collections.filter((c) => c.id !== b.id);
        return { ok: true, collections };
      },
      "/rpc/curl/parse": () => ({ ok: true, request: storedRequest({ method: "PUT", url: "https://api.test/items/3", name: "" }) }),
      "/rpc/import/collection": () => {
        const id = crypto.randomUUID();
        collections = collections.concat([{ id, name: "Imported", requests: [storedRequest({ name: "Imported one" })] }]);
        return { ok: true, collection_id: id, name: "Imported", count: 1, collections };
      },
    });
    browser = await launchBrowser();
    page = browser.page;
    page.setDefaultTimeout(WAIT);
  });
  after(async () => {
    if (browser) await browser.close();
    if (backend) await backend.close();
  });

  // The page started on one saved tab holding `request`, of the collection "Shop".
  async function start(request) {
    // The page before goes first: its last workspace save is not the new page's.
    await page.goto("about:blank");
    collections = [{ id: COL, name: "Shop", requests: [request, storedRequest({ id: OTHER, name: "Login", method: "POST" })] }];
    workspace = { open_tabs: [{ request, collection_id: COL, dirty: false, req_sub_tab: "params", resp_sub_tab: "body" }], active_tab_idx: 0 };
    await page.goto(backend.url);
    await waitForWorkspace(page);
  }

  const marked = () => page.evaluate(() => !!document.querySelector(".req-tab.active .t-dirty"));
  const toastSays = (text) => page.waitForFunction((t) => {
    const toast = document.getElementById("toast");
    return toast.textContent === t && toast.classList.contains("show");
  }, text);
  const shown = () => page.evaluate(() => JSON.stringify(cloneRequestForBackend(activeTab())));
  // The tab holding the request `id`: its request as the back end would get it, and whether it
  // is unsaved (as worked out and as the strip shows it).
  const tabOf = (id) => page.evaluate((reqId) => {
    const i = state.tabs.findIndex((t) => t.request.id === reqId);
    if (i < 0) return null;
    const tab = state.tabs[i];
    return { request: JSON.stringify(cloneRequestForBackend(tab)), unsaved: isTabDirty(tab),
      mark: !!document.querySelectorAll("#tabsScroll .req-tab")[i].querySelector(".t-dirty") };
  }, id);

  for (const row of ROWS) {
    it(row.name + ": marked; a late save keeps the mark; an import keeps the tab; a reload keeps the text", async () => {
      const stored = storedRequest(row.req);
      await start(stored);
      if (row.sub) await page.click(`#reqSubTabs .u-tab[data-tab="${row.sub}"]`);
      assert.equal(await marked(), false, "opened as saved");

      // A save sent before the change and answered after it.
      holdNext = true;
      await page.keyboard.press("Control+S");
      while (!held) await new Promise((r) => setTimeout(r, 10));
      await row.change(page);
      await page.waitForSelector(".req-tab.active .t-dirty");
      const id = await page.evaluate(() => activeTab().request.id);
      const changed = await shown();
      assert.notEqual(changed, JSON.stringify(stored));
      if (row.raw !== undefined) assert.equal(JSON.parse(changed).body.raw, row.raw);
      held.release();
      held = null;
      await toastSays("Saved");
      assert.deepEqual(await tabOf(id), { request: changed, unsaved: true, mark: true }, "what the late save did not send is unsaved");
      if (id === stored.id) assert.equal(await page.textContent("#saveLabel"), "Save");

      // An import does not take the changed tab's place.
      await page.click("#btnOpenImport");
      await page.click('#importTabs [data-itab="postman"]');
      await page.fill("#postmanText", "{}");
      await page.click("#btnImportPostmanJson");
      await toastSays("Imported Imported (1)");
      assert.deepEqual(await tabOf(id), { request: changed, unsaved: true, mark: true }, "the import kept the tab");

      // The tabs as saved come back after a reload, the change still marked.
      await page.waitForFunction(() => isWorkspaceSaved());
      await page.reload();
      await waitForWorkspace(page);
      assert.deepEqual(await tabOf(id), { request: changed, unsaved: true, mark: true }, "after the reload");
      assert.deepEqual(browser.errors, []);
    });
  }

  it("a rename in the sidebar leaves the mark as it was; a deleted collection leaves its tab unsaved", async () => {
    const stored = storedRequest();
    await start(stored);
    const rename = async (name) => {
      await page.click("#sidebarList .s-item:has-text('" + collections[0].requests[0].name + "')", { button: "right" });
      await page.click("#ctxMenu .ctx-item:text-is('Rename Request…')");
      await page.waitForSelector("#quickPromptBackdrop.open");
      await page.fill("#quickPromptInput", name);
      await page.press("#quickPromptInput", "Enter");
      await page.waitForFunction((n) => activeTab().request.name === n, name);
    };
    await rename("Orders");
    assert.equal(await marked(), false, "renamed where it is stored: still saved");
    await typeAt("#urlInput", "/7")(page);
    await page.waitForSelector(".req-tab.active .t-dirty");
    await rename("All orders");
    assert.equal(await marked(), true, "renamed, and still holding the typed address");
    // Typed back as stored: saved again, under the new name.
    await page.click("#urlInput");
    await page.keyboard.press("End");
    for (let i = 0; i < 2; i++) await page.keyboard.press("Backspace");
    await page.waitForFunction(() => !document.querySelector(".req-tab.active .t-dirty"));

    await page.click("#sidebarList .group-row:has-text('Shop')", { button: "right" });
    await page.click("#ctxMenu .ctx-item:text-is('Delete Collection')");
    await page.waitForSelector(".req-tab.active .t-dirty");
    assert.equal(await page.evaluate(() => activeTab().collectionId), null);
    assert.deepEqual(browser.errors, []);
  });

  // Each tab: whether it is unsaved as worked out, and as the strip shows it.
  const marks = () => page.evaluate(() => state.tabs.map((t, i) => [isTabDirty(t), !!document.querySelectorAll("#tabsScroll .req-tab")[i].querySelector(".t-dirty")]));
  const fromMenu = async (row, item) => {
    await page.click(row, { button: "right" });
    await page.click(`#ctxMenu .ctx-item:text-is('${item}')`);
  };
  const openSecondTab = async (name) => {
    // (a folder holding it is opened first)
    if (!(await page.$(`#sidebarList .s-item:has-text('${name}')`))) await page.click("#sidebarList .folder-row");
    await fromMenu(`#sidebarList .s-item:has-text('${name}')`, "Open in New Tab");
    await page.waitForFunction(() => state.tabs.length === 2);
  };
  const activate = (i) => page.click(`#tabsScroll .req-tab:nth-child(${i + 1})`);
  const saveNow = async () => {
    // (a toast still shown from the save before is not this one's answer)
    await page.evaluate(() => { document.getElementById("toast").className = "toast"; });
    await page.keyboard.press("Control+S");
    await toastSays("Saved");
  };

  for (const gone of [
    { what: "folder", req: { folder_path: ["api"] }, row: "#sidebarList .folder-row:has-text('api')", item: "Delete Folder" },
    { what: "request", req: {}, row: "#sidebarList .s-item:has-text('List orders')", item: "Delete Request" },
  ]) {
    it(`a ${gone.what} deleted from the sidebar leaves every tab of its request unsaved, after a reload too; a save puts it back as saved`, async () => {
      await start(storedRequest(gone.req));
      await openSecondTab("List orders");
      assert.deepEqual(await marks(), [[false, false], [false, false]]);
      await fromMenu(gone.row, gone.item);
      await page.waitForFunction(() => document.querySelectorAll("#tabsScroll .t-dirty").length === 2);
      assert.equal(await page.textContent("#saveLabel"), "Save");
      await page.waitForFunction(() => isWorkspaceSaved());
      await page.reload();
      await waitForWorkspace(page);
      assert.deepEqual(await marks(), [[true, true], [true, true]], "after the reload");

      await saveNow();
      assert.deepEqual(collections[0].requests.map((r) => r.name), ["Login", "List orders"]);
      await page.waitForFunction(() => !document.querySelector("#tabsScroll .t-dirty"));
      assert.deepEqual(await marks(), [[false, false], [false, false]], "stored again: both tabs are as stored");
      assert.deepEqual(browser.errors, []);
    });
  }

  for (const order of [[0, 1], [1, 0]]) {
    it(`two tabs of one request: a save in tab ${order[0] + 1} is what tab ${order[1] + 1} compares with`, async () => {
      await start(storedRequest());
      await openSecondTab("List orders");
      const [first, other] = order;
      await activate(first);
      await typeAt("#urlInput", "/7")(page);
      await saveNow();
      const expected = [[false, false], [false, false]];
      expected[other] = [true, true];
      assert.deepEqual(await marks(), expected, "the other tab holds what is no longer stored");
      // Typed as stored: saved; changed and saved there: the first tab no longer is.
      await activate(other);
      await typeAt("#urlInput", "/7")(page);
      await page.waitForFunction(() => !document.querySelector("#tabsScroll .t-dirty"));
      await typeAt("#urlInput", "8")(page);
      await saveNow();
      expected[other] = [false, false];
      expected[first] = [true, true];
      assert.deepEqual(await marks(), expected);
      assert.equal(collections[0].requests[0].url, "https://shop.test/orders/78");
      assert.deepEqual(browser.errors, []);
    });
  }

  it("a folder moved holding an open request: its tabs follow it, as saved or as changed", async () => {
    await start(storedRequest({ folder_path: ["api"] }));
    collections[0].requests[1].folder_path = ["v2"];
    await page.reload();
    await waitForWorkspace(page);
    await openSecondTab("List orders");
    await typeAt("#urlInput", "/7")(page);
    await page.waitForSelector(".req-tab.active .t-dirty");
    await page.evaluate((col) => moveItem({ kind: "folder", colId: col, folderPath: ["api"] }, { colId: col, folderPath: ["v2"] }, null), COL);
    await page.waitForFunction(() => state.tabs.every((t) => t.request.folder_path.join("/") === "v2/api"));
    assert.deepEqual(await marks(), [[false, false], [true, true]]);
    assert.equal(await page.evaluate(() => activeTab().request.url), "https://shop.test/orders/7");
    await saveNow();
    assert.deepEqual(collections[0].requests[0].folder_path, ["v2", "api"]);
    assert.deepEqual(await marks(), [[true, true], [false, false]]);
    assert.deepEqual(browser.errors, []);
  });

  it("saves of one request made while the back end is slow: the text stored is the last saved, one toast for each text stored", async () => {
    await start(storedRequest({ body: body("raw_text", "<5>") }));
    await page.click('#reqSubTabs .u-tab[data-tab="body"]');
    await page.evaluate(() => {
      window.savedToasts = 0;
      const toast = document.getElementById("toast");
      new MutationObserver((records) => {
        for (const r of records) if (r.addedNodes.length && r.addedNodes[0].textContent === "Saved") window.savedToasts++;
      }).observe(toast, { childList: true });
    });
    saveCalls = 0;
    holdAll = true;
    await page.click("#reqContent .code-input");
    await page.keyboard.press("Control+End");
    for (const key of ["a", "b", "c"]) {
      await page.keyboard.press("Control+S");
      await page.keyboard.type(key);
    }
    await page.keyboard.press("Control+S");
    // The first save is held; a page that sent every save at once has sent them all by the
    // time it is idle. Then the newest is answered first.
    while (!heldSaves.length) await new Promise((r) => setTimeout(r, 20));
    await page.evaluate(() => new Promise((r) => requestIdleCallback(() => r())));
    const clean = () => page.evaluate(() => !document.querySelector(".req-tab.active .t-dirty"));
    while (heldSaves.length || !(await clean())) {
      while (heldSaves.length) heldSaves.pop()();
      await new Promise((r) => setTimeout(r, 50));
    }
    holdAll = false;
    assert.equal(collections[0].requests[0].body.raw, "<5>abc");
    assert.equal(saveCalls, 2, "the first save, then the last one made while it was on its way");
    assert.equal(await page.evaluate(() => window.savedToasts), 2);
    assert.equal(await page.textContent("#saveLabel"), "Saved");
    assert.deepEqual(browser.errors, []);
  });

  it("a tab the workspace holds as saved, whose request was stored otherwise since, is unsaved until it holds what is stored", async () => {
    const stored = storedRequest();
    await start(stored);
    await page.waitForFunction(() => isWorkspaceSaved());
    assert.equal(workspace.open_tabs[0].dirty, false);
    collections[0].requests[0] = Object.assign({}, stored, { url: stored.url + "/7" });
    await page.reload();
    await waitForWorkspace(page);
    assert.deepEqual(await marks(), [[true, true]]);
    await typeAt("#urlInput", "/7")(page);
    await page.waitForFunction(() => !document.querySelector(".req-tab.active .t-dirty"));
    assert.deepEqual(browser.errors, []);
  });

  it("a stored URL typed back as it was is saved", async () => {
    await start(storedRequest({ params: [{ enabled: true, key: "page", value: "2" }] }));
    assert.equal(await page.inputValue("#urlInput"), "https://shop.test/orders?page=2");
    await typeAt("#urlInput", "&q")(page);
    await page.waitForSelector(".req-tab.active .t-dirty");
    for (let i = 0; i < 2; i++) await page.keyboard.press("Backspace");
    await page.waitForFunction(() => !document.querySelector(".req-tab.active .t-dirty"));
    assert.deepEqual(browser.errors, []);
  });

  it("typing goes on into the body editor across a late save's answer; a save of all of it clears the mark", async () => {
    const stored = storedRequest({ body: body("json", "[1") });
    await start(stored);
    await page.click('#reqSubTabs .u-tab[data-tab="body"]');
    await page.click("#reqContent .code-input");
    await page.keyboard.press("Control+End");
    await page.keyboard.type(",2");
    holdNext = true;
    await page.keyboard.press("Control+S");
    while (!held) await new Promise((r) => setTimeout(r, 10));
    await page.keyboard.type(",3");
    held.release();
    held = null;
    await toastSays("Saved");
    await page.keyboard.type(",4]");
    const after = await page.evaluate(() => ({
      raw: activeTab().request.body.raw,
      focus: document.activeElement.classList.contains("code-input"),
      caret: document.activeElement.selectionStart,
    }));
    assert.deepEqual(after, { raw: "[1,2,3,4]", focus: true, caret: 9 });
    assert.equal(collections[0].requests[0].body.raw, "[1,2", "the late save sent what was there at Ctrl+S");
    assert.equal(await marked(), true);

    // Saved as it is now: no mark; typed back to the saved text after one more key: no mark.
    await page.keyboard.press("Control+S");
    await page.waitForFunction(() => !document.querySelector(".req-tab.active .t-dirty"));
    assert.equal(await page.textContent("#saveLabel"), "Saved");
    assert.equal(collections[0].requests[0].body.raw, "[1,2,3,4]");
    await page.keyboard.type(" ");
    await page.waitForSelector(".req-tab.active .t-dirty");
    await page.keyboard.press("Backspace");
    await page.waitForFunction(() => !document.querySelector(".req-tab.active .t-dirty"));
    assert.deepEqual(browser.errors, []);
  });
});

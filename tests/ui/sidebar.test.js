// The collection sidebar against the real back end: the tree, the tree operations and moving by drag.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");
const { openOn, startTarmel, findTarmel, waitFor, tempDir, openPage, defaultBootstrap } = require("./lib/harness");

const WINDOW = { width: 1320, height: 820 };

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

function request(name, method, folder) {
  return { id: crypto.randomUUID(), name, method, url: "https://api.test/" + name, folder_path: folder, params: [], headers: [] };
}

// Every collection file in the data directory, parsed.
function storedCollections(dataDir) {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith(".json")) {
        try {
          const j = JSON.parse(fs.readFileSync(p, "utf8"));
          if (j && Array.isArray(j.requests)) out.push(j);
        } catch (err) { /* not a collection */ }
      }
    }
  };
  walk(dataDir);
  return out;
}

const rowTexts = (page) => page.$$eval("#sidebarList > *", (rows) => rows.map((r) => {
  const kind = r.classList.contains("group-row") ? "C" : r.classList.contains("folder-row") ? "F" : "R";
  const name = (r.querySelector(".sb-name, .s-label") || r).textContent;
  const extra = r.querySelector(".folder-count, .s-method");
  return kind + " " + (extra ? extra.textContent + " " : "") + name;
}));

// Seeds one collection through the routes: a declared empty folder, requests in two folders and at the root.
async function seed(app) {
  const col = (await app.rpc("/rpc/collection/create", { name: "Shop API" })).body.collection_id;
  await app.rpc("/rpc/collection/create-folder", { collection_id: col, parent_path: [], name: "empty" });
  const reqs = [
    request("List users", "GET", ["users"]),
    request("Login", "POST", ["users", "auth"]),
    request("Orders", "DELETE", ["orders"]),
    request("Health", "GET", []),
  ];
  for (const r of reqs) await app.rpc("/rpc/collection/save-request", { collection_id: col, new_collection_name: null, request: r });
  return { col, reqs };
}


describe("collection sidebar on the real back end", { skip: noBinary }, () => {
  let app;
  let browser;
  let page;
  let seeded;

  before(async () => {
    app = await startTarmel();
    seeded = await seed(app);
    browser = await openOn(app, WINDOW);
    page = browser.page;
  });

  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  const stored = () => storedCollections(app.dataDir).find((c) => c.id === seeded.col);

  it("draws the tree: declared folders first, counts with subfolders, closed folders when there are several", async () => {
    await page.waitForSelector("#sidebarList .group-row");
    const shot = path.join(tempDir("tarmel-ui-sidebar-"), "sidebar.png");
    // Open everything for the picture and for the counts below.
    await page.evaluate(() => {
      for (const c of state.collections) for (const f of ["empty", "users", "users/auth", "orders"]) state.folderOpenState[c.id + "::" + f] = true;
      renderSidebar();
    });
    const rows = await rowTexts(page);
    const at = rows.indexOf("C Shop API");
    assert.ok(at >= 0, rows.join("\n"));
    assert.deepEqual(rows.slice(at, at + 9), [
      "C Shop API", "F 0 empty", "F 2 users", "F 1 auth", "R POST Login", "R GET List users", "F 1 orders", "R DELETE Orders", "R GET Health",
    ]);
    await page.hover("#sidebarList .s-item >> nth=1");
    await page.screenshot({ path: shot });
    console.log("screenshot: " + shot);
    // Default rule: with several top-level folders they start closed.
    await page.evaluate(() => { state.folderOpenState = {}; renderSidebar(); });
    const closed = await rowTexts(page);
    assert.ok(!closed.includes("R POST Login"));
    assert.ok(closed.includes("R GET Health"));
    // A click on a request opens it in a tab linked to its collection.
    await page.click("#sidebarList .s-item:has-text('Health')");
    const tab = await page.evaluate(() => ({ id: activeTab().request.id, col: activeTab().collectionId }));
    assert.deepEqual(tab, { id: seeded.reqs[3].id, col: seeded.col });
    assert.ok(await page.$("#sidebarList .s-item.active:has-text('Health')"));
    // A click on a collection row collapses it.
    await page.click("#sidebarList .group-row:has-text('Shop API')");
    assert.ok(!(await rowTexts(page)).includes("R GET Health"));
    await page.click("#sidebarList .group-row:has-text('Shop API')");
  });

  async function prompt(text) {
    await page.waitForSelector("#quickPromptBackdrop.open");
    await page.fill("#quickPromptInput", text);
    await page.press("#quickPromptInput", "Enter");
  }

  async function menu(rowSelector, entry) {
    await page.click(rowSelector, { button: "right" });
    await page.click("#ctxMenu .ctx-item:text-is('" + entry + "')");
  }

  const toast = () => page.evaluate(() => ({ text: document.getElementById("toast").textContent, err: document.getElementById("toast").classList.contains("err") }));

  it("folders: create a subfolder, rename and duplicate it, delete it with its requests", async () => {
    await page.evaluate(() => { state.folderOpenState = {}; for (const c of state.collections) state.folderOpenState[c.id + "::users"] = true; renderSidebar(); });
    await menu("#sidebarList .folder-row:has-text('users')", "New Subfolder…");
    assert.equal(await page.textContent("#quickPromptLabel"), "Inside \"users\"");
    assert.equal(await page.textContent("#btnConfirmQuickPrompt"), "Create");
    await prompt("  v1 / admin ");
    await waitFor(async () => (await toast()).text === "Created folder admin", 3000, "folder toast");
    assert.ok(stored().folders.some((f) => JSON.stringify(f) === JSON.stringify(["users", "v1", "admin"])));
    const afterCreate = await rowTexts(page);
    assert.ok(afterCreate.includes("F 0 admin"), afterCreate.join(" | "));

    await menu("#sidebarList .folder-row:has-text('auth')", "Rename Folder…");
    assert.equal(await page.inputValue("#quickPromptInput"), "auth");
    await prompt("login");
    await waitFor(async () => (await toast()).text === "Renamed folder", 3000, "rename toast");
    const login = stored().requests.find((r) => r.id === seeded.reqs[1].id);
    assert.deepEqual(login.folder_path, ["users", "login"]);

    await menu("#sidebarList .folder-row:has-text('login')", "Duplicate Folder");
    await waitFor(async () => (await toast()).text === "Duplicated folder", 3000, "duplicate toast");
    assert.equal(stored().requests.filter((r) => r.name === "Login").length, 2);

    await menu("#sidebarList .folder-row:has-text('users')", "Delete Folder");
    await waitFor(() => stored().requests.every((r) => !(r.folder_path || [])[0] || r.folder_path[0] !== "users"), 3000, "folder deleted on disk");
    await waitFor(async () => !(await rowTexts(page)).some((r) => r.includes("users")), 3000, "folder gone from the tree");
  });

  it("requests: new, rename (open tab follows), duplicate opens the copy, delete at once", async () => {
    await page.hover("#sidebarList .group-row:has-text('Shop API')");
    await page.click("#sidebarList .group-row:has-text('Shop API') button[title='New request in collection']");
    const fresh = await waitFor(() => page.evaluate(() => activeTab().collectionId && activeTab().request.url === "" ? activeTab().request.id : null), 3000, "new tab");
    assert.ok(stored().requests.some((r) => r.id === fresh));
    assert.equal(await page.evaluate(() => document.activeElement.id), "urlInput");

    await page.click("#sidebarList .s-item:has-text('Health')");
    await menu("#sidebarList .s-item:has-text('Health')", "Rename Request…");
    await prompt("Health check");
    await waitFor(async () => (await toast()).text === "Renamed request", 3000, "rename toast");
    assert.equal(await page.evaluate(() => activeTab().request.name), "Health check");
    assert.equal(stored().requests.find((r) => r.id === seeded.reqs[3].id).name, "Health check");

    await menu("#sidebarList .s-item:has-text('Health check')", "Duplicate Request");
    await waitFor(async () => (await toast()).text === "Duplicated request", 3000, "duplicate toast");
    const copy = await page.evaluate(() => activeTab().request);
    assert.equal(copy.name, "Health check Copy");
    assert.notEqual(copy.id, seeded.reqs[3].id);

    await page.hover("#sidebarList .s-item:has-text('Health check Copy')");
    await page.click("#sidebarList .s-item:has-text('Health check Copy') button[title='Delete']");
    await waitFor(() => !stored().requests.some((r) => r.id === copy.id), 3000, "request deleted on disk");
    // The answer redraws the tree; wait for it so the next test does not hold rows that are replaced.
    await waitFor(() => page.evaluate((id) => !state.collections.some((c) => c.requests.some((r) => r.id === id)), copy.id), 3000, "tree redrawn");
    assert.equal(await page.evaluate(() => activeTab().request.id), copy.id, "the open tab is left as it was");
  });

  it("moves a request by dragging it onto a folder row", async () => {
    await page.evaluate(() => { state.folderOpenState = {}; renderSidebar(); });
    const a = await page.locator("#sidebarList .s-item:has-text('Health check')").boundingBox();
    const b = await page.locator("#sidebarList .folder-row:has-text('orders')").boundingBox();
    await page.mouse.move(a.x + 40, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(a.x + 40, a.y + a.height / 2 - 10, { steps: 3 });
    await page.mouse.move(b.x + 40, b.y + b.height / 2, { steps: 5 });
    assert.ok(await page.$("#sidebarList .folder-row.drop-target-folder:has-text('orders')"));
    assert.equal(await page.textContent("#dndGhost"), "GET Health check");
    await page.mouse.up();
    await waitFor(() => {
      const r = stored().requests.find((x) => x.id === seeded.reqs[3].id);
      return r && JSON.stringify(r.folder_path) === JSON.stringify(["orders"]);
    }, 3000, "request moved on disk");
  });

  it("collections: rename, duplicate, delete (tabs lose the link)", async () => {
    await menu("#sidebarList .group-row:has-text('Shop API')", "Rename Collection…");
    assert.equal(await page.inputValue("#quickPromptInput"), "Shop API");
    await prompt("Store API");
    await waitFor(async () => (await toast()).text === "Renamed collection", 3000, "rename toast");
    assert.equal(stored().name, "Store API");

    await menu("#sidebarList .group-row:has-text('Store API')", "Duplicate Collection");
    await waitFor(async () => (await toast()).text === "Duplicated collection", 3000, "duplicate toast");
    assert.ok(storedCollections(app.dataDir).some((c) => c.name === "Store API Copy"));

    await page.click("#sidebarList .s-item:has-text('Orders')");
    await menu("#sidebarList .group-row:has-text('Store API') >> nth=0", "Delete Collection");
    await waitFor(() => page.evaluate(() => activeTab().collectionId === null), 3000, "the tab loses its collection");
    assert.equal(stored(), undefined, "collection file removed");
    assert.deepEqual(browser.errors, []);
  });
});

describe("collection sidebar answers", () => {
  // One collection with requests A, B (root) and C in folder f/g, plus a history entry.
  function fixture() {
    const boot = defaultBootstrap();
    const colId = crypto.randomUUID();
    const [a, b, c] = [request("A", "GET", []), request("B", "POST", []), request("C", "PUT", ["f", "g"])];
    boot.collections = [{ id: colId, name: "C", folders: [["f"]], requests: [a, b, c] }];
    boot.history = [{ id: crypto.randomUUID(), request: request("H", "GET", []) }];
    return { boot, colId, a, b, c };
  }

  async function drag(page, from, to, half) {
    const s = await page.locator(from).boundingBox();
    const t = await page.locator(to).boundingBox();
    await page.mouse.move(s.x + 60, s.y + s.height / 2);
    await page.mouse.down();
    await page.mouse.move(s.x + 60, s.y + s.height / 2 + 8, { steps: 2 });
    await page.mouse.move(t.x + 60, t.y + (half === "upper" ? 4 : t.height - 4), { steps: 4 });
  }

  it("drags: the before id, a folder onto its own subfolder, a click right after a drop", async () => {
    const f = fixture();
    const ctx = await openPage({
      "/rpc/bootstrap": () => f.boot,
      "/rpc/collection/move-item": () => ({ ok: false, error: "Không thể di chuyển" }),
    });
    try {
      const page = ctx.page;
      const row = (name) => "#sidebarList .s-item:has-text('" + name + "')";
      const moves = () => ctx.backend.callsTo("/rpc/collection/move-item").map((c) => c.body);
      const cases = [
        // dragged, onto, half, expected before id (undefined: no move), target folder
        // Just below the request before it (in another folder): the dragged request is skipped.
        ["C", "B", "lower", null, []],
        ["B", "A", "lower", f.c.id, []],
        ["A", "C", "lower", null, ["f", "g"]],
        ["A", "A", "lower", undefined],
        ["C", "A", "lower", f.b.id, []],
        ["A", "B", "upper", f.b.id, []],
      ];
      for (const [from, onto, half, before, folder] of cases) {
        const n = moves().length;
        await drag(page, row(from), row(onto), half);
        await page.mouse.up();
        if (before === undefined) {
          await page.waitForTimeout(100);
          assert.equal(moves().length, n, from + " onto itself moves nothing");
          continue;
        }
        await waitFor(() => moves().length === n + 1, 3000, "move of " + from);
        const body = moves()[n];
        assert.equal(body.before_request_id, before, from + " onto " + half + " half of " + onto);
        assert.equal(body.item_type, "request");
        assert.deepEqual(body.target_folder_path, folder);
      }
      await waitFor(async () => (await page.textContent("#toast")) === "Không thể di chuyển", 3000, "refused move toast");

      // A folder dragged onto its own subfolder has no target; onto the collection row it has one.
      await drag(page, "#sidebarList .folder-row:has-text('f')", "#sidebarList .folder-row:has-text('g')", "lower");
      assert.equal(await page.$("#sidebarList .drop-target-folder"), null);
      await page.mouse.move(10, 600);
      await page.mouse.up();
      const shownId = () => page.evaluate(() => activeTab().request.id);
      await page.waitForTimeout(100);
      await page.$eval(row("B"), (el) => el.click());
      assert.equal(await shownId(), f.b.id);
      await drag(page, row("C"), row("A"), "lower");
      // The click comes from the page right after the mouse-up, whatever the machine's pace.
      await page.evaluate(() => document.addEventListener("mouseup", () => setTimeout(() => {
        [...document.querySelectorAll("#sidebarList .s-item")].find((e) => e.querySelector(".s-label").textContent === "A").click();
        window.__clicked = true;
      }, 0), { once: true }));
      await page.mouse.up();
      await page.waitForFunction(() => window.__clicked === true);
      assert.notEqual(await shownId(), f.a.id, "the click right after a drop opens nothing");
      await page.waitForTimeout(100);
      await page.$eval(row("A"), (el) => el.click());
      assert.equal(await shownId(), f.a.id);
      assert.deepEqual(ctx.browser.errors, []);
    } finally {
      await ctx.close();
    }
  });

  it("menus stay inside the window, an unchanged name sends nothing, history opens fresh copies", async () => {
    const f = fixture();
    const ctx = await openPage({ "/rpc/bootstrap": () => f.boot });
    try {
      const page = ctx.page;
      const vp = page.viewportSize();
      await page.evaluate(([x, y]) => showContextMenu(x, y, [{ label: "One", action: () => {} }, { separator: true }, { label: "Two", danger: true, action: () => {} }]), [vp.width - 2, vp.height - 2]);
      const box = await page.locator("#ctxMenu").boundingBox();
      assert.equal(Math.round(box.x + box.width), vp.width - 8);
      assert.equal(Math.round(box.y + box.height), vp.height - 8);

      await page.click("#sidebarList .group-row", { button: "right" });
      await page.click("#ctxMenu .ctx-item:text-is('Rename Collection…')");
      await page.waitForSelector("#quickPromptBackdrop.open");
      await page.fill("#quickPromptInput", "  C ");
      await page.click("#btnConfirmQuickPrompt");
      await page.waitForTimeout(100);
      assert.equal(ctx.backend.callsTo("/rpc/collection/rename").length, 0);

      // A filter opens every shown folder, even in a collapsed collection, and counts only matches.
      await page.evaluate((id) => { state.collapsedCols[id] = true; for (const k of ["f", "f/g"]) state.folderOpenState[id + "::" + k] = false; }, f.colId);
      // (The list is filtered at the next frame.)
      const filtered = async (text, rows) => {
        await page.fill("#sidebarSearch", text);
        await waitFor(async () => JSON.stringify(await rowTexts(page)) === JSON.stringify(rows), 3000, "rows for " + text);
      };
      await filtered(" API.test/c ", ["C C", "F 1 f", "F 1 g", "R PUT C"]);
      // A key that leaves the same rows keeps the drawn rows (nothing in the list is redrawn).
      await page.evaluate(() => { document.querySelector("#sidebarList .s-item").dataset.kept = "1"; });
      await page.type("#sidebarSearch", " ");
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.evaluate(() => document.querySelector("#sidebarList .s-item").dataset.kept), "1");
      await filtered(" API.test/co", []);
      await filtered("", ["C C"]);

      await page.click("#tabHistBtn");
      await page.click("#sidebarList .s-item:has-text('H')");
      await page.click("#sidebarList .s-item:has-text('H')");
      const ids = await page.evaluate(() => state.tabs.filter((t) => t.request.name === "H").map((t) => [t.request.id, t.collectionId]));
      assert.equal(ids.length, 2);
      assert.notEqual(ids[0][0], ids[1][0]);
      assert.ok(ids.every(([id, col]) => id !== f.boot.history[0].request.id && col === null));
    } finally {
      await ctx.close();
    }
  });

  it("10,000 requests: only the rows near the view are in the document, scrolling, search and menus reach any of them", async () => {
    const boot = defaultBootstrap();
    const colId = crypto.randomUUID();
    const name = (i) => "r" + String(i).padStart(5, "0");
    const reqs = [];
    for (let i = 0; i < 10000; i++) reqs.push(request(name(i), "GET", i < 5000 ? ["a"] : []));
    boot.collections = [{ id: colId, name: "Big", folders: [], requests: reqs }];
    const ctx = await openPage({ "/rpc/bootstrap": () => boot });
    try {
      const page = ctx.page;
      const count = () => page.$$eval("#sidebarList > *", (rows) => rows.length);
      // The label of the row drawn at a height inside the list.
      const labelAt = (dy) => page.evaluate((y) => {
        const box = document.getElementById("sidebarList").getBoundingClientRect();
        const under = document.elementFromPoint(box.left + 80, box.top + y);
        const row = under && under.closest("#sidebarList > *");
        return row ? (row.querySelector(".sb-name, .s-label") || row).textContent : null;
      }, dy);
      const scrollTo = (top) => page.evaluate((t) => {
        const list = document.getElementById("sidebarList");
        list.scrollTop = t;
        list.dispatchEvent(new Event("scroll"));
      }, top);
      await page.waitForSelector("#sidebarList .s-item");
      assert.ok(await count() < 120, "rows in the document: " + await count());
      assert.equal(await labelAt(10), "Big");
      // Rows: collection (32 px), folder a (28 px), then 31 px a request: r05000 follows r04999 at the root.
      const scrollHeight = await page.$eval("#sidebarList", (l) => l.scrollHeight);
      assert.equal(scrollHeight, 2 + 32 + 28 + 10000 * 31 + 10);
      for (const i of [0, 2500, 4999, 5000, 9000]) {
        await scrollTo(2 + 32 + 28 + i * 31);
        await waitFor(async () => (await labelAt(15)) === name(i), 3000, "row " + name(i) + " at the top");
        assert.ok(await count() < 120);
      }
      await scrollTo(1e9);
      await waitFor(async () => (await page.$eval("#sidebarList", (l) => l.lastElementChild.textContent)).includes(name(9999)), 3000, "last row");

      // Wheel-sized steps (one row each): rows that stay drawn stay the same elements, and the
      // document changes only at the drawn window's ends, a few rows now and then.
      const rowTop = (i) => 2 + 32 + 28 + i * 31;
      await scrollTo(rowTop(3000));
      await waitFor(async () => (await labelAt(15)) === name(3000), 3000, "row r03000 at the top");
      await page.evaluate(() => {
        const list = document.getElementById("sidebarList");
        const changes = { removed: 0, batches: 0 };
        new MutationObserver((records) => {
          changes.batches += 1;
          for (const r of records) changes.removed += r.removedNodes.length;
        }).observe(list, { childList: true });
        window.sidebarChanges = changes;
        window.keptRow = Array.from(list.children).find((r) => r.textContent.includes("r03020"));
      });
      for (let step = 1; step <= 20; step++) {
        await scrollTo(rowTop(3000 + step));
        assert.equal(await labelAt(15), name(3000 + step));
      }
      const changes = await page.evaluate(() => Object.assign({ keptConnected: window.keptRow.isConnected,
        keptIsDrawn: Array.from(document.querySelectorAll("#sidebarList .s-item")).includes(window.keptRow) }, window.sidebarChanges));
      assert.equal(changes.keptConnected && changes.keptIsDrawn, true, "the row of r03020 was replaced");
      assert.ok(changes.removed <= 30 && changes.batches <= 4, "document changes over 20 steps: " + JSON.stringify(changes));

      // A row scrolled into view opens its menu and its request.
      await scrollTo(2 + 32 + 28 + 7000 * 31);
      await waitFor(async () => (await labelAt(15)) === name(7000), 3000, "row r07000");
      await page.click("#sidebarList .s-item:has-text('r07001')", { button: "right" });
      await page.click("#ctxMenu .ctx-item:text-is('Open in New Tab')");
      await waitFor(() => page.evaluate(() => activeTab().request.name === "r07001"), 3000, "r07001 opened");
      // The redraw after opening keeps the scroll position.
      assert.equal(await labelAt(15), name(7000));

      await page.fill("#sidebarSearch", "r0999");
      await waitFor(async () => (await count()) === 11, 3000, "search rows");
      assert.deepEqual((await rowTexts(page)).slice(0, 2), ["C Big", "R GET r09990"]);
      assert.deepEqual(ctx.browser.errors, []);
    } finally {
      await ctx.close();
    }
  });

  it("a failed write is an error toast, never a success toast", async () => {
    const boot = defaultBootstrap();
    const colId = crypto.randomUUID();
    boot.collections = [{ id: colId, name: "C", folders: [], requests: [request("A", "GET", [])] }];
    const ctx = await openPage({
      "/rpc/bootstrap": () => boot,
      "/rpc/collection/duplicate": () => ({ ok: true, collections: boot.collections, collection_id: crypto.randomUUID(), save_error: "Could not write collection file: disk full" }),
    });
    try {
      const page = ctx.page;
      await page.click("#sidebarList .group-row", { button: "right" });
      await page.click("#ctxMenu .ctx-item:text-is('Duplicate Collection')");
      await waitFor(() => page.evaluate(() => document.getElementById("toast").classList.contains("err")), 3000, "error toast");
      assert.equal(await page.textContent("#toast"), "Could not write collection file: disk full");
    } finally {
      await ctx.close();
    }
  });
});

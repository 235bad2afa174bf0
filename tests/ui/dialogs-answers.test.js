// Dialog flows on a stand-in back end whose answers the test controls: the environments
// dialog's pending variable save, a save the back end refuses, and the palette's new
// WebSocket tab.
"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("crypto");
const { withPage, waitFor, defaultBootstrap } = require("./lib/harness");

// Records, in the page, every back-end path at the moment the page calls it (the stand-in
// server may receive two calls in either order).
async function recordCalls(page) {
  await page.evaluate(() => {
    window.__posted = [];
    const real = window.fetch.bind(window);
    window.fetch = (path, init) => {
      window.__posted.push({ path: String(path), body: init && init.body ? JSON.parse(init.body) : null });
      return real(path, init);
    };
  });
}

const posted = (page, path) => page.evaluate((p) => window.__posted.filter((c) => c.path === p).map((c) => c.body), path);

const toastOf = (page) => page.evaluate(() => ({
  text: document.getElementById("toast").textContent,
  err: document.getElementById("toast").classList.contains("err"),
}));

// Environments kept by the stand-in the way the back end keeps them: saved by id, deleted by id.
function envRoutes(envs) {
  const list = () => [...envs.values()];
  return {
    "/rpc/env/save": (body) => { envs.set(body.id, body); return { ok: true, environments: list() }; },
    "/rpc/env/delete": (body) => {
      envs.delete(body.id);
      return { ok: true, environments: list(), active_env_id: list().length ? list()[0].id : null };
    },
    "/rpc/env/select": () => ({ ok: true }),
    "/rpc/preview": () => ({ unresolved: [] }),
    "/rpc/workspace/save": () => ({ ok: true }),
  };
}

describe("environments dialog: the pending variable save", () => {
  function twoEnvs() {
    const envs = new Map();
    for (const name of ["Dev", "Prod"]) {
      const id = crypto.randomUUID();
      envs.set(id, { id, name, variables: [{ enabled: true, key: "host", value: name.toLowerCase(), secret: false }] });
    }
    const boot = Object.assign(defaultBootstrap(), { environments: [...envs.values()], active_env_id: [...envs.keys()][0] });
    return { envs, boot, ids: [...envs.keys()] };
  }

  // Types into the ghost line's key field and runs `then` in the same task, well inside the
  // pause before the typed save.
  const typeThen = (page, key, then) => page.evaluate(async ([k, action]) => {
    const ghost = [...document.querySelectorAll("#envBody .env-grid .grid-line")].pop();
    const input = ghost.querySelector("input.kv-in");
    input.value = k;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    if (action === "delete") document.getElementById("btnDeleteEnv").click();
    if (action === "switch") document.querySelector("#envBody .env-seg .seg-opt:not(.active)").click();
    if (action === "close") document.getElementById("btnCloseEnv").click();
    if (action === "escape") window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await Promise.resolve(); // the dialog's close watcher runs as a microtask
    return window.__posted.filter((c) => c.path === "/rpc/env/save").map((c) => c.body);
  }, [key, then]);

  // Two environments on the stand-in, calls recorded, the dialog open on the active one.
  async function withEnvDialog(fn) {
    const f = twoEnvs();
    await withPage(Object.assign({ "/rpc/bootstrap": () => f.boot }, envRoutes(f.envs)), async (s, page) => {
      await recordCalls(page);
      await page.click("#btnOpenVars");
      await page.waitForSelector("#envBackdrop.open");
      await fn(page, f);
    });
  }

  // Lets every page timer set before now (the typed save's included) run, then one more task.
  const pastTheSavePause = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 400)));

  it("Delete right after typing drops the pending save: the environment stays deleted", async () => {
    await withEnvDialog(async (page, f) => {
      assert.deepEqual(await typeThen(page, "token", "delete"), []);
      await waitFor(async () => (await page.$$eval("#envBody .env-seg .seg-opt", (o) => o.length)) === 1, 3000, "deleted");
      await pastTheSavePause(page);
      const calls = await page.evaluate(() => window.__posted.map((c) => c.path).filter((p) => p.startsWith("/rpc/env/")));
      assert.deepEqual(calls, ["/rpc/env/delete"]);
      assert.deepEqual([...f.envs.keys()], [f.ids[1]]);
      assert.deepEqual(await page.evaluate(() => state.environments.map((e) => e.name)), ["Prod"]);
    });
  });

  it("a save already sent goes out before the delete; switching and closing send the pending save at once", async () => {
    await withEnvDialog(async (page, f) => {

      // Switching to the other environment sends the typed save of the one shown before.
      let saves = await typeThen(page, "region", "switch");
      assert.equal(saves.length, 1);
      assert.equal(saves[0].id, f.ids[0]);
      assert.ok(saves[0].variables.some((v) => v.key === "region"));
      assert.equal(await page.evaluate(() => state.editingEnvId), f.ids[1]);

      // Closing (button, Escape) sends it too.
      for (const [n, how] of [[2, "close"], [3, "escape"]]) {
        if (!(await page.isVisible("#envBackdrop"))) await page.click("#btnOpenVars");
        await page.waitForSelector("#envBackdrop.open");
        saves = await typeThen(page, "k" + n, how);
        assert.equal(saves.length, n, how);
        assert.ok(saves[n - 1].variables.some((v) => v.key === "k" + n), how);
        assert.equal(await page.isVisible("#envBackdrop"), false);
      }
      await pastTheSavePause(page);
      assert.equal((await posted(page, "/rpc/env/save")).length, 3, "no second save after the pause");

      // A name committed by leaving the field for Delete is saved first, then deleted.
      await page.click("#btnOpenVars");
      await page.waitForSelector("#envBackdrop.open");
      const shown = await page.evaluate(() => state.editingEnvId);
      await page.fill("#envNameField", "Renamed");
      await page.click("#btnDeleteEnv");
      await waitFor(() => !f.envs.has(shown), 3000, "deleted on the back end");
      // Only the environment calls: the page's own update check can land in between.
      const order = await page.evaluate(() => window.__posted.map((c) => c.path).filter((p) => p.startsWith("/rpc/env/")).slice(-2));
      assert.deepEqual(order, ["/rpc/env/save", "/rpc/env/delete"]);
      await pastTheSavePause(page);
      assert.equal(f.envs.has(shown), false);
    });
  });
});

describe("saving a tab whose collection the back end refuses", () => {
  it("keeps the tab unsaved, shows the error and opens the save dialog", async () => {
    const shopId = crypto.randomUUID();
    const goneId = crypto.randomUUID();
    const req = { id: crypto.randomUUID(), name: "Users", method: "GET", url: "https://api.test/users", params: [], headers: [] };
    let collections = [{ id: goneId, name: "Old", folders: [], requests: [req] }, { id: shopId, name: "Shop", folders: [], requests: [] }];
    const boot = Object.assign(defaultBootstrap(), { collections });
    await withPage({
      "/rpc/bootstrap": () => boot,
      "/rpc/preview": () => ({ unresolved: [] }),
      "/rpc/workspace/save": () => ({ ok: true }),
      "/rpc/collection/save-request": (body) => {
        const col = collections.find((c) => c.id === body.collection_id);
        if (!col) return { ok: false, error: "Collection not found", collections };
        col.requests.push(body.request);
        return { ok: true, collections, collection_id: col.id };
      },
    }, async (s, page) => {
      await page.click("#sidebarList .s-item:has-text('Users')");
      await waitFor(() => page.evaluate((id) => activeTab().collectionId === id, goneId), 2000, "tab linked to Old");
      // The collection goes away behind the page's back.
      collections = collections.filter((c) => c.id !== goneId);
      await page.fill("#urlInput", "https://api.test/users?page=2");
      assert.equal(await page.evaluate(() => isTabDirty(activeTab())), true);
      // The toast hides after two seconds, which a loaded machine can take to open the dialog:
      // every toast shown is kept.
      await page.evaluate(() => {
        const el = document.getElementById("toast");
        window.__toasts = [];
        new MutationObserver(() => {
          if (el.classList.contains("show")) window.__toasts.push({ text: el.textContent, err: el.classList.contains("err") });
        }).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
      });
      await page.keyboard.press("Control+s");
      await page.waitForSelector("#saveBackdrop.open");
      const t = await page.evaluate(() => window.__toasts.at(-1));
      assert.equal(t.err, true);
      assert.match(t.text, /Collection not found/);
      assert.equal(await page.evaluate(() => isTabDirty(activeTab())), true);
      assert.equal(await page.textContent("#saveLabel"), "Save");
      // The dialog lists what the back end holds now; saving there links the tab to it.
      assert.deepEqual(await page.$$eval("#saveBody .save-col-name", (n) => n.map((x) => x.textContent)), ["Shop"]);
      await page.click("#saveBody .save-col-btn:has-text('Shop')");
      await waitFor(async () => (await toastOf(page)).text === "Saved to Shop", 3000, "saved to Shop");
      assert.deepEqual(await page.evaluate(() => [activeTab().collectionId, isTabDirty(activeTab())]), [shopId, false]);
      assert.equal(await page.isVisible("#saveBackdrop"), false);
      const stored = collections[0].requests;
      assert.deepEqual(stored.map((r) => [r.id, r.url]), [[req.id, "https://api.test/users"]]);
      assert.ok(stored[0].params.some((p) => p.key === "page" && p.value === "2"), JSON.stringify(stored[0].params));
    });
  });
});

describe("command palette: new stream tabs", () => {
  it("New WebSocket Connection shows its address in the focused URL field", async () => {
    await withPage({ "/rpc/preview": () => ({ unresolved: [] }), "/rpc/workspace/save": () => ({ ok: true }) }, async (s, page) => {
      const run = async (label) => {
        await page.keyboard.press("Control+k");
        await page.waitForSelector("#cmdkBackdrop.open");
        await page.fill("#cmdkInput", label);
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.activeElement && document.activeElement.id === "urlInput");
      };
      await run("New WebSocket Connection");
      const ws = await page.evaluate(() => ({
        url: activeTab().request.url, method: activeTab().request.method, tabs: state.tabs.length,
        field: document.getElementById("urlInput").value, send: document.getElementById("btnSend").textContent,
      }));
      assert.match(ws.url, /^wss:\/\//);
      assert.deepEqual([ws.field, ws.method, ws.tabs, ws.send], [ws.url, "WS", 2, "Connect"]);
      assert.equal(await page.textContent("#currentMethodLabel"), "WS");

      await run("New SSE Stream");
      assert.deepEqual(await page.evaluate(() => [activeTab().request.method, document.getElementById("urlInput").value, state.tabs.length]),
        ["SSE", "", 3]);
    });
  });
});

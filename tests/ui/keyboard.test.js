// The page from the keyboard: dialogs have a name, take focus, keep Tab inside, close with
// Escape (the required update does not) and give focus back; the JSON tree, the sidebar tree,
// the method and environment menus and the tab strips move with the arrow keys; Escape closes
// the new collection form; every control Tab reaches shows that it has focus.
"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("crypto");
const { withPage, defaultBootstrap, waitFor } = require("./lib/harness");

const BODY = JSON.stringify({ data: Array.from({ length: 40 }, (_, i) => ({ id: i, name: "customer " + i })), total: 40 });

function routes(extra = {}) {
  const boot = defaultBootstrap();
  boot.collections = [{ id: "c0000000-0000-4000-8000-000000000001", name: "Shop", folders: [], requests: [] }];
  boot.environments = [{ id: "e0000000-0000-4000-8000-000000000001", name: "Dev", variables: [] }];
  return Object.assign({
    "/rpc/bootstrap": () => boot,
    "/rpc/preview": () => ({ unresolved: [] }),
    "/rpc/workspace/save": () => ({ ok: true }),
    "/rpc/codegen": () => ({ ok: true, code: "fetch('http://127.0.0.1:9/r')" }),
    "/rpc/update/check": () => ({ ok: true, manifest_host: "127.0.0.1",
      info: { current_version: "0.5.0", latest_version: "0.5.0", update_available: false, force_update: false } }),
    "/rpc/send": () => ({
      ok: true,
      response: {
        status: 200, status_text: "OK", final_url: "http://127.0.0.1:9/r", duration_ms: 12, size_bytes: BODY.length,
        human_size: "1 KB", content_type: "application/json", headers: [["content-type", "application/json"]],
        body_raw: BODY, body_pretty: "", is_json: true, timing: {}, timestamp: "2026-12-14T10:00:00+00:00",
      },
      history: [],
    }),
  }, extra);
}

// Sends the open request; the answer's tree is shown.
async function showResponse(page) {
  await page.fill("#urlInput", "http://127.0.0.1:9/r");
  await page.click("#btnSend");
  await page.waitForSelector(".jt-row");
}

// In the page: whether focus is inside the element of this id, and what has it.
const focusIn = (id) => {
  const at = document.activeElement;
  return { inside: document.getElementById(id).contains(at), tag: at.tagName, id: at.id, text: at.textContent.slice(0, 30) };
};

// In the page: how many controls Tab reaches in the open dialog of this backdrop.
const tabStops = (id) => Array.from(document.getElementById(id).querySelectorAll("button, input, select, textarea, [tabindex]"))
  .filter((n) => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length > 0).length;

// Presses `key` `times` times; focus must stay in the backdrop `id` all along.
async function staysInside(page, id, key, times) {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    const f = await page.evaluate(focusIn, id);
    assert.ok(f.inside, `${key} #${i + 1} left #${id} for ${f.tag}#${f.id} "${f.text}"`);
  }
}

describe("dialogs from the keyboard", () => {
  it("each dialog takes focus, keeps Tab and Shift+Tab inside, closes with Escape and gives focus back", async () => {
    // [dialog's backdrop, control that opens it, key, focus goes to a field]
    const cases = [
      ["saveBackdrop", "#urlInput", "Control+s", true],
      ["envBackdrop", "#btnOpenVars", "Enter", true],
      ["codegenBackdrop", "#btnOpenCodegen", "Enter", true],
      ["compareBackdrop", "#btnCompareEnvs", "Enter", true],
      ["importBackdrop", "#btnOpenImport", "Enter", true],
      ["cmdkBackdrop", "#urlInput", "Control+k", true],
      ["updateBackdrop", "#btnUpdateApp", "Enter", false],
      ["bindVarBackdrop", "#btnBindTreeVar", "Enter", true],
    ];
    await withPage(routes(), async (s, page) => {
      await waitFor(() => s.backend.callsTo("/rpc/update/check").length === 1, 10000, "the first update check");
      await showResponse(page);
      for (const [id, opener, key, field] of cases) {
        await page.focus(opener);
        await page.keyboard.press(key);
        await waitFor(() => page.evaluate((i) => document.getElementById(i).classList.contains("open"), id), 3000, id + " open");
        // A dialog whose body comes with an answer holds focus on its close button until the
        // body is drawn, then moves it to the first field.
        const isField = (x) => ["INPUT", "SELECT", "TEXTAREA"].includes(x.tag);
        let f = null;
        await waitFor(async () => { f = await page.evaluate(focusIn, id); return f.inside && (!field || isField(f)); }, 3000, "focus in " + id)
          .catch(() => assert.fail(`${id} focused ${f.tag}#${f.id} "${f.text}"`));
        const name = await page.evaluate((i) => {
          const box = document.querySelector("#" + i + ' [role="dialog"]');
          const by = box && box.getAttribute("aria-labelledby");
          return box ? (box.getAttribute("aria-label") || (by ? document.getElementById(by).textContent : "")).trim() : "no dialog role";
        }, id);
        assert.ok(name && name !== "no dialog role", id + " has no name: " + name);
        const stops = await page.evaluate(tabStops, id);
        await staysInside(page, id, "Tab", stops + 2);
        await staysInside(page, id, "Shift+Tab", stops + 2);
        await page.keyboard.press("Escape");
        assert.equal(await page.evaluate((i) => document.getElementById(i).classList.contains("open"), id), false, id + " closed");
        assert.equal(await page.evaluate(() => "#" + document.activeElement.id), opener, "focus back after " + id);
      }
      // A dialog of the palette: its entry closes the palette and opens the other dialog,
      // which gives focus back to what had it before the palette.
      await page.focus("#urlInput");
      await page.keyboard.press("Control+k");
      await page.keyboard.type("manage environment");
      await page.keyboard.press("Enter");
      await waitFor(async () => (await page.evaluate(focusIn, "envBackdrop")).inside, 3000, "focus in the environments");
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.activeElement.id), "urlInput");
    });
  });

  it("a required update takes focus and keeps it; Escape does not close it", async () => {
    const info = { current_version: "0.5.0", latest_version: "0.7.0", min_supported_version: "0.6.0", update_available: true,
      force_update: true, sha256: "ab".repeat(32), size_bytes: 0 };
    await withPage(routes({ "/rpc/update/check": () => ({ ok: true, info, manifest_host: "127.0.0.1" }) }), async (s, page) => {
      const f = await waitFor(async () => { const x = await page.evaluate(focusIn, "updateBackdrop"); return x.inside && x; }, 10000, "focus in the update");
      assert.equal(f.id, "btnInstallUpdateNow");
      await staysInside(page, "updateBackdrop", "Tab", 3);
      await staysInside(page, "updateBackdrop", "Shift+Tab", 3);
      await page.keyboard.press("Escape");
      assert.ok((await page.evaluate(focusIn, "updateBackdrop")).inside);
      assert.equal(await page.evaluate(() => document.getElementById("updateBackdrop").classList.contains("open")), true);
    });
  });
});

describe("arrow keys", () => {
  it("the JSON tree: Up and Down between rows, Right and Left open, enter, close and leave nodes", async () => {
    await withPage(routes(), async (s, page) => {
      await showResponse(page);
      const rows = () => page.$$eval(".jt-row", (els) => els.length);
      const selected = () => page.textContent("#activeJsonPath");
      const shownRows = await rows();
      await page.focus(".jt-viewport");
      // [key, selected path after it]
      const steps = [
        ["ArrowDown", "$.data"],
        ["ArrowLeft", "$.data"], // closes it
        ["ArrowDown", "$.total"],
        ["ArrowUp", "$.data"],
        ["ArrowRight", "$.data"], // opens it
        ["ArrowRight", "$.data[0]"],
        ["ArrowDown", "$.data[0].id"],
        ["ArrowLeft", "$.data[0]"], // a leaf goes to its parent
        ["ArrowLeft", "$.data[0]"], // closes it
        ["ArrowLeft", "$.data"],
        ["Home", "$"],
        ["End", "$.total"],
      ];
      const seen = [];
      for (const [key, want] of steps) {
        await page.keyboard.press(key);
        seen.push(key + " → " + (await selected()));
        if (key === "ArrowLeft" && want === "$.data" && seen.length === 2) assert.ok((await rows()) < shownRows, "Left closed $.data");
      }
      assert.deepEqual(seen, steps.map(([k, w]) => k + " → " + w));
      assert.equal(await page.$eval(".jt-row.selected .j-key", (e) => e.textContent), "total");
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("jt-viewport")), true);
    });
  });

  it("the method and environment menus: Down moves in (also into a menu Enter opened), arrows go round, Enter picks, Escape closes", async () => {
    // [button, menu, key that opens it, first item focused, [key, item focused after it], item picked, shown label]
    const menus = [
      ["methodTrigger", "methodMenu", ["ArrowDown"], "GET",
        [["ArrowDown", "POST"], ["ArrowDown", "PUT"], ["ArrowUp", "POST"], ["End", "WS"], ["ArrowDown", "GET"], ["ArrowUp", "WS"], ["Home", "GET"], ["ArrowDown", "POST"]],
        "POST", "currentMethodLabel"],
      ["envTrigger", "envMenu", ["Enter", "ArrowDown"], "No Environment",
        [["ArrowDown", "Dev"], ["ArrowDown", "Edit Environments..."], ["ArrowDown", "No Environment"], ["End", "Edit Environments..."],
          ["Home", "No Environment"], ["ArrowUp", "Edit Environments..."], ["ArrowUp", "Dev"]],
        "Dev", "envLabel"],
    ];
    await withPage(routes({ "/rpc/env/select": () => ({ ok: true }) }), async (s, page) => {
      const focused = () => page.evaluate(() => (document.activeElement.querySelector("span") || document.activeElement).textContent);
      const isOpen = (id) => page.evaluate((i) => document.getElementById(i).classList.contains("open"), id);
      for (const [trigger, menu, openKeys, first, moves, picked, label] of menus) {
        await page.focus("#" + trigger);
        for (const k of openKeys) await page.keyboard.press(k);
        assert.equal(await isOpen(menu), true, menu);
        assert.equal(await focused(), first, menu);
        for (const [key, want] of moves) {
          await page.keyboard.press(key);
          assert.equal(await focused(), want, menu + " " + key);
        }
        await page.keyboard.press("Enter");
        await waitFor(async () => (await page.textContent("#" + label)) === picked, 3000, menu + " picked " + picked);
        assert.equal(await isOpen(menu), false, menu);
        assert.equal(await page.evaluate(() => document.activeElement.id), trigger);
        await page.keyboard.press("ArrowUp");
        assert.equal(await focused(), picked, menu + " opens at the current item");
        await page.keyboard.press("Escape");
        assert.equal(await isOpen(menu), false, menu);
        assert.equal(await page.evaluate(() => document.activeElement.id), trigger);
      }
      // An item that opens a dialog: closing it gives focus back to the menu's button.
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await waitFor(() => page.evaluate(() => document.getElementById("envBackdrop").classList.contains("open")), 3000, "the environments");
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.activeElement.id), "envTrigger");
    });
  });

  it("the sidebar tree: one Tab stop; Up, Down, Home, End, Right and Left move, open and close; Enter opens a request", async () => {
    const req = (name, folder) => ({ id: crypto.randomUUID(), name, method: "GET", url: "http://127.0.0.1:9/" + name.replace(/ /g, "-"), folder_path: folder, params: [], headers: [] });
    const boot = defaultBootstrap();
    boot.collections = [
      { id: crypto.randomUUID(), name: "Shop", folders: [], requests: [req("List users", ["users"]), req("Login", ["users", "auth"]), req("Health", [])] },
      // Enough rows that the list draws only those near the view.
      { id: crypto.randomUUID(), name: "Other", folders: [], requests: Array.from({ length: 300 }, (_, i) => req("Ping " + i, [])) },
    ];
    await withPage(routes({ "/rpc/bootstrap": () => boot }), async (s, page) => {
      // The row the keyboard is on: its name, level and open state, read through the tree's
      // active descendant.
      const current = () => page.evaluate(() => {
        const tree = document.getElementById("sidebarList");
        const row = document.getElementById(tree.getAttribute("aria-activedescendant") || "");
        if (!row) return null;
        const open = row.getAttribute("aria-expanded");
        return (row.querySelector(".sb-name, .s-label").textContent + " " + row.getAttribute("aria-level") + (open ? " " + open : "")).trim();
      });
      assert.deepEqual(await page.evaluate(() => [document.getElementById("sidebarList").getAttribute("role"),
        Array.from(document.querySelectorAll("#sidebarList > *")).every((r) => r.getAttribute("role") === "treeitem")]), ["tree", true]);
      await page.focus("#sidebarSearch");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "sidebarList");
      // The open request's row comes first.
      assert.equal(await current(), "List users 3");
      // [key, row after it]
      const steps = [
        ["ArrowDown", "Health 2"],
        ["ArrowUp", "List users 3"],
        ["ArrowLeft", "users 2 true"],
        ["ArrowLeft", "users 2 false"],
        ["ArrowDown", "Health 2"],
        ["ArrowUp", "users 2 false"],
        ["ArrowRight", "users 2 true"],
        ["ArrowRight", "auth 3 true"],
        ["ArrowRight", "Login 4"],
        ["ArrowLeft", "auth 3 true"],
        ["Home", "Shop 1 true"],
        ["ArrowLeft", "Shop 1 false"],
        ["ArrowDown", "Other 1 true"],
        ["ArrowRight", "Ping 0 2"],
        ["End", "Ping 299 2"],
        ["ArrowUp", "Ping 298 2"],
        ["Home", "Shop 1 false"],
        ["ArrowRight", "Shop 1 true"],
      ];
      const seen = [];
      for (const [key] of steps) {
        await page.keyboard.press(key);
        seen.push(key + " → " + (await current()));
      }
      assert.deepEqual(seen, steps.map(([k, w]) => k + " → " + w));
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await waitFor(async () => (await page.inputValue("#urlInput")) === "http://127.0.0.1:9/Ping-299", 3000, "Ping 299 open");
      assert.equal(await page.evaluate(() => document.activeElement.id), "sidebarList");
      assert.equal(await current(), "Ping 299 2");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => !!document.activeElement.closest("#sidebarList")), false, "Tab leaves the tree");
    });
  });

  it("tab strips: roles, the selected tab the only Tab stop, Left, Right, Home and End select", async () => {
    await withPage(routes(), async (s, page) => {
      await page.keyboard.press("Control+t");
      // Every strip: its role and name, and per tab its role, aria-selected and Tab stop.
      const strips = await page.evaluate(() => Array.from(document.querySelectorAll("#tabsScroll, #sidebarModeTabs, #reqSubTabs, #respSubTabs")).map((t) => ({
        id: t.id, role: t.getAttribute("role"), named: !!t.getAttribute("aria-label"),
        tabs: Array.from(t.children).map((c) => [c.getAttribute("role"), c.getAttribute("aria-selected"), c.tabIndex, c.classList.contains("active")]),
      })));
      const tab = (selected) => ["tab", String(selected), selected ? 0 : -1, selected];
      assert.deepEqual(strips, [
        { id: "tabsScroll", role: "tablist", named: true, tabs: [tab(false), tab(true)] },
        { id: "sidebarModeTabs", role: "tablist", named: true, tabs: [tab(true), tab(false)] },
        { id: "reqSubTabs", role: "tablist", named: true, tabs: [tab(true), tab(false), tab(false), tab(false), tab(false)] },
        { id: "respSubTabs", role: "tablist", named: true, tabs: [tab(true), tab(false), tab(false), tab(false)] },
      ]);
      const selected = (id) => page.evaluate((i) => {
        const t = document.querySelector("#" + i + ' [aria-selected="true"]');
        return t === document.activeElement ? (t.querySelector(".t-title") || t.firstChild).textContent : "not focused: " + document.activeElement.outerHTML.slice(0, 80);
      }, id);
      // [strip, [key, selected and focused tab after it]]
      const cases = [
        ["reqSubTabs", [["ArrowRight", "Header"], ["End", "Capture"], ["ArrowRight", "URL Parameters"], ["ArrowLeft", "Capture"], ["Home", "URL Parameters"]]],
        ["respSubTabs", [["ArrowLeft", "Diff"], ["Home", "Body"], ["ArrowRight", "Header"]]],
        ["sidebarModeTabs", [["ArrowRight", "History"], ["ArrowRight", "Collections"]]],
        ["tabsScroll", [["ArrowLeft", "Untitled"], ["End", "Untitled"]]],
      ];
      for (const [id, keys] of cases) {
        await page.focus("#" + id + ' [aria-selected="true"]');
        for (const [key, want] of keys) {
          await page.keyboard.press(key);
          assert.equal(await selected(id), want, id + " " + key);
        }
      }
      assert.deepEqual(await page.evaluate(() => [tarmelDebug.state.state.activeTabIdx, tarmelDebug.state.activeTab().reqSubTab]), [1, "params"]);
    });
  });

  it("Escape closes the sidebar's new collection form and gives focus back to its button", async () => {
    await withPage(routes(), async (s, page) => {
      await page.focus("#btnSidebarTopAction");
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => document.activeElement.id), "newFolderInput");
      await page.keyboard.type("Half typed");
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.getElementById("newFolderForm").classList.contains("open")), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "btnSidebarTopAction");
      assert.equal(s.backend.callsTo("/rpc/collection/create").length, 0);
    });
  });
});

// In the page: how the focused element and its nearest ancestors look (outline, shadow,
// border, background); with `mark`, the element is tagged so it can be found again.
function lookOf(mark) {
  const e = mark === null ? null : document.activeElement;
  const describe = (n) => {
    const cs = getComputedStyle(n);
    return [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.boxShadow, cs.borderColor, cs.backgroundColor].join(" ");
  };
  const chain = (n) => {
    const out = [];
    for (let k = 0; n && n !== document.body && k < 4; n = n.parentElement, k++) out.push(describe(n));
    return out.join(" / ");
  };
  if (e) {
    if (e === document.body) return { skip: true };
    if (e.dataset.focusStop) return { again: true };
    e.dataset.focusStop = String(mark);
    const name = e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + (typeof e.className === "string" && e.className ? "." + e.className.split(" ")[0] : "");
    return { name, look: chain(e) };
  }
  document.activeElement.blur();
  return Array.from(document.querySelectorAll("[data-focus-stop]")).map((n) => ({ stop: Number(n.dataset.focusStop), look: chain(n) }));
}

describe("focus shows", () => {
  it("every control Tab reaches looks different while it has focus", async () => {
    await withPage(routes(), async (s, page) => {
      await showResponse(page);
      await page.evaluate(() => document.activeElement.blur());
      const stops = [];
      for (let i = 0; i < 120; i++) {
        await page.keyboard.press("Tab");
        const stop = await page.evaluate(lookOf, stops.length);
        if (stop.again) break;
        if (!stop.skip) stops.push(stop);
      }
      assert.ok(stops.length > 25, "Tab stops: " + stops.length);
      const resting = await page.evaluate(lookOf, null);
      const unchanged = resting.filter((r) => stops[r.stop] && stops[r.stop].look === r.look).map((r) => stops[r.stop].name);
      assert.deepEqual(unchanged, []);
    });
  });
});

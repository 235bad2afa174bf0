// The page from the keyboard: dialogs take focus, keep Tab inside, close with Escape (the
// required update does not) and give focus back; the JSON tree and the method menu move with
// the arrow keys; every control Tab reaches shows that it has focus.
"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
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

  it("the method menu: arrows move round the methods, Enter picks one, Escape closes it", async () => {
    await withPage(routes(), async (s, page) => {
      const focused = () => page.evaluate(() => document.activeElement.textContent);
      await page.focus("#methodTrigger");
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.evaluate(() => document.getElementById("methodMenu").classList.contains("open")), true);
      assert.equal(await focused(), "GET");
      const moves = [["ArrowDown", "POST"], ["ArrowDown", "PUT"], ["ArrowUp", "POST"], ["End", "WS"], ["ArrowDown", "GET"],
        ["ArrowUp", "WS"], ["Home", "GET"], ["ArrowDown", "POST"]];
      for (const [key, want] of moves) {
        await page.keyboard.press(key);
        assert.equal(await focused(), want, key);
      }
      await page.keyboard.press("Enter");
      assert.equal(await page.textContent("#currentMethodLabel"), "POST");
      assert.equal(await page.evaluate(() => document.getElementById("methodMenu").classList.contains("open")), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "methodTrigger");
      await page.keyboard.press("ArrowUp");
      assert.equal(await focused(), "POST", "opens at the current method");
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.getElementById("methodMenu").classList.contains("open")), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "methodTrigger");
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

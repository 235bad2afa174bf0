// Page behaviour on a stand-in back end: start-up, tabs, the workspace save, the preview,
// the URL field, row grids and the send flow, observed through the DOM and the calls made.
"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { withPage, waitFor, defaultBootstrap, startFakeBackend, launchBrowser } = require("./lib/harness");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function savedTab(name, url, extra = {}) {
  return Object.assign({
    request: { id: "00000000-0000-4000-8000-00000000000" + name.length, name, method: "GET", url, params: [], headers: [] },
    collection_id: null, dirty: false, req_sub_tab: "params", resp_sub_tab: "body",
  }, extra);
}

const tabTitles = (page) => page.$$eval(".req-tab", (els) => els.map((e) => (e.classList.contains("active") ? "*" : "") + e.querySelector(".t-title").textContent));

describe("start-up and the workspace", () => {
  it("lists the data files the back end could not read", async () => {
    const boot = Object.assign(defaultBootstrap(), {
      skipped_files: [
        { file: "collections/shop.json", reason: "not valid JSON" },
        { file: "environments/dev.json", reason: "Permission denied" },
      ],
    });
    await withPage({ "/rpc/bootstrap": () => boot }, async (s, page) => {
      const toast = await waitFor(() => page.evaluate(() => {
        const t = document.getElementById("toast");
        return t.classList.contains("show") && [t.textContent, t.className];
      }), 2000, "the skipped-files notice");
      assert.deepEqual(toast, ["Could not read 2 data files: collections/shop.json (not valid JSON); " +
        "environments/dev.json (Permission denied)", "toast show err"]);
    });
  });

  it("restores saved tabs, clamps an out-of-range active index and saves the workspace once", async () => {
    const boot = Object.assign(defaultBootstrap(), {
      open_tabs: [
        savedTab("A", "https://a.test/x"),
        savedTab("B", "https://b.test/y?stale=1", { dirty: true, req_sub_tab: "headers" }),
        savedTab("C", "https://c.test/z", { resp_sub_tab: "headers" }),
      ],
      active_tab_idx: 7,
    });
    await withPage({ "/rpc/bootstrap": () => boot, "/rpc/workspace/save": () => ({ ok: true }) }, async (s, page) => {
      assert.deepEqual(await tabTitles(page), ["A", "B", "*C"]);
      assert.equal(await page.inputValue("#urlInput"), "https://c.test/z");
      const saves = await waitFor(() => s.backend.callsTo("/rpc/workspace/save").length && s.backend.callsTo("/rpc/workspace/save"), 2000, "workspace save");
      await sleep(400);
      assert.equal(s.backend.callsTo("/rpc/workspace/save").length, 1);
      const body = saves[0].body;
      assert.equal(body.active_tab_idx, 2);
      assert.deepEqual(body.open_tabs.map((t) => [t.request.name, t.request.url, t.dirty, t.req_sub_tab, t.resp_sub_tab]), [
        ["A", "https://a.test/x", false, "params", "body"],
        ["B", "https://b.test/y", true, "headers", "body"],
        ["C", "https://c.test/z", false, "params", "headers"],
      ]);
      assert.equal(s.backend.callsTo("/rpc/preview").length, 0);
    });
  });

  it("opens the first saved request when there are no open tabs", async () => {
    const boot = Object.assign(defaultBootstrap(), {
      collections: [{ id: "c1", name: "Shop", requests: [{ id: "r1", name: "List", method: "POST", url: "https://shop.test/items",
        folder_path: ["Orders", "Admin"], body: { body_type: "json", raw: "{}" } }] }],
    });
    await withPage({ "/rpc/bootstrap": () => boot }, async (s, page) => {
      assert.deepEqual(await tabTitles(page), ["*List"]);
      assert.equal(await page.textContent("#colBreadcrumb"), "Shop / Orders / Admin /");
      assert.equal(await page.textContent("#saveLabel"), "Saved");
      assert.equal(await page.textContent("#currentMethodLabel"), "POST");
    });
  });

  it("shows a workspace save the back end reports as failed as an error", async () => {
    let answer = { ok: false, error: "Lỗi ghi file" };
    await withPage({ "/rpc/workspace/save": () => answer }, async (s, page) => {
      await waitFor(() => page.evaluate(() => document.getElementById("toast").className === "toast show err"), 2000, "error toast");
      assert.match(await page.textContent("#toast"), /Lỗi ghi file/);
      answer = { ok: true, save_error: "No space left on device" };
      await page.evaluate(() => showToast("plain"));
      await page.fill("#urlInput", "https://h.test/");
      await waitFor(() => page.evaluate(() => document.getElementById("toast").textContent.includes("No space left")), 2000, "save_error toast");
    });
  });
});

describe("tabs", () => {
  it("closeTab keeps the index where it was", async () => {
    await withPage({}, async (s, page) => {
      const names = await page.evaluate(() => {
        const make = (n) => { const r = createBlankRequest(); r.name = n; return r; };
        const out = [];
        state.tabs = ["A", "B", "C"].map((n) => ({ request: make(n), collectionId: null, dirty: true, reqSubTab: "params", respSubTab: "body" }));
        state.activeTabIdx = 1;
        closeTab(0);
        out.push(state.tabs.map((t) => t.request.name).join(",") + "@" + activeTab().request.name);
        closeTab(1);
        out.push(state.tabs.map((t) => t.request.name).join(",") + "@" + activeTab().request.name);
        closeTab(0);
        closeTab(0);
        out.push(state.tabs.map((t) => t.request.name).join(",") + "@" + activeTab().request.name);
        return out;
      });
      assert.deepEqual(names, ["B,C@C", "B@B", "B@B"]);
      assert.equal(await page.$$eval(".req-tab .t-close", (e) => e.length), 0);
      await page.keyboard.press("Control+W");
      assert.equal(await page.evaluate(() => state.tabs.length), 1);
    });
  });

  it("Ctrl+T, the close mark, Ctrl+W and Ctrl+L", async () => {
    await withPage({}, async (s, page) => {
      await page.keyboard.press("Control+T");
      await page.keyboard.type("https://two.test/a");
      assert.deepEqual(await tabTitles(page), ["Untitled", "*Untitled"]);
      assert.equal(await page.evaluate(() => activeTab().request.url), "https://two.test/a");
      assert.equal(await page.evaluate(() => isTabDirty(activeTab())), true);
      await page.click("#reqNameInput");
      await page.keyboard.press("Control+A");
      await page.keyboard.type("A name that is longer than 22");
      assert.deepEqual(await tabTitles(page), ["Untitled", "*A name that is longer …"]);
      await page.keyboard.press("Control+L");
      assert.equal(await page.evaluate(() => document.activeElement.id + ":" + document.activeElement.selectionEnd), "urlInput:18");
      await page.hover(".req-tab:nth-child(1)");
      await page.click(".req-tab:nth-child(1) .t-close");
      assert.deepEqual(await tabTitles(page), ["*A name that is longer …"]);
      await page.keyboard.press("Control+T");
      await page.keyboard.press("Control+W");
      assert.equal(await page.evaluate(() => state.tabs.length), 1);
    });
  });

  it("a focused URL field shows the new tab's address after Ctrl+W", async () => {
    await withPage({}, async (s, page) => {
      await page.fill("#urlInput", "https://first.test/");
      await page.keyboard.press("Control+T");
      await page.keyboard.type("https://second.test/");
      await page.keyboard.press("Control+W");
      assert.equal(await page.evaluate(() => document.activeElement.id), "urlInput");
      assert.equal(await page.inputValue("#urlInput"), "https://first.test/");
      await page.keyboard.type("x");
      assert.equal(await page.evaluate(() => activeTab().request.url), "https://first.test/x");
    });
  });

  it("opening a request focuses its tab or replaces an untouched one", async () => {
    await withPage({}, async (s, page) => {
      const got = await page.evaluate(() => {
        const r = createBlankRequest();
        r.name = "Saved";
        r.url = "https://s.test";
        openRequestInTab(JSON.parse(JSON.stringify(r)), "col");
        const afterFirst = state.tabs.length;
        addNewTab();
        openRequestInTab(JSON.parse(JSON.stringify(r)), "col");
        return [afterFirst, state.tabs.length, state.activeTabIdx];
      });
      assert.deepEqual(got, [1, 2, 0]);
    });
  });
});

describe("variable preview", () => {
  it("asks the back end only while the request holds {{", async () => {
    let answer = { resolved_url: null, unresolved_vars: ["token"] };
    await withPage({ "/rpc/preview": () => answer }, async (s, page) => {
      await page.fill("#urlInput", "https://plain.test/a?x=1");
      await sleep(350);
      assert.equal(s.backend.callsTo("/rpc/preview").length, 0);
      assert.equal(await page.isHidden("#envPreviewLine"), true);

      await page.click('#reqSubTabs [data-tab="headers"]');
      const value = page.locator("#reqContent .grid-line").nth(1).locator("input").nth(1);
      await value.click();
      await page.keyboard.type("Bearer {{token}}");
      // A slow machine may let the debounce fire mid-word; wait for the call with the whole value.
      const lastValue = () => {
        const calls = s.backend.callsTo("/rpc/preview");
        return calls.length ? calls[calls.length - 1].body.request.headers[1].value : null;
      };
      await waitFor(() => lastValue() === "Bearer {{token}}", 3000, "preview call");
      await waitFor(() => page.isVisible("#envPreviewLine"), 2000, "preview line");
      assert.equal(await page.textContent("#envPreviewLine"), "Unresolved: {{token}} Configure");
      assert.equal(await page.getAttribute("#envPreviewLine", "class"), "resolved-line missing");
      const calls = s.backend.callsTo("/rpc/preview");
      assert.ok(calls.length < "{{token}}".length, "typing is debounced");

      answer = { resolved_url: "https://plain.test/a?x=1", unresolved_vars: [] };
      await page.keyboard.type(" ");
      await waitFor(async () => (await page.textContent("#envPreviewLine")) === "→ https://plain.test/a?x=1", 2000, "resolved line");
    });
  });

  it("a preview answer that comes back after a newer edit is dropped", async () => {
    const held = [];
    const routes = { "/rpc/preview": () => new Promise((resolve) => held.push(resolve)) };
    await withPage(routes, async (s, page) => {
      await page.fill("#urlInput", "https://{{host}}/a");
      await waitFor(() => held.length === 1, 2000, "preview call");
      await page.fill("#urlInput", "https://plain.test/a");
      await sleep(200);
      held[0]({ resolved_url: "https://stale.test/a", unresolved_vars: [] });
      await sleep(200);
      assert.equal(await page.isHidden("#envPreviewLine"), true);
    });
  });
});

describe("URL field and row grids", () => {
  it("ghost rows grow once, removal keeps a blank row and the URL follows the rows", async () => {
    await withPage({}, async (s, page) => {
      const lines = () => page.$$eval("#reqContent .grid-line", (els) => els.map((e) => (e.classList.contains("ghost") ? "ghost" : "row")));
      const key = (i) => page.locator("#reqContent .grid-line").nth(i).locator("input").first();
      await key(0).click();
      await page.keyboard.type("ab");
      assert.deepEqual(await lines(), ["row", "ghost"]);
      assert.equal(await page.inputValue("#urlInput"), "?ab");
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Backspace");
      assert.deepEqual(await lines(), ["row", "ghost"]);
      assert.equal(await page.evaluate(() => activeTab().request.params.length), 2);
      await page.keyboard.type("q");
      await page.locator("#reqContent .grid-line").nth(0).locator("input").nth(1).click();
      await page.keyboard.type("1");
      assert.equal(await page.inputValue("#urlInput"), "?q=1");
      assert.equal(await page.textContent("#paramCount"), "1");
      await page.locator("#reqContent .grid-line").nth(0).locator(".cb").click();
      assert.equal(await page.inputValue("#urlInput"), "");
      assert.equal(await page.textContent("#paramCount"), "");
      await page.locator("#reqContent .grid-line").nth(0).locator(".cb").click();
      assert.equal(await page.inputValue("#urlInput"), "?q=1");
      await page.locator("#reqContent .grid-line").nth(0).hover();
      await page.locator("#reqContent .grid-line").nth(0).locator(".kv-rm").click();
      assert.deepEqual(await lines(), ["ghost"]);
      assert.equal(await page.inputValue("#urlInput"), "");
    });
  });

  it("switches to WS for a WebSocket address and imports a pasted cURL command", async () => {
    await withPage({}, async (s, page) => {
      await page.fill("#urlInput", "wss://echo.test/socket");
      assert.equal(await page.textContent("#currentMethodLabel"), "WS");
      assert.equal(await page.textContent("#btnSend"), "Connect");
      await page.fill("#urlInput", "https://back.test/");
      assert.equal(await page.textContent("#currentMethodLabel"), "WS");
      await page.click('#reqSubTabs [data-tab="body"]');
      assert.equal(await page.inputValue("#reqContent .code-input"), '{\n  "type": "ping"\n}');
      await page.click("#btnWsSendMsg");
      assert.equal(await page.textContent("#toast"), "Connect WebSocket first");
      await page.evaluate(() => { activeTab().wsDraft = '{"n":12345678901234567890}'; renderRequestPane(); });
      await page.click("#btnWsFmt");
      assert.equal(await page.evaluate(() => activeTab().request.body.raw), '{\n  "n": 12345678901234567890\n}');

      await page.fill("#urlInput", "curly.test");
      assert.equal(await page.inputValue("#urlInput"), "curly.test");
      await page.fill("#urlInput", "");
      await page.keyboard.type("$ curl");
      assert.equal(await page.inputValue("#urlInput"), "$ curl");
      await page.keyboard.type(" ");
      assert.equal(await page.inputValue("#urlInput"), "");
      await page.fill("#urlInput", "curl\\\n  https://c.test");
      assert.equal(await page.inputValue("#urlInput"), "");
      // Both went to the back end's cURL reader.
      await waitFor(() => s.backend.callsTo("/rpc/curl/parse").length === 2);
      const sent = s.backend.callsTo("/rpc/curl/parse").map((c) => c.body.curl);
      assert.equal(sent[0], "$ curl ");
      assert.match(sent[1], /^curl\\\s+https:\/\/c\.test$/); // the one-line field drops the line break
    });
  });

  it("the body Format button keeps big numbers and bad JSON shows an error", async () => {
    await withPage({}, async (s, page) => {
      await page.click('#reqSubTabs [data-tab="body"]');
      await page.click('#reqContent .seg-opt[data-value="json"]');
      await page.click("#reqContent .code-input");
      await page.keyboard.insertText('{"id": 12345678901234567890, "x": [1.0]}');
      await page.click("#reqContent .body-bar .ctrl-btn");
      assert.equal(await page.evaluate(() => activeTab().request.body.raw), '{\n  "id": 12345678901234567890,\n  "x": [\n    1.0\n  ]\n}');
      assert.equal(await page.inputValue("#reqContent .code-input"), '{\n  "id": 12345678901234567890,\n  "x": [\n    1.0\n  ]\n}');
      assert.equal(await page.textContent("#bodyCount"), "•");
      await page.click("#reqContent .code-input");
      await page.keyboard.insertText(",");
      await page.click("#reqContent .body-bar .ctrl-btn");
      assert.equal(await page.textContent("#toast"), "Invalid JSON");
    });
  });

  it("auth types reset their form and the refresh choice never offers the request itself", async () => {
    const boot = Object.assign(defaultBootstrap(), {
      collections: [{ id: "c1", name: "Shop", requests: [
        { id: "r1", name: "Login", method: "POST", url: "https://shop.test/login", extractors: [{ enabled: true, source: "body", path: "$.t", variable: " token " }] },
        { id: "r2", name: "List", method: "GET", url: "https://shop.test/items" },
      ] }],
    });
    await withPage({ "/rpc/bootstrap": () => boot }, async (s, page) => {
      await page.click('#reqSubTabs [data-tab="auth"]');
      await page.click('#reqContent .seg-opt[data-value="bearer"]');
      await page.fill("#reqContent .auth-form input", "abc");
      await page.click('#reqContent .seg-opt[data-value="bearer"]');
      assert.equal(await page.inputValue("#reqContent .auth-form input"), "");
      assert.deepEqual(await page.$$eval("#authRefreshReqSelect option", (o) => o.map((x) => x.textContent)),
        ["Disabled", "[GET] Shop / List"]);
      await page.evaluate(() => { activeTab().request.id = "r2"; activeTab().request.on_401_refresh_request_id = "gone"; renderRequestPane(); });
      assert.deepEqual(await page.$$eval("#authRefreshReqSelect option", (o) => o.map((x) => x.textContent)),
        ["Disabled", "[POST] Shop / Login  → {{token}}"]);
      assert.equal(await page.inputValue("#authRefreshReqSelect"), "");
      assert.equal(await page.textContent("#authCount"), "•");
    });
  });
});

describe("capture rules and response text", () => {
  it("applies rules to the current response, keeping number texts", async () => {
    await withPage({ "/rpc/env/upsert-var": (b) => ({ ok: true, environments: [], active_env_id: null, extracted_vars: [b] }) }, async (s, page) => {
      await page.evaluate(() => {
        const tab = activeTab();
        tab.response = { status: 201, status_text: "Created", headers: [["X-Tok", "abc"]], body_raw: '{"data":{"id":12345678901234567890}}',
          body_pretty: "", is_json: true, duration_ms: 12.6, human_size: "40 B" };
        tab.request.extractors = [
          { enabled: true, source: "body", path: "$.data.id", variable: "id", secret: false },
          { enabled: true, source: "header", path: " x-tok ", variable: "tok", secret: true },
          { enabled: true, source: "status", path: "", variable: "st", secret: false },
          { enabled: true, source: "header", path: "cookie:sid", variable: "sid", secret: false },
        ];
        tab.reqSubTab = "capture";
        renderAll();
      });
      await page.click("#btnApplyExtractorsNow");
      await waitFor(async () => (await page.textContent("#toast")) === "Updated 3 variables", 2000, "toast");
      assert.deepEqual(s.backend.callsTo("/rpc/env/upsert-var").map((c) => c.body),
        [{ key: "id", value: "12345678901234567890", secret: false }, { key: "tok", value: "abc", secret: true }, { key: "st", value: "201", secret: false }]);
      assert.equal(await page.textContent("#mStatus"), "201 Created");
      assert.equal(await page.textContent("#mTime"), "12 ms");
    });
  });

  it("capture grid strips braces and the bind dialog adds or updates a rule", async () => {
    await withPage({ "/rpc/env/upsert-var": () => ({ ok: true, environments: [{ id: "e", name: "Dev", variables: [] }], active_env_id: "e" }) }, async (s, page) => {
      await page.click('#reqSubTabs [data-tab="capture"]');
      const line = page.locator("#reqContent .grid-line").nth(0);
      await line.locator("input").nth(0).click();
      await page.keyboard.type("$.data.accessToken");
      assert.equal(await line.locator("input").nth(1).getAttribute("placeholder"), "accessToken");
      await line.locator("input").nth(1).click();
      await page.keyboard.type("{{token}}");
      assert.equal(await page.evaluate(() => activeTab().request.extractors[0].variable), "token");
      assert.equal(await page.textContent("#captureCount"), "1");
      assert.equal(await page.$$eval("#reqContent .grid-line", (e) => e.length), 2);
      await line.locator("select").selectOption("status");
      assert.equal(await line.locator("input").nth(0).inputValue(), "HTTP Status Code");
      assert.equal(await page.evaluate(() => activeTab().request.extractors[0].path), "");

      await page.evaluate(() => openBindVariableModal("$.items[0]['session-id']", 12));
      await waitFor(() => page.evaluate(() => document.activeElement.id === "bvVarName"), 1000, "focus");
      assert.equal(await page.inputValue("#bvVarName"), "session_id");
      assert.equal(await page.isChecked("#bvSecret"), true);
      assert.match(await page.textContent("#bindVarBody"), /Value: 12/);
      await page.keyboard.press("Enter");
      await waitFor(async () => (await page.textContent("#toast")) === "Bound $.items[0]['session-id'] → {{session_id}}", 2000, "bound toast");
      assert.deepEqual(s.backend.callsTo("/rpc/env/upsert-var").map((c) => c.body), [{ key: "session_id", value: "12", secret: true }]);
      const rules = await page.evaluate(() => activeTab().request.extractors.map((r) => [r.source, r.path, r.variable, r.secret]));
      assert.deepEqual(rules, [["status", "", "token", false], ["body", "$.items[0]['session-id']", "session_id", true], ["body", "", "", false]]);
      assert.equal(await page.textContent("#envLabel"), "Dev");
      assert.equal(await page.isVisible("#bindVarBackdrop"), false);
    });
  });

  it("puts server and user text into the page as text, never as markup", async () => {
    await withPage({}, async (s, page) => {
      const got = await page.evaluate(() => {
        const tab = activeTab();
        tab.lastError = '<img src=x onerror="window.__pwned=1">';
        tab.request.name = "<b>bold</b>";
        renderAll();
        return { imgs: document.querySelectorAll("img").length, banner: document.querySelector(".err-banner").textContent,
          title: document.querySelector(".req-tab .t-title").textContent };
      });
      assert.deepEqual(got, { imgs: 0, banner: '<img src=x onerror="window.__pwned=1">', title: "<b>bold</b>" });
    });
  });
});

describe("copy cURL", () => {
  it("says Copied only when the clipboard write worked", async () => {
    let clipboardOk = false;
    const routes = {
      "/rpc/curl/export": () => ({ curl: "curl https://c.test/" }),
      "/rpc/clipboard/write": () => (clipboardOk ? { ok: true } : { ok: false, error: "no clipboard" }),
    };
    await withPage(routes, async (s, page) => {
      const toastAfterClick = async (n) => {
        await page.click("#btnCopyCurl");
        await waitFor(() => s.backend.callsTo("/rpc/clipboard/write").length === n, 2000, "clipboard call");
        const read = () => page.evaluate(() => [document.getElementById("toast").textContent, document.getElementById("toast").className]);
        return waitFor(async () => { const t = await read(); return t[0] === want[0] && t; }, 2000, "toast " + want[0]);
      };
      let want = ["Copy failed: no clipboard"];
      assert.deepEqual(await toastAfterClick(1), ["Copy failed: no clipboard", "toast show err"]);
      clipboardOk = true;
      want = ["Copied cURL"];
      assert.deepEqual(await toastAfterClick(2), ["Copied cURL", "toast show"]);
      assert.equal(s.backend.callsTo("/rpc/clipboard/write")[1].body.text, "curl https://c.test/");
    });
  });
});

describe("send flow", () => {
  it("sends, shows Cancel while waiting, drops the cancelled answer and applies a normal one", async () => {
    const pending = [];
    const routes = {
      "/rpc/send": (body) => new Promise((resolve) => pending.push({ body, resolve })),
      "/rpc/cancel": (body) => {
        const p = pending.find((x) => x.body.call_id === body.call_id);
        if (p) p.resolve({ ok: false, cancelled: true, error: "Request cancelled" });
        return { ok: true };
      },
    };
    await withPage(routes, async (s, page) => {
      await page.fill("#urlInput", "https://slow.test/a?b=1");
      await page.keyboard.press("Enter");
      await waitFor(() => pending.length === 1, 2000, "send call");
      assert.equal(await page.textContent("#btnSend"), "Cancel");
      assert.equal(await page.getAttribute("#btnSend", "class"), "btn-send cancelling");
      assert.match(await page.textContent("#respContent"), /Sending\.\.\./);
      assert.equal(pending[0].body.request.url, "https://slow.test/a");
      assert.deepEqual(pending[0].body.request.params.slice(0, 1).map((r) => [r.key, r.value]), [["b", "1"]]);
      await page.keyboard.press("Control+Enter");
      await waitFor(() => s.backend.callsTo("/rpc/cancel").length === 1, 2000, "cancel call");
      assert.equal(s.backend.callsTo("/rpc/cancel")[0].body.call_id, pending[0].body.call_id);
      await waitFor(async () => (await page.textContent("#btnSend")) === "Send", 2000, "idle button");
      assert.equal(await page.$$eval(".err-banner", (e) => e.length), 0);

      await page.click("#btnSend");
      await waitFor(() => pending.length === 2, 2000, "second send");
      pending[1].resolve({ ok: true, response: { status: 200, status_text: "OK", headers: [], body_raw: "done", body_pretty: "", is_json: false,
        duration_ms: 5, human_size: "4 B" }, history: [{ id: "h" }], environments: [], active_env_id: null, extracted_vars: [{ variable: "v" }], refreshed_via: "Login" });
      await waitFor(async () => (await page.textContent("#btnSend")) === "Send", 2000, "idle again");
      assert.equal(await page.textContent("#toast"), "Refreshed via Login • Updated {{v}}");
      assert.equal(await page.textContent("#mStatus"), "200 OK");
      assert.equal(await page.evaluate(() => state.history.length), 1);

      await page.click("#btnSend");
      await waitFor(() => pending.length === 3, 2000, "third send");
      pending[2].resolve({ ok: false, error: "connection refused", history: [] });
      await waitFor(() => page.isVisible(".err-banner"), 2000, "error banner");
      assert.equal(await page.textContent(".err-banner"), "connection refused");
    });
  });
});

describe("environment picker", () => {
  it("lists environments with their variable counts and selects one", async () => {
    const boot = Object.assign(defaultBootstrap(), {
      environments: [{ id: "e1", name: "Staging", variables: [{ enabled: true, key: "a", value: "1" }, { enabled: false, key: "b" }, { enabled: true, key: " " }] }],
    });
    await withPage({ "/rpc/bootstrap": () => boot, "/rpc/env/select": (b) => ({ active_env_id: b.env_id }) }, async (s, page) => {
      await page.click("#envTrigger");
      assert.deepEqual(await page.$$eval("#envMenu .menu-item", (els) => els.map((e) => e.textContent)),
        ["No Environment", "Staging1", "Edit Environments..."]);
      await page.click("#envMenu .menu-item:nth-child(2)");
      await waitFor(async () => (await page.textContent("#envLabel")) === "Staging", 2000, "label");
      assert.deepEqual(s.backend.callsTo("/rpc/env/select").map((c) => c.body), [{ env_id: "e1" }]);
      assert.equal(await page.getAttribute("#envDot", "class"), "env-dot active");
      assert.equal(await page.isVisible("#envMenu"), false);
    });
  });

  it("a toast replaced after one second stays for its own 2.2 seconds", async () => {
    await withPage({}, async (s, page) => {
      await page.evaluate(() => showToast("first"));
      await sleep(1000);
      await page.evaluate(() => showToast("second"));
      // The first toast's own timer would hide it 1.2 s after the second one came.
      await sleep(1400);
      assert.equal(await page.getAttribute("#toast", "class"), "toast show");
      assert.equal(await page.textContent("#toast"), "second");
      await sleep(1000);
      assert.equal(await page.getAttribute("#toast", "class"), "toast");
    });
  });
});

describe("command palette keys", () => {
  it("typing redraws from the first row, arrows wrap and Enter runs the highlighted row", async () => {
    await withPage({}, async (s, page) => {
      await page.keyboard.press("Control+K");
      assert.equal(await page.isVisible("#cmdkBackdrop"), true);
      const active = () => page.$eval("#cmdkList .cmdk-item.active", (e) => e.querySelector(".cmdk-label").textContent);
      // "new" leaves the three "New …" commands, in their list order.
      await page.keyboard.type("new");
      assert.equal(await active(), "New HTTP Request Tab");
      await page.keyboard.press("ArrowUp");
      assert.equal(await active(), "New SSE Stream");
      await page.keyboard.press("ArrowDown");
      assert.equal(await active(), "New HTTP Request Tab");
      await page.keyboard.press("ArrowDown");
      assert.equal(await active(), "New WebSocket Connection");
      // Typing redraws from the first row: the best match of "new s" leads.
      await page.keyboard.type(" s");
      assert.equal(await active(), "New SSE Stream");
      await page.keyboard.press("ArrowDown");
      assert.equal(await active(), "New HTTP Request Tab");
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => state.tabs.length), 2);
      assert.equal(await page.isVisible("#cmdkBackdrop"), false);
      await page.keyboard.press("Control+K");
      await page.keyboard.press("Control+K");
      assert.equal(await page.isVisible("#cmdkBackdrop"), false);
    });
  });
});

describe("frame", () => {
  it("resizers clamp the sidebar and the request pane", async () => {
    await withPage({}, async (s, page) => {
      const drag = async (id, x) => {
        const box = await page.locator("#" + id).boundingBox();
        await page.mouse.move(box.x + 3, box.y + 200);
        await page.mouse.down();
        await page.mouse.move(x, box.y + 200, { steps: 3 });
        await page.mouse.up();
      };
      await drag("sidebarResizer", 900);
      assert.equal(await page.$eval("#sidebar", (e) => e.getBoundingClientRect().width), 400);
      await drag("sidebarResizer", 20);
      assert.equal(await page.$eval("#sidebar", (e) => e.getBoundingClientRect().width), 190);
      await drag("paneResizer", 1300);
      assert.equal(await page.$eval("#paneReq", (e) => e.style.width), "72%");
      await drag("paneResizer", 0);
      assert.equal(await page.$eval("#paneReq", (e) => e.style.width), "28%");
      assert.equal(await page.$$eval(".resizer-v.dragging", (e) => e.length), 0);
    });
  });

  it("Escape closes every dialog and menu that may be open", async () => {
    await withPage({}, async (s, page) => {
      await page.evaluate(() => {
        for (const id of ["importBackdrop", "envBackdrop", "saveBackdrop", "compareBackdrop", "bindVarBackdrop", "codegenBackdrop", "cmdkBackdrop", "updateBackdrop"]) {
          document.getElementById(id).classList.add("open");
        }
      });
      await page.keyboard.press("Escape");
      assert.equal(await page.$$eval(".open", (e) => e.map((x) => x.id).join(",")), "");
      await page.evaluate(() => {
        state.updateInstalling = true; // an install running locks the update dialog
        document.getElementById("updateBackdrop").classList.add("open");
      });
      await page.keyboard.press("Escape");
      assert.equal(await page.isVisible("#updateBackdrop"), true);
      await page.evaluate(() => { state.updateInstalling = false; document.getElementById("updateBackdrop").classList.remove("open"); });
      await page.click("#methodTrigger");
      assert.equal(await page.isVisible("#methodMenu"), true);
      await page.click('#methodMenu .method-opt.m-DELETE');
      assert.equal(await page.textContent("#currentMethodLabel"), "DELETE");
      assert.equal(await page.isVisible("#methodMenu"), false);
      assert.equal(await page.evaluate(() => isTabDirty(activeTab())), true);
    });
  });
});

describe("the page's globals", () => {
  it("the page puts one name on window: its debug handle", async () => {
    const backend = await startFakeBackend();
    const browser = await launchBrowser();
    try {
      await browser.page.goto(backend.url);
      await browser.page.waitForFunction(() => typeof tarmelDebug !== "undefined" && tarmelDebug.tabs.isWorkspaceReady());
      const added = await browser.page.evaluate(() => {
        const frame = document.createElement("iframe");
        document.body.append(frame);
        const blank = new Set(Object.getOwnPropertyNames(frame.contentWindow));
        frame.remove();
        return Object.getOwnPropertyNames(window).filter((n) => !blank.has(n));
      });
      assert.deepEqual(added, ["tarmelDebug"]);
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await backend.close();
    }
  });
});


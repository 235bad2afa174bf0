// cURL paste and import, the code snippet dialog and "Copy cURL", against the real back end.
// The clipboard writes are caught on their way to the back end, so the copied text is checked
// whatever the clipboard service of the machine does.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { openOn, startTarmel, findTarmel, waitFor } = require("./lib/harness");

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

describe("cURL and code snippets in the page", { skip: noBinary }, () => {
  let app;
  let browser;
  let page;
  const copied = [];
  before(async () => {
    app = await startTarmel();
    const envId = crypto.randomUUID();
    await app.rpc("/rpc/env/save", { id: envId, name: "Dev", variables: [{ enabled: true, key: "base", value: "https://dev.test", secret: false }] });
    await app.rpc("/rpc/env/select", { env_id: envId });
    browser = await openOn(app, { width: 1320, height: 820 });
    page = browser.page;
    await page.route("**/rpc/clipboard/write", async (route) => {
      copied.push(JSON.parse(route.request().postData()).text);
      await route.fulfill({ status: 200, contentType: "application/json", body: '{"ok":true}' });
    });
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  const toast = () => page.evaluate(() => [document.getElementById("toast").textContent, document.getElementById("toast").className]);

  it("a command pasted into the URL field fills a new unsaved request", async () => {
    await page.evaluate(() => addNewTab());
    const tabs = await page.evaluate(() => state.tabs.length);
    await page.fill("#urlInput", "$ curl -X PUT 'https://api.test/items/?page=2' -H 'X-A: 1' -u 'ann:pw' -d '{\"a\":[1,2]}'");
    await waitFor(() => page.evaluate(() => activeTab().request.method === "PUT"), 5000, "imported request");
    const req = await page.evaluate(() => activeTab().request);
    assert.equal(req.url, "https://api.test/items/");
    assert.equal(req.name, "/items");
    assert.deepEqual(req.params.map((p) => [p.key, p.value]), [["page", "2"], ["", ""]]);
    assert.deepEqual(req.headers.map((p) => [p.key, p.value]), [["X-A", "1"], ["", ""]]);
    assert.deepEqual(req.auth, { type: "basic", username: "ann", password: "pw" });
    assert.equal(req.body.body_type, "json");
    assert.equal(req.body.raw, '{\n  "a": [\n    1,\n    2\n  ]\n}');
    assert.equal(await page.evaluate(() => isTabDirty(activeTab())), true);
    // The untouched blank tab was replaced, not joined by another.
    assert.equal(await page.evaluate(() => state.tabs.length), tabs);
    assert.equal(await page.inputValue("#urlInput"), "https://api.test/items/?page=2");
    assert.deepEqual(await toast(), ["Imported cURL", "toast show"]);

    // A command the back end refuses shows its message and opens nothing.
    const before = await page.evaluate(() => state.tabs.length);
    await page.fill("#urlInput", "curl -X");
    await waitFor(async () => (await toast())[1] === "toast show err", 5000, "error toast");
    assert.equal((await toast())[0], "Thiếu giá trị cho cờ `-X`");
    assert.equal(await page.evaluate(() => state.tabs.length), before);
    assert.deepEqual(browser.errors, []);
  });

  it("a large command imports whole", async () => {
    const big = JSON.stringify({ items: Array.from({ length: 20000 }, (_, i) => ({ i, s: "text " + i })) });
    await page.evaluate(() => addNewTab());
    await page.evaluate((cmd) => { const el = document.getElementById("urlInput"); el.value = cmd; el.dispatchEvent(new Event("input")); },
      `curl https://big.test/x -H 'Content-Type: application/json' --data-binary '${big}'`);
    await waitFor(() => page.evaluate(() => activeTab().request.url === "https://big.test/x"), 20000, "large import");
    assert.deepEqual(await page.evaluate(() => JSON.parse(activeTab().request.body.raw).items.length), 20000);
    // Later tests should not pay for drawing this body again.
    await page.evaluate(() => closeTab(state.activeTabIdx));
    assert.deepEqual(browser.errors, []);
  });

  it("the snippet dialog: languages, the resolve toggle and copy", async () => {
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", "{{base}}/users?q=a b");
    await page.click("#btnOpenCodegen");
    await page.waitForSelector("#codegenBackdrop.open");
    await waitFor(() => page.$("#codegenPre"), 5000, "snippet");
    assert.equal(await page.getAttribute('#codegenTabs [data-clng="fetch"]', "class"), "u-tab active");
    await waitFor(async () => (await page.textContent("#codegenPre")).includes("https://dev.test/users?q=a+b"), 5000, "resolved fetch snippet");
    assert.match(await page.textContent("#codegenPre"), /^const response = await fetch\("https:\/\/dev\.test\/users\?q=a\+b", \{/);
    assert.equal(await page.isChecked("#chkCodegenResolve"), true);

    await page.click("#chkCodegenResolve");
    await waitFor(async () => (await page.textContent("#codegenPre")).includes('fetch("{{base}}/users?q=a+b"'), 5000, "unresolved snippet");
    assert.equal(await page.isChecked("#chkCodegenResolve"), false);

    const expected = { python: /^import requests\n\nurl = "\{\{base\}\}\/users\?q=a\+b"/, go: /^package main\n/, dart: /^import 'dart:convert';/, axios: /^import axios from "axios";/, curl: /^curl -g -X GET 'https:\/\/\{\{base\}\}\/users\?q=a\+b' \\\n  -H 'Accept: \*\/\*'$/ };
    for (const [lang, re] of Object.entries(expected)) {
      await page.click(`#codegenTabs [data-clng="${lang}"]`);
      let shown = "";
      await waitFor(async () => re.test((shown = await page.textContent("#codegenPre"))), 5000, lang + " snippet").catch((e) => { throw new Error(e.message + ": " + shown); });
      assert.equal(await page.getAttribute(`#codegenTabs [data-clng="${lang}"]`, "class"), "u-tab active");
    }
    await page.click("#btnCopySnippet");
    await waitFor(() => copied.length > 0 && copied[copied.length - 1].startsWith("curl -g -X GET"), 5000, "copied snippet");
    assert.equal(copied[copied.length - 1], await page.textContent("#codegenPre"));
    await waitFor(async () => (await toast())[0] === "Copied code snippet", 5000, "toast");

    // The dialog keeps the request it was opened for; the next opening takes the active tab.
    await page.click("#btnCloseCodegen");
    await page.fill("#urlInput", "https://other.test/");
    await page.evaluate(() => openCodegenModal());
    await waitFor(async () => (await page.textContent("#codegenPre")).includes("https://other.test/"), 5000, "new subject");
    await page.click("#btnCloseCodegen");
    // Back to the defaults other tests expect.
    await page.evaluate(() => { document.getElementById("codegenBackdrop").classList.remove("open"); });
    assert.deepEqual(browser.errors, []);
  });

  it("Copy cURL and the palette entries", async () => {
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", "{{base}}/c");
    const n = copied.length;
    await page.evaluate(() => { document.getElementById("toast").className = "toast"; });
    await page.click("#btnCopyCurl");
    await waitFor(() => copied.length > n, 5000, "copied command");
    await waitFor(async () => (await toast())[1] === "toast show", 5000, "toast");
    const command = "curl -X GET 'https://dev.test/c' \\\n  -H 'Accept: */*'";
    assert.equal(copied[n], command);
    assert.deepEqual(await toast(), ["Copied cURL", "toast show"]);

    await page.keyboard.press("Control+k");
    await page.waitForSelector("#cmdkBackdrop.open");
    await page.keyboard.type("Copy Current Request as cURL");
    await page.keyboard.press("Enter");
    await waitFor(() => copied.length > n + 1, 5000, "copied from the palette");
    assert.equal(copied[n + 1], command);

    await page.keyboard.press("Control+k");
    await page.waitForSelector("#cmdkBackdrop.open");
    await page.keyboard.type("Generate Code Snippet");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#codegenBackdrop.open");
    await waitFor(async () => ((await page.textContent("#codegenPre")) || "").includes("/c"), 5000, "palette snippet");
    assert.deepEqual(browser.errors, []);
  });
});

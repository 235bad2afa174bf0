// Responses from a local server sent through the real back end: the views render them, and
// every value the page copies, binds, applies or exports keeps integers beyond 2^53 exact —
// in the clipboard request and in the environment file on disk.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const http = require("http");
const path = require("path");
const Papa = require("papaparse");
const { launchBrowser, startTarmel, findTarmel, waitFor, waitForWorkspace } = require("./lib/harness");

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";
const BIG = "12345678901234567890";
const BODY = '{"id":' + BIG + ',"name":"Big order","nested":{"deep":{"list":[1,2,{"x":-9007199254740993}]},"flag":true,"none":null},' +
  '"items":[{"id":' + BIG + ',"name":"a, \\"b\\"","tags":["x","y"],"note":"line1\\nline2","price":12.5},' +
  '{"id":2,"name":"c","tags":[],"note":null,"price":3}],"total":2}';

// Every variable of every environment file in the data directory, as key → value text.
function envVarsOnDisk(dataDir) {
  const dir = path.join(dataDir, "environments");
  const vars = {};
  for (const f of fs.readdirSync(dir)) {
    let env;
    try {
      env = JSON.parse(fs.readFileSync(path.join(dir, f), "utf8"));
    } catch (e) {
      continue;
    }
    for (const v of env.variables || []) vars[v.key] = v.value;
  }
  return vars;
}

// The raw text of one variable in the files, so a number written as a JSON number would show.
function envFileText(dataDir) {
  const dir = path.join(dataDir, "environments");
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), "utf8")).join("\n");
}

describe("real responses in the views", { skip: noBinary }, () => {
  let server;
  let app;
  let browser;
  let page;
  const clipboard = [];

  before(async () => {
    if (noBinary) return;
    const many = JSON.stringify(Array.from({ length: 100000 }, (_, i) => ({ id: i, name: "n" + i, big: BIG })));
    server = http.createServer((req, res) => {
      if (req.url === "/custom") {
        // A coding the program does not decode.
        res.writeHead(200, { "Content-Type": "text/plain", "Content-Encoding": "x-custom" });
        res.end("\u00ab coded \u00bb");
        return;
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      if (req.url === "/bom") {
        // A large text body whose first character is a byte-order mark, then "é" in every line.
        res.end("\ufeff" + "caf\u00e9 au lait\n".repeat(40000));
        return;
      }
      res.end(req.url === "/many" ? many : BODY);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    app = await startTarmel();
    browser = await launchBrowser();
    page = browser.page;
    page.on("request", (r) => {
      if (r.url().endsWith("/rpc/clipboard/write")) clipboard.push(r.postDataJSON().text);
    });
    await page.goto(app.url);
    await waitForWorkspace(page);
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `http://127.0.0.1:${server.address().port}/orders`);
    await page.click("#btnSend");
    await page.waitForSelector(".jt-row");
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (server) await new Promise((r) => server.close(r));
  });

  const toast = () => page.evaluate(() => ({ text: document.getElementById("toast").textContent, cls: document.getElementById("toast").className }));
  const clearToast = () => page.evaluate(() => { const t = document.getElementById("toast"); t.className = "toast"; t.textContent = ""; });
  async function nextCopy(click, what) {
    const n = clipboard.length;
    await clearToast();
    await click();
    await waitFor(() => clipboard.length > n, 3000, what + " reaching the clipboard route");
    // The headless back end has no system clipboard: the page copies through the browser's.
    const t = await waitFor(async () => { const v = await toast(); return v.cls.includes("show") && v; }, 3000, what + " toast");
    assert.equal(t.cls, "toast show", what + ": " + t.text);
    assert.doesNotMatch(t.text, /^Copy failed/);
    return clipboard[clipboard.length - 1];
  }
  async function bind(click, variable) {
    await clearToast();
    await click();
    await page.waitForSelector("#bindVarBackdrop.open");
    await page.fill("#bvVarName", variable);
    await page.click("#bvConfirm");
    await waitFor(async () => (await toast()).text.startsWith("Bound "), 3000, "the Bound toast");
    return waitFor(() => envVarsOnDisk(app.dataDir)[variable], 3000, variable + " in the environment file");
  }

  it("the tree shows the answer; Copy Value and Bind take the exact number", async () => {
    assert.equal(await page.textContent("#mStatus"), "200 OK");
    const rows = await page.$$eval(".jt-row", (els) => els.map((e) => e.textContent.replace(/Copy$/, "")));
    for (const want of ["{}root5 keys", "{}deep:1 key", "[]list:3 items[ 1, 2, … ]", "flag:true", "none:null", 'name:"a, "b""'])
      assert.ok(rows.includes(want), want + " not in " + rows.join("|"));

    await page.click(".jt-row:has(.j-key:text-is('id')) >> nth=0");
    assert.equal(await page.textContent("#activeJsonPath"), "$.id");
    assert.equal(await nextCopy(() => page.click("#btnCopyNodeVal"), "Copy Value"), BIG);
    assert.equal(await nextCopy(() => page.click("#btnCopyPath"), "Copy Path"), "$.id");
    assert.equal(await bind(() => page.click("#btnBindTreeVar"), "tree_big"), BIG);
    assert.match(envFileText(app.dataDir), new RegExp('"value": "' + BIG + '"'));

    // A nested object bound whole keeps its numbers' texts.
    await page.click(".jt-row:has(.jt-idx:text-is('0')) >> nth=0");
    assert.equal(await page.textContent("#activeJsonPath"), "$.items[0]");
    const item = await bind(() => page.click("#btnBindTreeVar"), "tree_item");
    assert.ok(item.startsWith('{"id":' + BIG + ","), item);
  });

  it("the response sub-tabs switch without page errors and the header count matches", async () => {
    for (const tab of ["headers", "timing", "diff", "body"]) {
      await page.click(`#respSubTabs [data-rtab='${tab}']`);
      assert.equal(await page.getAttribute(`#respSubTabs [data-rtab='${tab}']`, "class"), "u-tab active");
    }
    const n = await page.evaluate(() => activeTab().response.headers.length);
    assert.equal(await page.textContent("#respHeaderCount"), String(n));
    await page.click("#respSubTabs [data-rtab='headers']");
    assert.equal(await page.$$eval("#respContent .r-table tr", (r) => r.length), n);
    await page.click("#respSubTabs [data-rtab='body']");
    await page.waitForSelector(".jt-row");
    assert.deepEqual(browser.errors, []);
  });

  it("the table's Bind and CSV keep the exact number; the CSV reads back through an independent parser", async () => {
    await page.click(".seg-opt[data-mode='table']");
    await page.click(".jtbl-src-btn:has-text('items')");
    const idCell = page.locator(".jtbl tbody tr[data-r='0'] td:not(.sticky-idx)").first();
    await idCell.click();
    assert.equal(await bind(() => page.click("#btnBindTableVar"), "table_big"), BIG);

    const csv = await nextCopy(() => page.click("#btnCopyCsv"), "Copy CSV");
    const parsed = Papa.parse(csv, { header: true, skipEmptyLines: true });
    assert.deepEqual(parsed.errors, []);
    assert.equal(parsed.data.length, 2);
    assert.equal(parsed.data[0].id, BIG);
    assert.equal(parsed.data[0].name, 'a, "b"');
    assert.equal(parsed.data[0].note, "line1\nline2");
    assert.deepEqual(JSON.parse(parsed.data[0].tags), ["x", "y"]);
    assert.equal(parsed.data[1].note, "");
  });

  it("the graph's Copy Value of a card keeps the exact number", async () => {
    await page.click(".seg-opt[data-mode='graph']");
    await page.waitForSelector(".jg-card");
    const card = page.locator(".jg-card:has(.jg-card-title:text-is('items[0]'))");
    await card.dispatchEvent("click");
    assert.equal(await page.textContent("#jgActivePath"), "$.items[0]");
    const text = await nextCopy(() => page.click("#jgCopyVal"), "graph Copy Value");
    assert.match(text, new RegExp('"id": ' + BIG));
  });

  it("Apply to Current Response and the capture rule of the next send write the exact number", async () => {
    await page.click("#reqSubTabs [data-tab='capture']");
    await page.fill("#reqContent .cap-grid .kv-in >> nth=0", "$.items[0].id");
    await page.fill("#reqContent .cap-grid .kv-in >> nth=1", "applied_big");
    await clearToast();
    await page.click("#btnApplyExtractorsNow");
    assert.equal(await waitFor(() => envVarsOnDisk(app.dataDir).applied_big, 3000, "applied_big on disk"), BIG);
    // The two binds above left their auto-capture rules on the request: three rules apply.
    await waitFor(async () => (await toast()).text === "Updated 3 variables", 3000, "the Apply toast");

    // The rule now travels with the request: the back end applies it on the next send.
    await page.fill("#reqContent .cap-grid .kv-in >> nth=1", "sent_big");
    await page.click("#btnSend");
    assert.equal(await waitFor(() => envVarsOnDisk(app.dataDir).sent_big, 5000, "sent_big on disk"), BIG);
    assert.deepEqual(browser.errors, []);
  });

  it("a 100,000-item answer keeps the tree's rows bounded to the end, and the filter counts it", async () => {
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `http://127.0.0.1:${server.address().port}/many`);
    // A body this large comes apart from the send's answer and is read as it arrives.
    await page.evaluate(() => {
      window.sawLoading = false;
      new MutationObserver(() => { if (document.getElementById("respBodyLoading")) window.sawLoading = true; })
        .observe(document.getElementById("respContent"), { childList: true, subtree: true });
    });
    await page.click("#btnSend");
    await page.waitForSelector(".jt-row", { timeout: 20000 });
    await page.waitForSelector("[data-loading]", { state: "detached", timeout: 20000 });
    assert.equal(await page.evaluate(() => window.sawLoading), true, "the loading line was shown");
    assert.equal(await page.textContent("#mStatus"), "200 OK");
    // The rows past the first screen are made after it is painted.
    await page.waitForSelector(".jt-box:not([data-building])", { state: "attached", timeout: 20000 });
    for (const frac of [0.5, 1]) {
      await page.$eval(".jt-viewport", (v, f) => { v.scrollTop = f * v.scrollHeight; }, frac);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const n = await page.$$eval(".jt-row", (rows) => rows.length);
      assert.ok(n > 10 && n < 120, "rows drawn: " + n);
    }
    assert.match(await page.$$eval(".jt-row", (rows) => rows[rows.length - 1].textContent), /99999:.*3 keys/);
    await page.fill("#respFilter", "id >= 99990");
    await waitFor(async () => (await page.$$eval(".jt-count-tag.filtered", (t) => t.map((e) => e.textContent))).includes("10 / 100000 items"),
      5000, "filtered count");
    // Copy Value of a row deep in the body still reads the exact number from the answer's text.
    await page.click(".jt-row:has(.j-key:text-is('big')) >> nth=0");
    assert.equal(await nextCopy(() => page.click("#btnCopyNodeVal"), "Copy Value deep in a big body"), BIG);
    await page.evaluate(() => closeTab(state.activeTabIdx));
    assert.deepEqual(browser.errors, []);
  });

  it("while a body loads, its first look is shown but cannot be pinned or copied as the answer", async () => {
    const got = await page.evaluate(() => {
      const tab = activeTab();
      const keep = tab.response;
      const resp = Object.assign({}, keep, { body_raw: "" });
      const preview = Object.assign({}, keep, { body_raw: '[{"id":1},{"id":2}]' });
      setHiddenProp(preview, "_partial", true);
      setHiddenProp(resp, "_bodyLoad", { received: 1048576, total: 4194304, preview, text: () => "Loading body… 1.0 MB of 4.0 MB" });
      tab.response = resp;
      tab.respViewMode = "tree";
      renderResponsePane();
      const buttons = [...document.querySelectorAll("#respContent .ctrl-btn")].filter((b) => /^(Pin|Copy)$/.test(b.textContent));
      const out = {
        note: document.getElementById("respBodyLoading").textContent,
        rows: document.querySelectorAll("#respContent .jt-row").length,
        disabled: buttons.map((b) => b.disabled),
      };
      // A pinned baseline is compared with the body only once it is whole.
      tab.pinnedResponse = keep;
      tab.respSubTab = "diff";
      renderResponsePane();
      out.diff = document.getElementById("respContent").textContent;
      tab.pinnedResponse = null;
      tab.respSubTab = "body";
      tab.response = keep;
      renderResponsePane();
      return out;
    });
    assert.equal(got.note, "Loading body… 1.0 MB of 4.0 MB");
    assert.ok(got.rows >= 3, "rows of the first look: " + got.rows);
    assert.deepEqual(got.disabled, [true, true]);
    assert.equal(got.diff, "Loading body… 1.0 MB of 4.0 MB");
  });

  it("a large text body read apart keeps every character, its byte-order mark included", async () => {
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `http://127.0.0.1:${server.address().port}/bom`);
    await page.click("#btnSend");
    await page.waitForFunction(() => activeTab().response && !activeTab().response._bodyLoad && activeTab().response.body_raw.length > 0, null, { timeout: 20000 });
    const got = await page.evaluate(() => {
      const raw = activeTab().response.body_raw;
      return { first: raw.charCodeAt(0), length: raw.length, same: raw === "\ufeff" + "caf\u00e9 au lait\n".repeat(40000) };
    });
    assert.deepEqual(got, { first: 0xfeff, length: 1 + 13 * 40000, same: true });
    await page.evaluate(() => closeTab(state.activeTabIdx));
    assert.deepEqual(browser.errors, []);
  });

  it("a body in a coding the program does not decode comes as it came, with the note above it", async () => {
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `http://127.0.0.1:${server.address().port}/custom`);
    await page.click("#btnSend");
    await page.waitForSelector("#respDecodingNote", { timeout: 120000 });
    assert.equal(await page.textContent("#respDecodingNote"),
      'Content-Encoding "x-custom" is not decoded by Tarmel: the body is shown as the bytes that came');
    assert.equal(await page.evaluate(() => activeTab().response.body_raw), "\u00ab coded \u00bb");
    await page.evaluate(() => closeTab(state.activeTabIdx));
    // A decoded answer has no note.
    assert.equal(await page.$("#respDecodingNote"), null);
    assert.deepEqual(browser.errors, []);
  });

  it("a large body that cannot be read shows why, in place of the views", async () => {
    await page.evaluate(() => addNewTab());
    await page.fill("#urlInput", `http://127.0.0.1:${server.address().port}/many`);
    // The send's answer names a body the back end does not hold: the back end refuses it.
    await page.route("**/rpc/send", async (route) => {
      const res = await route.fetch();
      const ans = await res.json();
      ans.body_ref = "00000000-0000-4000-8000-000000000000";
      await route.fulfill({ response: res, json: ans });
    });
    try {
      await page.click("#btnSend");
      await page.waitForSelector("#respContent .err-banner", { timeout: 20000 });
      assert.equal(await page.textContent("#respContent .err-banner"), "Could not read the response body: Response body not found");
    } finally {
      await page.unroute("**/rpc/send");
    }
    await page.evaluate(() => closeTab(state.activeTabIdx));
    assert.deepEqual(browser.errors, []);
  });

  it("a bind or apply the back end could not store is reported as an error, not as done", async () => {
    // A directory where the environment file goes makes the back end's write fail.
    const dir = path.join(app.dataDir, "environments");
    for (const f of fs.readdirSync(dir)) {
      fs.rmSync(path.join(dir, f));
      fs.mkdirSync(path.join(dir, f));
    }
    await page.click(".seg-opt[data-mode='tree']");
    await page.click(".jt-row:has(.j-key:text-is('total'))");
    await clearToast();
    await page.click("#btnBindTreeVar");
    await page.fill("#bvVarName", "lost");
    await page.click("#bvConfirm");
    const t = await waitFor(async () => { const v = await toast(); return v.text && v; }, 3000, "bind toast");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await toast()).text, t.text, "a later toast replaced the error");
    assert.equal(t.cls, "toast show err", t.text);
    assert.match(t.text, /Is a directory/);

    await clearToast();
    await page.click("#reqSubTabs [data-tab='capture']");
    await page.click("#btnApplyExtractorsNow");
    const a = await waitFor(async () => { const v = await toast(); return v.text && v; }, 3000, "apply toast");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await toast()).cls, "toast show err");
    assert.match((await toast()).text, /Is a directory/, a.text);
    assert.deepEqual(browser.errors, []);
  });
});

// Import and export in the page against the real back end: the import dialog's tabs, the
// exports of the sidebar and the environments dialog, copying; once with the dialogs answered
// through the back end's test seam, once without a window (the page's own fallbacks).
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { openOn, openPage, startTarmel, findTarmel, waitFor, tempDir } = require("./lib/harness");

const WINDOW = { width: 1320, height: 820 };
const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

const POSTMAN = JSON.stringify({
  info: { name: "Pasted Shop", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  auth: { type: "bearer", bearer: [{ key: "token", value: "{{token}}" }] },
  item: [
    { name: "Orders", item: [{ name: "List orders", request: { method: "GET", url: { raw: "https://shop.test/orders?page=1", query: [{ key: "page", value: "1" }] } } }] },
    { name: "Ping", request: "https://shop.test/ping" },
  ],
});

async function toastText(page, text) {
  await page.waitForFunction((t) => document.getElementById("toast").textContent === t, text);
}

async function openTab(page, key) {
  await page.click("#btnOpenImport");
  await page.click(`#importTabs [data-itab="${key}"]`);
}

async function collectionMenu(page, name, entry) {
  const row = page.locator(".group-row", { hasText: name });
  await row.click({ button: "right" });
  await page.locator("#ctxMenu .ctx-item", { hasText: entry }).click();
}

describe("import and export without a window", { skip: noBinary }, () => {
  let app;
  let browser;
  let page;
  before(async () => {
    app = await startTarmel();
    browser = await openOn(app, WINDOW);
    page = browser.page;
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  it("a pasted Postman collection is stored, listed and opened in the untouched tab", async () => {
    const tabsBefore = await page.evaluate(() => tarmelDebug.state.state.tabs.length);
    await openTab(page, "postman");
    await page.fill("#postmanText", "{ not json");
    await page.click("#btnImportPostmanJson");
    await page.waitForFunction(() => document.getElementById("toast").textContent.startsWith("File JSON không hợp lệ: "));
    assert.equal(await page.isVisible("#importBackdrop"), true, "a failure keeps the dialog open");
    assert.equal(await page.inputValue("#postmanText"), "{ not json");
    await page.fill("#postmanText", POSTMAN);
    await page.click("#btnImportPostmanJson");
    await toastText(page, "Imported Pasted Shop (2)");
    assert.equal(await page.isVisible("#importBackdrop"), false);
    await page.locator(".group-row", { hasText: "Pasted Shop" }).waitFor();
    const tab = await page.evaluate(() => {
      const s = tarmelDebug.state.state;
      const t = s.tabs[s.activeTabIdx];
      return { count: s.tabs.length, url: t.request.url, auth: t.request.auth, dirty: isTabDirty(t) };
    });
    assert.ok(tab.count === tabsBefore || tab.count === tabsBefore + 1);
    assert.deepEqual(tab, { count: tab.count, url: "https://shop.test/orders", auth: { type: "bearer", token: "{{token}}" }, dirty: false });
  });

  // Writes `name` with `text`, picks it with the tab's "Choose File..." in the page's own
  // file input, and waits for `toast`.
  async function chooseInPage(tabKey, button, name, text, toast) {
    const file = path.join(tempDir("tarmel-ui-transfer-"), name);
    fs.writeFileSync(file, text);
    await openTab(page, tabKey);
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click(button)]);
    await chooser.setFiles(file);
    await toastText(page, toast);
  }

  it("Choose File... reads the file in the page when the back end has no dialogs", async () => {
    await chooseInPage("dotenv", "#btnPickEnv", "staging.env",
      "export BASE_URL=https://api.staging.test\nAPI_TOKEN='s3cret'\n", "Imported staging.env");
    const env = await page.evaluate(() => {
      const s = tarmelDebug.state.state;
      return s.environments.find((e) => e.id === s.activeEnvId);
    });
    assert.equal(env.name, "staging.env");
    assert.deepEqual(env.variables.filter((v) => v.key).map((v) => [v.key, v.value, v.secret]),
      [["BASE_URL", "https://api.staging.test", false], ["API_TOKEN", "s3cret", true]]);

    await chooseInPage("openapi", "#btnPickOpenApiFile", "pets.yaml",
      "openapi: 3.0.0\ninfo: {title: Picked Pets}\npaths: {/pets: {get: {summary: List pets}}}\n",
      "Imported Picked Pets (1 endpoints)");
    await page.locator(".group-row", { hasText: "Picked Pets" }).waitFor();
  });

  it("an OpenAPI import whose samples passed the limit says how many operations were cut", async () => {
    const props = (next) => Object.fromEntries(Array.from({ length: 100 }, (_, p) => [`p${p}`, { $ref: `#/components/schemas/${next}` }]));
    const schemas = { L0: { properties: props("L1") }, L1: { properties: props("L2") }, L2: { properties: props("L3") }, L3: { type: "string" } };
    const op = { post: { requestBody: { content: { "application/json": { schema: { $ref: "#/components/schemas/L0" } } } } } };
    const paths = Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`/x${i}`, op]));
    await openTab(page, "openapi");
    await page.fill("#openapiText", JSON.stringify({ openapi: "3.0.0", info: { title: "Fan" }, components: { schemas }, paths }));
    await page.click("#btnImportOpenApiText");
    await page.waitForFunction(() => document.getElementById("toast").textContent.startsWith("Imported Fan"));
    const cut = await page.evaluate(() => tarmelDebug.state.state.collections.find((c) => c.name === "Fan")
      .requests.filter((r) => r.body.raw === "{}").length);
    assert.ok(cut > 100);
    assert.equal(await page.textContent("#toast"), `Imported Fan (200 endpoints); samples cut at the 8 MiB limit in ${cut} of them`);
  });

  it("Fetch URL turns into Cancel while the document is fetched, and the cancel drops the fetch", async () => {
    let seen;
    const asked = new Promise((resolve) => { seen = resolve; });
    let closed;
    const dropped = new Promise((resolve) => { closed = resolve; });
    const server = http.createServer((req) => { req.socket.on("close", closed); seen(); });  // never answers
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      await openTab(page, "openapi");
      await page.fill("#openapiUrlInput", `http://127.0.0.1:${server.address().port}/spec.json`);
      const toastBefore = await page.textContent("#toast");
      await page.click("#btnFetchOpenApiUrl");
      await asked;
      assert.equal(await page.textContent("#btnFetchOpenApiUrl"), "Cancel");
      await page.click("#btnFetchOpenApiUrl");
      await dropped;
      await page.waitForFunction(() => document.getElementById("btnFetchOpenApiUrl").textContent === "Fetch URL");
      assert.equal(await page.textContent("#toast"), toastBefore, "a cancel shows no failure");
      assert.equal(await page.isVisible("#importBackdrop"), true);
      await page.keyboard.press("Escape");
    } finally {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  });

  it("an import whose workspace file is not written is kept, and the failed write is shown", async () => {
    const ws = path.join(app.dataDir, "workspace.json");
    fs.rmSync(ws, { force: true });
    fs.mkdirSync(path.join(ws, "inside"), { recursive: true });
    const activeBefore = await page.evaluate(() => tarmelDebug.state.state.activeEnvId);
    try {
      await openTab(page, "dotenv");
      await page.fill("#impEnvName", "Unsaved");
      await page.fill("#impEnvText", "HOST=unsaved.test");
      await page.click("#btnImpEnvConfirm");
      // The workspace save that fails on its own can show its error first; the import's
      // answer closes the dialog, then shows the failed write.
      await page.waitForSelector("#importBackdrop", { state: "hidden" });
      await page.waitForFunction(() => document.getElementById("toast").classList.contains("err"));
      assert.ok((await page.textContent("#toast")).length > 0);
      // The environment is kept; the one active stays so, as the workspace file still says.
      const { names, active } = await page.evaluate(() => {
        const s = tarmelDebug.state.state;
        return { names: s.environments.map((e) => e.name), active: s.activeEnvId };
      });
      assert.ok(names.includes("Unsaved"));
      assert.equal(active, activeBefore);
    } finally {
      fs.rmSync(ws, { recursive: true, force: true });
    }
  });

  it("typed dotenv text with the name field", async () => {
    await openTab(page, "dotenv");
    assert.equal(await page.inputValue("#impEnvName"), "Staging");
    await page.fill("#impEnvText", "# nothing usable\nnoequals");
    await page.click("#btnImpEnvConfirm");
    await toastText(page, "Không tìm thấy cặp KEY=VALUE nào hợp lệ.");
    await page.fill("#impEnvName", "  QA  ");
    await page.fill("#impEnvText", "HOST=qa.test");
    await page.click("#btnImpEnvConfirm");
    await toastText(page, "Imported QA");
    assert.equal(await page.isVisible("#importBackdrop"), false);
  });

  it("exports are offered as downloads, both formats", async () => {
    const [download] = await Promise.all([page.waitForEvent("download"), collectionMenu(page, "Pasted Shop", "Export Postman v2.1")]);
    assert.equal(download.suggestedFilename(), "Pasted-Shop.postman_collection.json");
    const text = fs.readFileSync(await download.path(), "utf8");
    assert.ok(text.endsWith("}\n"));
    assert.equal(JSON.parse(text).item[0].name, "Orders");
    const [own] = await Promise.all([page.waitForEvent("download"), collectionMenu(page, "Pasted Shop", "Export Tarmel")]);
    assert.equal(own.suggestedFilename(), "Pasted-Shop.tarmel.json");
    assert.equal(JSON.parse(fs.readFileSync(await own.path(), "utf8")).name, "Pasted Shop");

    await page.evaluate(() => tarmelDebug.envDialog.openEnvModal());
    const [dotenv] = await Promise.all([page.waitForEvent("download"), page.click("#btnExportEnvDotenv")]);
    assert.equal(dotenv.suggestedFilename(), "QA.env");
    assert.equal(fs.readFileSync(await dotenv.path(), "utf8"), "# Environment: QA\nHOST=qa.test\n");
    const [pm] = await Promise.all([page.waitForEvent("download"), page.click("#btnExportEnvPostman")]);
    assert.equal(pm.suggestedFilename(), "QA.postman_environment.json");
    assert.equal(JSON.parse(fs.readFileSync(await pm.path(), "utf8")).values[0].key, "HOST");
    await page.click("#btnCloseEnv");
  });

  it("copying goes to the browser's clipboard", async () => {
    await collectionMenu(page, "Pasted Shop", "Copy Postman JSON");
    await toastText(page, "Copied Postman JSON to clipboard");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(JSON.parse(copied).info.name, "Pasted Shop");
    // "Paste Clipboard" of the cURL tab reads it back the same way.
    await page.evaluate(() => navigator.clipboard.writeText("curl https://pasted.test"));
    await openTab(page, "curl");
    await page.click("#btnClipPaste");
    await page.waitForFunction(() => document.getElementById("curlInputArea").value === "curl https://pasted.test");
    await page.click("#btnCloseImport");
  });
});

describe("import and export through the window's dialogs", { skip: noBinary }, () => {
  let app;
  let browser;
  let page;
  let dir;
  let answers;
  before(async () => {
    dir = tempDir("tarmel-ui-dialogs-");
    answers = path.join(dir, "answers.txt");
    fs.writeFileSync(answers, "");
    app = await startTarmel({ env: { TARMEL_TEST_DIALOGS: answers } });
    browser = await openOn(app, WINDOW);
    page = browser.page;
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  it("a picked Postman file, a dismissed dialog, a saved export", async () => {
    const file = path.join(dir, "shop.postman_collection.json");
    fs.writeFileSync(file, POSTMAN);
    fs.appendFileSync(answers, "cancel\nchoose " + file + "\n");
    await openTab(page, "postman");
    await page.click("#btnPickPostman");
    await waitFor(() => fs.existsSync(answers + ".log"), 5000, "the first dialog");
    assert.equal(await page.isVisible("#importBackdrop"), true, "a dismissed dialog is silent");
    await page.click("#btnPickPostman");
    await toastText(page, "Imported Pasted Shop (2)");

    const target = path.join(dir, "saved.json");
    fs.appendFileSync(answers, "choose " + target + "\n");
    await collectionMenu(page, "Pasted Shop", "Export Postman v2.1");
    await toastText(page, "Saved Pasted-Shop.postman_collection.json");
    assert.equal(JSON.parse(fs.readFileSync(target, "utf8")).info.name, "Pasted Shop");

    // The copy goes through the back end's clipboard.
    await page.evaluate(() => tarmelDebug.clipboard.copyTextWithToast("value 42", "Copied value"));
    await toastText(page, "Copied value");
    assert.deepEqual((await app.rpc("/rpc/clipboard/read")).body, { text: "value 42" });
  });
});

describe("a clipboard write that fails", () => {
  it("shows the error, never the success message", async () => {
    const { page, backend, close } = await openPage({
      "/rpc/clipboard/write": () => ({ ok: false, error: "The clipboard could not be set." }),
    });
    try {
      await page.evaluate(() => tarmelDebug.clipboard.copyTextWithToast("x", "Copied x"));
      await toastText(page, "Copy failed: The clipboard could not be set.");
      assert.equal(backend.callsTo("/rpc/clipboard/write").length, 1);
    } finally {
      await close();
    }
  });
});

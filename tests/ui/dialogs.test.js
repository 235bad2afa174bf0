// The environments dialog and the save dialog against the real back end.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const { openOn, startTarmel, findTarmel, waitFor, tempDir } = require("./lib/harness");

const WINDOW = { width: 1320, height: 820 };

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

// Every JSON file of one data folder, parsed.
function storedFiles(dir) {
  if (!fs.existsSync(dir) || !fs.statSync(dir).isDirectory()) return [];
  return fs.readdirSync(dir).filter((f) => f.endsWith(".json")).map((f) => JSON.parse(fs.readFileSync(path.join(dir, f), "utf8")));
}

// Makes a data folder unwritable for the back end, even for root: a plain file takes its place.
function breakFolder(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.writeFileSync(dir, "not a folder");
}

// Starts the back end (seeded by `seed`, when given) and a page on it for one suite.
function useRealPage(seed, set) {
  let app;
  let browser;
  before(async () => {
    app = await startTarmel();
    const seeded = seed ? await seed(app) : undefined;
    browser = await openOn(app, WINDOW);
    set(app, browser.page, seeded);
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });
}

const toastOf = (page) => page.evaluate(() => ({
  text: document.getElementById("toast").textContent,
  err: document.getElementById("toast").classList.contains("err"),
}));

async function screenshot(page, name) {
  const shot = path.join(tempDir("tarmel-ui-dialogs-"), name);
  await page.screenshot({ path: shot });
  console.log("screenshot: " + shot);
}


describe("environments dialog on the real back end", { skip: noBinary }, () => {
  let app;
  let page;
  const envDir = () => path.join(app.dataDir, "environments");
  const envFile = (id) => storedFiles(envDir()).find((e) => e.id === id);
  const segNames = () => page.$$eval("#envBody .env-seg .seg-opt", (opts) => opts.map((o) => o.textContent));

  useRealPage(null, (a, p) => { app = a; page = p; });

  it("creates, renames, edits variables, activates and deletes environments", async () => {
    await page.click("#btnOpenVars");
    await page.waitForSelector("#envBackdrop.open");
    // A fresh data folder holds the two sample environments; the active one is shown.
    const seeded = await segNames();
    assert.equal(seeded.length, 2, seeded.join());
    assert.equal(await page.evaluate(() => state.editingEnvId === state.activeEnvId), true);

    await page.click("#btnNewEnv");
    await waitFor(async () => (await page.inputValue("#envNameField")) === "Env 3", 3000, "new environment shown");
    const first = await page.evaluate(() => state.editingEnvId);
    // The answer redraws the chrome bar and then the dialog's body.
    const renamed = async (name) => {
      await waitFor(async () => (await page.textContent("#envLabel")) === name, 3000, "renamed to " + name);
      assert.equal(envFile(first).name, name);
      assert.equal(await page.inputValue("#envNameField"), name);
    };
    assert.equal(await page.evaluate(() => state.activeEnvId), first);
    assert.equal(await page.textContent("#envLabel"), "Env 3");
    assert.ok(await page.$("#envBody .env-active-label"));
    assert.equal(envFile(first).name, "Env 3");
    const ws = JSON.parse(fs.readFileSync(path.join(app.dataDir, "workspace.json"), "utf8"));
    assert.equal(ws.active_env_id, first);

    // Rename: trimmed on commit; a blank name becomes "Environment".
    await page.fill("#envNameField", "  Staging  ");
    await page.press("#envNameField", "Tab");
    await renamed("Staging");
    await page.fill("#envNameField", "   ");
    await page.press("#envNameField", "Tab");
    await renamed("Environment");
    await page.fill("#envNameField", "Staging");
    await page.press("#envNameField", "Tab");
    await renamed("Staging");

    // Variables: typing into the ghost grows the grid and saves after the pause.
    const line = (i) => "#envBody .env-grid .grid-line >> nth=" + i;
    await page.fill(line(0) + " >> input.kv-in >> nth=0", "base_url");
    await page.fill(line(0) + " >> input.kv-in >> nth=1", "https://api.test");
    assert.equal(await page.$$eval("#envBody .env-grid .grid-line", (l) => l.length), 2);
    await waitFor(() => (envFile(first).variables || []).some((v) => v.key === "base_url" && v.value === "https://api.test"), 3000, "variable saved: " + JSON.stringify(envFile(first)));
    await page.fill(line(1) + " >> input.kv-in >> nth=0", "token");
    await page.fill(line(1) + " >> input.kv-in >> nth=1", "s3cret");
    // Ticking "secret" masks the value and saves at once.
    await page.check(line(1) + " >> .env-secret input");
    assert.equal(await page.getAttribute(line(1) + " >> input.kv-in >> nth=1", "type"), "password");
    await waitFor(() => (envFile(first).variables || []).some((v) => v.key === "token" && v.secret === true), 3000, "secret saved");
    // Disabling a variable saves at once; the ghost never reaches the file.
    await page.click(line(0) + " >> .cb");
    await waitFor(() => envFile(first).variables.find((v) => v.key === "base_url").enabled === false, 3000, "disabled saved");
    assert.ok(envFile(first).variables.every((v) => v.key !== "" || v.value !== ""));
    await page.click(line(0) + " >> .cb");
    // The chrome bar's menu counts the enabled variables.
    await waitFor(async () => (await page.textContent("#envMenu .menu-item.selected .menu-count")) === "2", 3000, "menu count");

    // A second environment becomes active; "Set Active" on the first one switches back.
    await page.click("#btnNewEnv");
    await waitFor(async () => (await segNames()).join() === seeded.concat(["Staging", "Env 4"]).join(), 3000, "second environment");
    const second = await page.evaluate(() => state.activeEnvId);
    assert.notEqual(second, first);
    assert.equal(await page.textContent("#envLabel"), "Env 4");
    await page.click("#envBody .env-seg .seg-opt:text-is('Staging')");
    await screenshot(page, "environments.png");
    await page.click("#btnSetActiveEnv");
    await waitFor(async () => (await page.textContent("#envLabel")) === "Staging", 3000, "active switched");
    assert.equal(JSON.parse(fs.readFileSync(path.join(app.dataDir, "workspace.json"), "utf8")).active_env_id, first);
    // The secret value came back from the back end intact.
    assert.equal(await page.inputValue(line(1) + " >> input.kv-in >> nth=1"), "s3cret");

    // Deleting the active environment: the back end's choice becomes active, the first remaining is shown.
    await page.click("#btnDeleteEnv");
    await waitFor(async () => (await segNames()).join() === seeded.concat(["Env 4"]).join(), 3000, "deleted");
    assert.equal(envFile(first), undefined);
    const firstLeft = await page.evaluate(() => state.environments[0].id);
    assert.notEqual(firstLeft, second);
    assert.equal(await page.evaluate(() => state.activeEnvId), firstLeft);
    assert.equal(await page.evaluate(() => state.editingEnvId), firstLeft);
    assert.equal(await page.textContent("#envLabel"), seeded[0]);
    await page.click("#btnCloseEnv");
  });

  it("shows a failed environment write as an error toast", async () => {
    await page.click("#btnOpenVars");
    await page.waitForSelector("#envNameField");
    breakFolder(envDir());
    await page.fill("#envNameField", "Prod");
    await page.press("#envNameField", "Tab");
    await waitFor(async () => (await toastOf(page)).err, 3000, "error toast");
    const t = await toastOf(page);
    assert.ok(t.text.length > 0 && !/^Saved/.test(t.text), t.text);
    await page.click("#btnCloseEnv");
  });
});

describe("save dialog on the real back end", { skip: noBinary }, () => {
  let app;
  let page;
  let shopId;
  const colDir = () => path.join(app.dataDir, "collections");
  const colFile = (pred) => storedFiles(colDir()).find(pred);

  useRealPage(
    async (a) => (await a.rpc("/rpc/collection/create", { name: "Shop API" })).body.collection_id,
    (a, p, seeded) => { app = a; page = p; shopId = seeded; });

  async function newTabWithUrl(url) {
    await page.keyboard.press("Control+t");
    await page.fill("#urlInput", url);
  }

  it("saves a new tab into an existing collection, then saves the linked tab without the dialog", async () => {
    await newTabWithUrl("https://api.test/users");
    await page.keyboard.press("Control+s");
    await page.waitForSelector("#saveBackdrop.open");
    const listed = await page.$$eval("#saveBody .save-col-btn", (b) => b.map((x) => x.textContent));
    assert.equal(listed[listed.length - 1], "Shop API0", listed.join());
    await screenshot(page, "save.png");
    await page.click("#saveBody .save-col-btn:has-text('Shop API')");
    await waitFor(async () => (await toastOf(page)).text === "Saved to Shop API", 3000, "saved toast");
    assert.equal(await page.isVisible("#saveBackdrop"), false);
    const tab = await page.evaluate(() => ({ col: activeTab().collectionId, dirty: isTabDirty(activeTab()), id: activeTab().request.id }));
    assert.deepEqual([tab.col, tab.dirty], [shopId, false]);
    assert.equal(await page.textContent("#saveLabel"), "Saved");
    assert.ok(colFile((c) => c.id === shopId).requests.some((r) => r.id === tab.id && r.url === "https://api.test/users"));

    // A linked tab is saved straight into its collection.
    await page.fill("#urlInput", "https://api.test/users/2");
    await page.keyboard.press("Control+s");
    await waitFor(async () => (await toastOf(page)).text === "Saved", 3000, "plain saved toast");
    assert.equal(await page.isVisible("#saveBackdrop"), false);
    const stored = colFile((c) => c.id === shopId).requests.filter((r) => r.id === tab.id);
    assert.deepEqual(stored.map((r) => r.url), ["https://api.test/users/2"]);
  });

  it("saves into a new collection, named \"Collection\" when the name is blank", async () => {
    for (const [typed, expected] of [["  Billing  ", "Billing"], ["   ", "Collection"]]) {
      await newTabWithUrl("https://api.test/" + expected);
      await page.click("#btnSaveReq");
      await page.waitForSelector("#saveBackdrop.open");
      await page.fill("#saveNewColInput", typed);
      await page.click("#btnSaveNewCol");
      await waitFor(async () => (await toastOf(page)).text === "Saved to " + expected, 3000, "saved to " + expected);
      const tab = await page.evaluate(() => ({ col: activeTab().collectionId, dirty: isTabDirty(activeTab()), id: activeTab().request.id }));
      const col = colFile((c) => c.name === expected);
      assert.ok(col, expected + " file");
      assert.equal(tab.col, col.id);
      assert.equal(tab.dirty, false);
      assert.deepEqual(col.requests.map((r) => r.id), [tab.id]);
    }
  });

  it("shows a failed collection write as an error toast and keeps the tab unsaved", async () => {
    await newTabWithUrl("https://api.test/broken");
    breakFolder(colDir());
    await page.keyboard.press("Control+s");
    await page.waitForSelector("#saveBackdrop.open");
    await page.fill("#saveNewColInput", "Broken");
    await page.click("#btnSaveNewCol");
    await waitFor(async () => (await toastOf(page)).err, 3000, "error toast");
    assert.ok(!/^Saved/.test((await toastOf(page)).text));
    assert.equal(await page.evaluate(() => isTabDirty(activeTab())), true);
    assert.equal(await page.textContent("#saveLabel"), "Save");
  });
});

describe("command palette on the real back end", { skip: noBinary }, () => {
  let app;
  let page;

  useRealPage(null, (a, p) => { app = a; page = p; });

  const rows = () => page.$$eval("#cmdkList .cmdk-item", (r) => r.map((x) => x.querySelector(".cmdk-label").textContent));

  it("scores queries: contained text by position, scattered letters by count, misses as 0", async () => {
    const cases = [
      ["", "anything", 1],
      ["send", "Send / Connect Request", 100],
      ["ENV", "Switch Environment: Dev", 93],
      ["snd", "Send", 30],
      ["xyz", "Send", 0],
      ["abcdefghijkl", "a-b-c-d-e-f-g-h-i-j-k-l", 120],
      ["z", "x".repeat(100) + "z", 0],
    ];
    const got = await page.evaluate((cs) => cs.map(([q, t]) => fuzzyScore(q, t)), cases);
    assert.deepEqual(got, cases.map((c) => c[2]));
  });

  it("lists groups, filters and ranks, runs entries with the keyboard and the mouse", async () => {
    await page.keyboard.press("Control+k");
    await page.waitForSelector("#cmdkBackdrop.open");
    assert.deepEqual(await page.$$eval("#cmdkList .cmdk-group-lbl", (l) => l.map((x) => x.textContent)), ["Commands", "Environments", "Collections"]);
    assert.equal((await rows())[0], "Send / Connect Request");
    const shot = path.join(tempDir("tarmel-ui-dialogs-"), "palette.png");
    await page.screenshot({ path: shot });
    console.log("screenshot: " + shot);

    // A query drops the group labels; a saved request opens in a tab linked to its collection.
    const col = await page.evaluate(() => state.collections[0]);
    const req = col.requests[1];
    await page.fill("#cmdkInput", req.name);
    assert.equal(await page.$("#cmdkList .cmdk-group-lbl"), null);
    assert.equal((await rows())[0], col.name + " / " + req.name);
    await page.keyboard.press("Enter");
    assert.equal(await page.isVisible("#cmdkBackdrop"), false);
    await waitFor(() => page.evaluate((id) => activeTab().request.id === id, req.id), 2000, "request opened");
    assert.equal(await page.evaluate(() => activeTab().collectionId), col.id);

    // Switching the environment goes to the back end and the chrome bar.
    const env = await page.evaluate(() => state.environments.find((e) => e.id !== state.activeEnvId));
    await page.keyboard.press("Control+k");
    await page.fill("#cmdkInput", "Switch Environment: " + env.name);
    await page.click("#cmdkList .cmdk-item >> nth=0");
    await waitFor(async () => (await page.textContent("#envLabel")) === env.name, 2000, "environment switched");
    await waitFor(() => JSON.parse(fs.readFileSync(path.join(app.dataDir, "workspace.json"), "utf8")).active_env_id === env.id, 2000, "workspace");

    // Arrow keys wrap; no match shows the empty state.
    await page.mouse.move(5, 800);
    await page.keyboard.press("Control+k");
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "cmdkInput");
    await page.keyboard.press("ArrowUp");
    const last = await page.$$eval("#cmdkList .cmdk-item", (r) => r.findIndex((x) => x.classList.contains("active")));
    assert.equal(last, (await rows()).length - 1);
    await page.fill("#cmdkInput", "qqqqzzzz");
    assert.equal(await page.textContent("#cmdkList"), "No matching commands or requests");
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#cmdkBackdrop"), false);
  });
});

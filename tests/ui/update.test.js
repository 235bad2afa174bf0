// The application update in the page: the version button after the silent first check, the
// update dialog (forced or not), the manual checks and the install's results, on a stand-in
// back end.
"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { withPage, waitFor } = require("./lib/harness");

function info(extra = {}) {
  return Object.assign({
    current_version: "0.5.0", latest_version: "0.6.0", min_supported_version: "", update_available: true,
    force_update: false, published_at: "", notes_en: "Faster sends.\nFewer bugs.", notes_vi: "", download_url:
      "https://velquor.com/tarmel/Tarmel-0.6.0-linux-x64.zip", sha256: "0123456789abcdef" + "0".repeat(48),
    size_bytes: 13107200, platform_key: "linux_x64",
  }, extra);
}

const dialogText = (page) => page.textContent("#updateModalBody");
const isOpen = (page) => page.evaluate(() => document.getElementById("updateBackdrop").classList.contains("open"));
const toastText = (page) => page.textContent("#toast");

describe("update check", () => {
  it("the version button offers a newer version after the silent first check", async () => {
    await withPage({ "/rpc/update/check": () => ({ ok: true, info: info() }) }, async (s, page) => {
      await waitFor(async () => (await page.textContent("#updateBadgeTxt")) === "Update v0.6.0", 10000);
      const pill = await page.evaluate(() => {
        const b = document.getElementById("btnUpdateApp");
        return { subtle: b.classList.contains("subtle"), title: b.title, dot: !document.getElementById("updateBadgeDot").hidden };
      });
      assert.deepEqual(pill, { subtle: false, title: "New version v0.6.0 available — click to update", dot: true });
      assert.equal(await isOpen(page), false, "an update that is not required does not open the dialog");
      assert.equal(s.backend.callsTo("/rpc/update/check").length, 1);
      assert.equal(s.backend.callsTo("/rpc/update/check")[0].method, "GET");

      await page.click("#btnUpdateApp");
      assert.equal(await isOpen(page), true);
      const text = await dialogText(page);
      for (const part of ["Tarmel v0.6.0", "Current: v0.5.0 · 12.5 MB", "Faster sends.\nFewer bugs.", "SHA-256: 0123456789ab…"]) {
        assert.ok(text.includes(part), part + " in " + JSON.stringify(text));
      }
      assert.equal(s.backend.callsTo("/rpc/update/check").length, 1, "opening with a known result does not check again");
      assert.equal(await page.isVisible("#btnCloseUpdate"), true);
      await page.click("#btnLaterUpdate");
      assert.equal(await isOpen(page), false);
    });
  });

  it("a required update opens the dialog by itself and it cannot be dismissed", async () => {
    const forced = info({ latest_version: "0.7.0", min_supported_version: "0.6.0", force_update: true, size_bytes: 0, notes_en: "" });
    await withPage({ "/rpc/update/check": () => ({ ok: true, info: forced }) }, async (s, page) => {
      await waitFor(() => isOpen(page), 10000);
      await waitFor(async () => (await dialogText(page)).includes("Tarmel v0.7.0"));
      const text = await dialogText(page);
      assert.ok(text.startsWith("Required Update · Versions below v0.6.0 are no longer supported."), text);
      assert.ok(text.includes("Current: v0.5.0") && !text.includes(" MB"), "no size when size_bytes is 0");
      assert.ok(text.includes("Performance improvements and bug fixes."));
      assert.equal(await page.isVisible("#btnCloseUpdate"), false);
      assert.equal(await page.$("#btnLaterUpdate"), null);
      await page.keyboard.press("Escape");
      await page.mouse.click(5, 5); // the veil
      assert.equal(await isOpen(page), true);
    });
  });

  it("manual checks from the palette and the dialog: up to date, and a failure with Try Again", async () => {
    let answer = { ok: true, info: info({ latest_version: "0.5.0", update_available: false }), manifest_host: "updates.example.test" };
    await withPage({ "/rpc/update/check": () => answer }, async (s, page) => {
      await waitFor(() => s.backend.callsTo("/rpc/update/check").length === 1, 10000);
      assert.equal(await toastText(page), "", "the check after start-up never toasts");

      await page.keyboard.press("Control+k");
      await page.fill("#cmdkInput", "check for app updates");
      await page.keyboard.press("Enter");
      await waitFor(() => s.backend.callsTo("/rpc/update/check").length === 2);
      await waitFor(async () => (await dialogText(page)).includes("You’re up to date"));
      const text = await dialogText(page);
      assert.ok(text.includes("Tarmel v0.5.0 is currently the newest version available."), text);
      // The host the back end read the manifest from, not the built-in one.
      assert.ok(text.includes("Verified via updates.example.test"), text);
      assert.ok(!text.includes("velquor.com"), text);

      // While a check runs, the dialog names the host of the last answered one.
      let release;
      const upToDate = answer;
      answer = new Promise((r) => { release = r; }).then(() => upToDate);
      await page.click("#btnManualRecheck");
      await waitFor(async () => (await dialogText(page)) === "Checking updates.example.test for updates…");
      release();
      await waitFor(async () => (await toastText(page)) === "Tarmel v0.5.0 is up to date");

      answer = { ok: false, error: "Update server returned HTTP 404 Not Found" };
      await page.click("#btnManualRecheck");
      await waitFor(async () => (await dialogText(page)).includes("Update server returned HTTP 404 Not Found"));
      assert.equal(await page.isVisible("#btnRetryUpdateCheck"), true);
      answer = { ok: false };
      await page.click("#btnRetryUpdateCheck");
      await waitFor(async () => (await dialogText(page)).startsWith("Could not check for updates."));
      assert.equal(await page.textContent("#updateBadgeTxt"), "v0.5.0", "the button keeps its last state");
    });
  });
});

describe("update install", () => {
  it("shows Update ready. or Update failed. and sends what the check reported", async () => {
    let install = () => ({ ok: true });
    await withPage({
      "/rpc/update/check": () => ({ ok: true, info: info() }),
      "/rpc/update/install": (body) => install(body),
    }, async (s, page) => {
      await waitFor(async () => (await page.textContent("#updateBadgeTxt")) === "Update v0.6.0", 10000);
      await page.click("#btnUpdateApp");

      let release;
      const held = new Promise((r) => { release = r; });
      install = async () => { await held; return { ok: true }; };
      await page.click("#btnInstallUpdateNow");
      await waitFor(async () => (await dialogText(page)).includes("Downloading & verifying update…"));
      assert.ok((await dialogText(page)).includes("installing Tarmel v0.6.0. The app will restart automatically."));
      assert.equal(await page.isVisible("#btnCloseUpdate"), false, "no closing while installing");
      await page.keyboard.press("Escape");
      assert.equal(await isOpen(page), true);
      release();
      await waitFor(async () => (await toastText(page)) === "Update ready.");
      assert.ok((await dialogText(page)).includes("Update ready."));
      assert.equal(await page.isVisible("#btnCloseUpdate"), true);
      const sent = s.backend.callsTo("/rpc/update/install")[0].body;
      assert.deepEqual(sent, { download_url: info().download_url, sha256: info().sha256, version: "0.6.0", size_bytes: 13107200 });

      install = () => ({ ok: true, mode: "opened_installer", message: "Downloaded & verified Tarmel v0.6.0 to Downloads.", installer_path: "/home/u/Downloads/x.zip" });
      await page.click("#btnInstallUpdateNow");
      await waitFor(async () => (await toastText(page)) === "Downloaded & verified Tarmel v0.6.0 to Downloads.");

      // The install restarts the program: an edit whose save still waits for the pause after it
      // is saved before the install is asked for.
      await page.keyboard.press("Escape");
      await page.fill("#urlInput", "https://edited.test/just-now");
      await page.click("#btnUpdateApp");
      await page.click("#btnInstallUpdateNow");
      await waitFor(() => s.backend.callsTo("/rpc/update/install").length === 3);
      const install3 = s.backend.callsTo("/rpc/update/install")[2];
      const saves = s.backend.callsTo("/rpc/workspace/save").filter((c) => JSON.stringify(c.body).includes("https://edited.test/just-now"));
      assert.ok(saves.length && saves[0].at <= install3.at, "the edit was saved before the install was asked for");

      install = () => ({ ok: false });
      await page.click("#btnInstallUpdateNow");
      await waitFor(async () => (await dialogText(page)).startsWith("Update failed."));
      install = () => ({ ok: false, error: "SHA-256 integrity check failed (expected a, got b)." });
      // Try Again runs a new check, not a new install.
      await page.click("#btnRetryUpdateCheck");
      await waitFor(async () => (await dialogText(page)).includes("Update & Restart"));
      assert.equal(s.backend.callsTo("/rpc/update/install").length, 4);
      await page.click("#btnInstallUpdateNow");
      await waitFor(async () => (await dialogText(page)).startsWith("SHA-256 integrity check failed (expected a, got b)."));
    });
  });
});

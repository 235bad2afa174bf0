// The page as served: a reload finds the session token in the address, the address never
// leaves in a Referer, and the page runs only its own inline script.
"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("crypto");
const { openOn, openPage, startTarmel, findTarmel, waitForWorkspace } = require("./lib/harness");
const { buildPage, scriptText } = require("./lib/build-page");
const { injectForeignCode } = require("./lib/foreign-code");

const noBinary = findTarmel() ? false : "tarmel is not built (set TARMEL_BIN)";

describe("the served page", { skip: noBinary }, () => {
  it("a reload brings the page back with its tabs; no request carries a Referer", async () => {
    const app = await startTarmel();
    const browser = await openOn(app);
    try {
      const page = browser.page;
      const sent = [];
      page.on("request", async (r) => sent.push({ url: r.url(), headers: await r.allHeaders() }));
      // Reloaded at once, long before the pause after which an edit is saved: the page
      // sends the waiting save as it goes.
      await page.fill("#urlInput", "https://reload.test/kept");
      await page.reload();
      await waitForWorkspace(page);
      assert.equal(await page.inputValue("#urlInput"), "https://reload.test/kept");
      assert.equal(new URL(page.url()).searchParams.get("t"), app.token);
      // A tab opened from the keyboard and typed into, then reloaded at once; the mark left
      // on the old page shows that the page was replaced.
      await page.evaluate(() => { window.beforeReload = true; });
      await page.keyboard.press("Control+t");
      await page.keyboard.type("https://reload.test/new-tab");
      await page.reload();
      await waitForWorkspace(page);
      assert.equal(await page.evaluate(() => window.beforeReload), undefined, "the page was reloaded");
      assert.deepEqual(await page.evaluate(() => tarmelDebug.state.state.tabs.map((t) => t.request.url)),
        ["https://reload.test/kept", "https://reload.test/new-tab"]);
      assert.equal(await page.inputValue("#urlInput"), "https://reload.test/new-tab");
      // A variable typed in the environments dialog, reloaded at once.
      await page.click("#btnOpenVars");
      await page.fill("#envBody .env-grid .grid-line:last-child input.kv-in", "typed_before_reload");
      await page.reload();
      await waitForWorkspace(page);
      const envs = (await app.rpc("/rpc/bootstrap")).body.environments;
      assert.ok(envs.some((e) => e.variables.some((v) => v.key === "typed_before_reload")), JSON.stringify(envs));

      await page.waitForTimeout(300);
      assert.ok(sent.some((r) => r.url.includes("/rpc/bootstrap")), "requests seen: " + sent.length);
      // (A request sent as the page goes is reported with its provisional headers, where
      // the Referer is empty; the server gets none.)
      const withReferer = sent.filter((r) => r.headers.referer);
      assert.deepEqual(withReferer.map((r) => r.url + " ← " + r.headers.referer), []);
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await app.stop();
    }
  });

  it("the page's policy names the SHA-256 of the script it serves", async () => {
    const app = await startTarmel();
    try {
      const html = await (await fetch(app.url)).text();
      const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html);
      assert.ok(policy, "no policy in the page");
      const hash = crypto.createHash("sha256").update(scriptText(html), "utf8").digest("base64");
      assert.equal(policy[1], `script-src 'sha256-${hash}'; worker-src blob:; object-src 'none'; base-uri 'none'`);
      assert.ok(html.indexOf(policy[0]) < html.indexOf("<script>"), "the policy comes before the script");
      assert.ok(!scriptText(html).includes(app.token), "the token is outside the script");
    } finally {
      await app.stop();
    }
  });

  it("the page tests bundle the same page the program serves", async () => {
    const app = await startTarmel();
    try {
      const served = await (await fetch(app.url)).text();
      assert.ok(served === buildPage(app.token), "the build and tests/ui/lib/build-page.js made different pages");
    } finally {
      await app.stop();
    }
  });
});

describe("the page's script policy", () => {
  it("injected scripts, handlers and text timers do not run; the body reader's blob worker does", async () => {
    const s = await openPage();
    try {
      await s.page.evaluate(() => {
        window.policyViolations = [];
        document.addEventListener("securitypolicyviolation", (e) => window.policyViolations.push(e.violatedDirective));
      });
      await s.page.evaluate(injectForeignCode);
      const got = await s.page.evaluate(async () => {
        const worker = new Worker(URL.createObjectURL(new Blob(["postMessage('worker')"], { type: "text/javascript" })));
        const fromWorker = await new Promise((resolve) => {
          worker.onmessage = (e) => resolve(e.data);
          worker.onerror = () => resolve("blocked");
          setTimeout(() => resolve("no answer"), 3000);
        });
        await new Promise((r) => setTimeout(r, 200));
        return { ran: window.policyRan, fromWorker, violations: window.policyViolations.length };
      });
      assert.deepEqual(got.ran, []);
      assert.equal(got.fromWorker, "worker");
      assert.ok(got.violations >= 4, "violations reported: " + got.violations);
    } finally {
      await s.close();
    }
  });
});

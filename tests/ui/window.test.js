// Smoke test in the real window (WebKitGTK) under Xvfb: the page boots and its first
// workspace save reaches the back end. A screenshot is left in the test's temporary folder.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const { spawn, spawnSync } = require("child_process");
const { findTarmel, waitFor, tempDir } = require("./lib/harness");

const bin = findTarmel();
const xvfb = ["/usr/bin/Xvfb"].find((p) => fs.existsSync(p));
const skip = !bin ? "tarmel is not built (set TARMEL_BIN)" : !xvfb ? "Xvfb is not installed" : false;

function stop(proc) {
  if (!proc || proc.exitCode !== null) return Promise.resolve();
  proc.kill("SIGTERM");
  return new Promise((r) => {
    const t = setTimeout(() => { proc.kill("SIGKILL"); r(); }, 3000);
    proc.once("exit", () => { clearTimeout(t); r(); });
  });
}

it("the window boots the page and saves the workspace", { skip, timeout: 60000 }, async () => {
  const dir = tempDir("tarmel-ui-window-");
  const dataDir = path.join(dir, "data");
  // Xvfb picks a free display itself and writes its number to descriptor 3.
  const x = spawn(xvfb, ["-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let app;
  let stderr = "";
  try {
    const display = await new Promise((resolve, reject) => {
      let out = "";
      const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 10000);
      x.stdio[3].on("data", (d) => {
        out += d;
        if (out.includes("\n")) { clearTimeout(timer); resolve(":" + out.trim()); }
      });
      x.on("exit", (code) => { clearTimeout(timer); reject(new Error("Xvfb exited " + code)); });
    });
    app = spawn(bin, [], {
      env: Object.assign({}, process.env, { DISPLAY: display, TARMEL_DATA_DIR: dataDir, WAYLAND_DISPLAY: "", GDK_BACKEND: "x11", WEBKIT_DISABLE_COMPOSITING_MODE: "1" }),
      stdio: ["ignore", "pipe", "pipe"],
    });
    app.stderr.on("data", (d) => { stderr += d; });
    const wsFile = path.join(dataDir, "workspace.json");
    const ws = await waitFor(() => {
      if (app.exitCode !== null) throw new Error("tarmel exited " + app.exitCode + ": " + stderr);
      try {
        const w = JSON.parse(fs.readFileSync(wsFile, "utf8"));
        return Array.isArray(w.open_tabs) && w.open_tabs.length ? w : null;
      } catch (e) {
        return null;
      }
    }, 30000, "the page's first workspace save");
    assert.ok(ws.open_tabs[0].request.id);
    await new Promise((r) => setTimeout(r, 800));
    const shot = path.join(dir, "window.png");
    // ImageMagick's `import` grabs the screen; without it the test only reports that.
    const grab = spawnSync("/usr/bin/import", ["-window", "root", shot], { env: Object.assign({}, process.env, { DISPLAY: display }), timeout: 15000 });
    console.log(grab.status === 0 ? "window screenshot: " + shot : "no screenshot (ImageMagick's import is missing or failed)");
  } finally {
    await stop(app);
    await stop(x);
  }
});

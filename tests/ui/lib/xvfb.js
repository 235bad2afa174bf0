// An Xvfb server on a display it picks itself (written to descriptor 3), and tarmel's window
// on it, for the tests that run the real window.
"use strict";
const { spawn, spawnSync } = require("child_process");
const { findTarmel } = require("./harness");

async function startXvfb() {
  const x = spawn("/usr/bin/Xvfb", ["-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 10000);
    x.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) { clearTimeout(timer); resolve(":" + out.trim()); }
    });
    x.on("exit", (code) => { clearTimeout(timer); reject(new Error("Xvfb exited " + code)); });
  });
  return { proc: x, display };
}

// Ends a child process (SIGTERM, then SIGKILL after 3 s).
function stopProcess(proc) {
  if (!proc || proc.exitCode !== null) return Promise.resolve();
  proc.kill("SIGTERM");
  return new Promise((r) => {
    const t = setTimeout(() => { proc.kill("SIGKILL"); r(); }, 3000);
    proc.once("exit", () => { clearTimeout(t); r(); });
  });
}

// Runs tarmel's window on a fresh Xvfb display over `dataDir`; `fn(win)` gets the display's
// environment, what the program wrote so far, a check that the app still runs, and a
// screenshot taker.
async function withWindow(dataDir, fn, extraEnv = {}) {
  // Xvfb picks a free display itself and writes its number to descriptor 3.
  let x;
  let app;
  let stdout = "";
  let stderr = "";
  try {
    const server = await startXvfb();
    x = server.proc;
    const display = server.display;
    const env = Object.assign({}, process.env, { DISPLAY: display, TARMEL_DATA_DIR: dataDir, WAYLAND_DISPLAY: "", GDK_BACKEND: "x11", WEBKIT_DISABLE_COMPOSITING_MODE: "1" }, extraEnv);
    app = spawn(findTarmel(), [], { env, stdio: ["ignore", "pipe", "pipe"] });
    app.stdout.on("data", (d) => { stdout += d; });
    app.stderr.on("data", (d) => { stderr += d; });
    const exited = new Promise((r) => app.once("exit", (code, signal) => r({ code, signal })));
    await fn({
      env,
      pid: app.pid,
      stdout: () => stdout,
      stderr: () => stderr,
      kill: (signal) => app.kill(signal),
      exited,
      alive() {
        if (app.exitCode !== null) throw new Error("tarmel exited " + app.exitCode + ": " + stderr);
      },
      screenshot(file) {
        // ImageMagick's `import` grabs the screen; without it the test only reports that.
        const grab = spawnSync("/usr/bin/import", ["-window", "root", file], { env, timeout: 15000 });
        console.log(grab.status === 0 ? "window screenshot: " + file : "no screenshot (ImageMagick's import is missing or failed)");
      },
    });
  } finally {
    await stopProcess(app);
    await stopProcess(x);
  }
}

// The page helpers every check script starts with: `say`, `sleep`, `until` (an event seen by
// polling, with no limit of its own: the test's wait is the limit), `ready`, `byId`, whether
// this load is a `reloaded` one, and the page's own fetch (`pageFetch`) for a script that
// wraps it.
const PRELUDE = `
  const say = (o) => console.log("tarmel-check " + JSON.stringify(o));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn) => { while (!fn()) await sleep(20); };
  const ready = () => typeof tarmelDebug !== "undefined" && tarmelDebug.tabs.isWorkspaceReady();
  const errors = [];
  window.addEventListener("error", (e) => errors.push(String(e.message)));
  const byId = (id) => document.getElementById(id);
  const nav = performance.getEntriesByType("navigation")[0];
  const reloaded = nav ? nav.type === "reload" : performance.navigation.type === 1;
  const pageFetch = window.fetch.bind(window);
`;

module.exports = { startXvfb, stopProcess, withWindow, PRELUDE };

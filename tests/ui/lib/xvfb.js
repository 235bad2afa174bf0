// An Xvfb server on a display it picks itself (written to descriptor 3), for the tests that
// run the real window.
"use strict";
const { spawn } = require("child_process");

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

module.exports = { startXvfb, stopProcess };

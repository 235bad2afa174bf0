// The window's native services under Xvfb: the clipboard through GTK (checked from outside
// with xclip), a real GTK file dialog answered with xdotool, and the message box of a start on
// a data folder that another program holds.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const { spawn, spawnSync } = require("child_process");
const { startXvfb, stopProcess } = require("./lib/xvfb");
const { findTarmel, startTarmel, waitFor, tempDir } = require("./lib/harness");

const bin = findTarmel();
const tools = ["/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xclip"];
const missing = tools.find((t) => !fs.existsSync(t));
const skip = !bin ? "tarmel is not built (set TARMEL_BIN)" : missing ? missing + " is not installed" : false;

// Xvfb on a free display, tarmel's window on it, and the back end's address.
async function withWindow(fn) {
  const dir = tempDir("tarmel-ui-native-");
  let x;
  let app;
  let stderr = "";
  try {
    const server = await startXvfb();
    x = server.proc;
    const display = server.display;
    const env = Object.assign({}, process.env, {
      DISPLAY: display, TARMEL_DATA_DIR: path.join(dir, "data"), TARMEL_PRINT_ADDRESS: "1", WAYLAND_DISPLAY: "",
      GDK_BACKEND: "x11", GTK_USE_PORTAL: "0", WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      XDG_DATA_HOME: path.join(dir, "xdg-data"), XDG_CACHE_HOME: path.join(dir, "xdg-cache"),
    });
    delete env.TARMEL_TEST_DIALOGS;
    app = spawn(bin, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    app.stderr.on("data", (d) => { stderr += d; });
    const url = await new Promise((resolve, reject) => {
      let out = "";
      const timer = setTimeout(() => reject(new Error("no address printed: " + stderr)), 20000);
      app.stdout.on("data", (d) => {
        out += d;
        const m = /http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f-]+/.exec(out);
        if (m) { clearTimeout(timer); resolve(new URL(m[0])); }
      });
      app.on("exit", (code) => { clearTimeout(timer); reject(new Error("tarmel exited " + code + ": " + stderr)); });
    });
    const rpc = async (p, body) => {
      const res = await fetch(url.origin + p, {
        method: body === undefined ? "GET" : "POST",
        headers: { "X-Quellon-Token": url.searchParams.get("t"), "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return res.json();
    };
    const run = (cmd, args, opts = {}) => spawnSync(cmd, args, Object.assign({ env, encoding: "utf8", timeout: 10000 }, opts));
    await fn({ env, dir, rpc, run, alive() { if (app.exitCode !== null) throw new Error("tarmel exited: " + stderr); } });
  } finally {
    await stopProcess(app);
    await stopProcess(x);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function visibleWindows(win) {
  const found = win.run("/usr/bin/xdotool", ["search", "--onlyvisible", "--name", ""]);
  return new Set((found.stdout || "").trim().split("\n").filter(Boolean));
}

// Starts a call that opens a dialog, waits for the dialog's window (the visible window that
// was not there before; it has the application's name as its title), types `keys` into it
// and gives the call's answer.
async function throughDialog(win, call, keys) {
  const before = visibleWindows(win);
  const answer = call();
  answer.catch(() => {});
  const id = await waitFor(() => {
    win.alive();
    // GTK also maps a 1x1 helper window: the dialog is the new window of real size.
    return [...visibleWindows(win)].filter((w) => !before.has(w)).find((w) => {
      const g = win.run("/usr/bin/xdotool", ["getwindowgeometry", "--shell", w]).stdout || "";
      return Number((/WIDTH=(\d+)/.exec(g) || [])[1]) > 100;
    });
  }, 20000, "the file dialog");
  // No window manager runs: focus is given directly, and keys go to the focused window. A
  // dialog that has just been mapped may not take keys yet: the keys are sent again (they
  // replace what an earlier try typed) until the call answers.
  let settled = false;
  answer.then(() => { settled = true; }, () => { settled = true; });
  for (let attempt = 0; attempt < 6 && !settled; attempt++) {
    win.alive();
    win.run("/usr/bin/xdotool", ["windowfocus", "--sync", id]);
    for (const k of keys) {
      if (k.type !== undefined) win.run("/usr/bin/xdotool", ["type", "--delay", "30", k.type]);
      else win.run("/usr/bin/xdotool", ["key", "--delay", "80", k.key]);
    }
    await Promise.race([answer.catch(() => {}), new Promise((r) => setTimeout(r, 4000))]);
  }
  return answer;
}

it("clipboard and file dialogs in the real window", { skip, timeout: 120000 }, async () => {
  await withWindow(async (win) => {
    // Our text reaches other programs, theirs reaches us.
    assert.deepEqual(await win.rpc("/rpc/clipboard/write", { text: "héllo from tarmel" }), { ok: true });
    const seen = await waitFor(() => {
      const r = win.run("/usr/bin/xclip", ["-o", "-selection", "clipboard"]);
      return r.status === 0 && r.stdout;
    }, 10000, "the clipboard text in xclip");
    assert.equal(seen, "héllo from tarmel");
    const owner = spawn("/usr/bin/xclip", ["-i", "-selection", "clipboard"], { env: win.env, stdio: ["pipe", "ignore", "ignore"] });
    owner.stdin.end("from outside ✓");
    try {
      const read = await waitFor(async () => {
        const r = await win.rpc("/rpc/clipboard/read");
        return r.text === "from outside ✓" && r;
      }, 10000, "the outside text through /rpc/clipboard/read");
      assert.deepEqual(read, { text: "from outside ✓" });
    } finally {
      owner.kill();
    }

    // A save dialog: the suggested name is replaced by a full path typed into it.
    const boot = await win.rpc("/rpc/bootstrap");
    const target = path.join(win.dir, "exported.postman_collection.json");
    const saved = await throughDialog(win,
      () => win.rpc("/rpc/export/collection", { collection_id: boot.collections[0].id, format: "postman", save_to_file: true }),
      [{ key: "ctrl+a" }, { type: target }, { key: "Return" }]);
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.saved_path, target);
    assert.equal(JSON.parse(fs.readFileSync(target, "utf8")).info.name, boot.collections[0].name);

    // An open dialog: the location typed in, or closed without a choice.
    const picked = await throughDialog(win, () => win.rpc("/rpc/pick-file", {}),
      [{ key: "ctrl+l" }, { type: target }, { key: "Return" }]);
    assert.deepEqual(picked, { path: target });
    const dismissed = await throughDialog(win, () => win.rpc("/rpc/import/collection", { pick_file: true }), [{ key: "Escape" }]);
    assert.deepEqual(dismissed, { cancelled: true });
  });
});

it("a window start on a data folder in use says so in a message box and ends with status 1", { skip, timeout: 120000 }, async () => {
  const dir = tempDir("tarmel-ui-in-use-");
  const dataDir = path.join(dir, "data");
  let x;
  let holder;
  let app;
  try {
    holder = await startTarmel({ dataDir });
    const server = await startXvfb();
    x = server.proc;
    const env = Object.assign({}, process.env, {
      DISPLAY: server.display, TARMEL_DATA_DIR: dataDir, WAYLAND_DISPLAY: "", GDK_BACKEND: "x11", GTK_USE_PORTAL: "0",
      XDG_DATA_HOME: path.join(dir, "xdg-data"), XDG_CACHE_HOME: path.join(dir, "xdg-cache"),
    });
    app = spawn(bin, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    app.stderr.on("data", (d) => { stderr += d; });
    const exited = new Promise((r) => app.once("exit", (code) => r(code)));
    const run = (cmd, args) => spawnSync(cmd, args, { env, encoding: "utf8", timeout: 10000 });
    const id = await waitFor(() => {
      if (app.exitCode !== null) throw new Error("tarmel exited before its message box: " + stderr);
      const found = (run("/usr/bin/xdotool", ["search", "--onlyvisible", "--name", "^Tarmel$"]).stdout || "").trim().split("\n");
      return found.find((w) => w && Number((/WIDTH=(\d+)/.exec(run("/usr/bin/xdotool", ["getwindowgeometry", "--shell", w]).stdout || "") || [])[1]) > 100);
    }, 30000, "the message box");
    assert.match(stderr, /Tarmel is already running with the data folder .*\/data; only one Tarmel/);
    assert.equal(fs.existsSync(path.join(dir, "xdg-data", "tarmel")), false, "no window data was made");
    // No window manager runs: focus is given directly, and a box just mapped may not take keys
    // yet, so Return is pressed into the focused box until the program has ended.
    await waitFor(() => {
      if (app.exitCode !== null) return true;
      if ((run("/usr/bin/xdotool", ["getwindowfocus"]).stdout || "").trim() !== id) run("/usr/bin/xdotool", ["windowfocus", "--sync", id]);
      else run("/usr/bin/xdotool", ["key", "Return"]);
      return false;
    }, 60000, "the message box to take Return");
    assert.equal(await exited, 1);
    assert.equal((await holder.rpc("/rpc/bootstrap")).status, 200, "the holder still serves");
  } finally {
    await stopProcess(app);
    await stopProcess(x);
    if (holder) await holder.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// What ends with a tab, in the real window (WebKitGTK) under Xvfb, driven by a check script in
// the page: 30 rounds each of Connect then Disconnect in one task, Connect then closing the
// tab, and Connect then an import that takes the only tab leave no session connected at the
// back end and none at the peers; two tabs closed at the first bytes of their large bodies
// (read over the window's WebSocket road) give the back end its memory back, and the next
// large send is kept and read whole.
"use strict";
const { it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { withWindow } = require("./lib/xvfb");
const { exposePageModules, findTarmel, rssMib, waitFor, tempDir } = require("./lib/harness");
const { SESSION_ENDS, closeTabsAtFirstBytes, watchStreamCalls } = require("./lib/tab-ends");
const { startCountingPeers } = require("./lib/stream-peers");

const skip = !findTarmel() ? "tarmel is not built (set TARMEL_BIN)" : !fs.existsSync("/usr/bin/Xvfb") ? "Xvfb is not installed" : false;
const ROUNDS = 30;
const MiB = 1048576;

// The stream peers, and a server of a 64 MiB body and of gates: "/go/{n}" is answered once
// the test opens gate n.
async function startPeers() {
  const streams = await startCountingPeers();
  const big = Buffer.alloc(64 * MiB, "w");
  const gates = new Map();
  const gate = (n) => {
    if (!gates.has(n)) { let open; gates.set(n, { reached: false, opened: new Promise((r) => { open = r; }), open }); }
    return gates.get(n);
  };
  const files = http.createServer(async (req, res) => {
    if (req.url.startsWith("/go/")) {
      const g = gate(req.url.slice(4));
      g.reached = true;
      await g.opened;
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end("{}");
      return;
    }
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end(big);
  });
  await new Promise((r) => files.listen(0, "127.0.0.1", r));
  const filesAt = `http://127.0.0.1:${files.address().port}`;
  return {
    open: streams.open,
    gate,
    urls: Object.assign({ big: filesAt + "/big", go: filesAt + "/go/" }, streams.urls),
    async close() {
      for (const g of gates.values()) g.open();
      files.closeAllConnections();
      await new Promise((r) => files.close(r));
      await streams.close();
    },
  };
}

// The check script: the stream rounds (each in one task), then the body rounds, each step
// reported on the console as "tarmel-check {…}".
function checkScript(urls) {
  return `(() => {
    const say = (o) => console.log("tarmel-check " + JSON.stringify(o));
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (fn) => { while (!fn()) await pause(20); };
    const urls = ${JSON.stringify(urls)};
    const ends = { ${Object.entries(SESSION_ENDS).map(([k, f]) => `${k}: ${f}`).join(", ")} };
    // An ordinary GET from the active tab; resolves when its answer (or error) is in.
    const send = async (url) => {
      const tab = activeTab();
      tab.request.method = "GET";
      const input = document.getElementById("urlInput");
      input.value = url;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      document.getElementById("btnSend").click();
      await until(() => tab.closed || tab.lastError || (tab.response && !tab.response._bodyLoad && !tab.inFlightId));
      return tab;
    };
    async function run() {
      (${exposePageModules})();
      (${watchStreamCalls})();
      for (const [end, round] of Object.entries(ends)) {
        const starts = window.startsAnswered;
        const ids = [];
        for (let i = 0; i < ${ROUNDS}; i++) {
          const method = i % 2 ? "SSE" : "WS";
          ids.push(round(method, urls[method]));
          await pause(0);
        }
        await until(() => window.startsAnswered === starts + ${ROUNDS});
        say({ end, ids });
      }
      await send(urls.go + "before");
      (${closeTabsAtFirstBytes})();
      for (let n = 1; n <= 2; n++) {
        addNewTab();
        send(urls.big);
        await until(() => window.bodyReaders === n && state.tabs.length === 1);
      }
      await send(urls.go + "closed");
      window.closeAtFirstBytes = false;
      addNewTab();
      const tab = await send(urls.big);
      say({ latePolls: window.latePolls, error: tab.lastError, length: tab.response && tab.response.body_raw.length, readers: window.bodyReaders });
    }
    const wait = setInterval(() => {
      if (typeof tarmelDebug === "undefined" || !tarmelDebug.tabs.isWorkspaceReady()) return;
      clearInterval(wait);
      run().catch((e) => say({ failed: String(e && e.stack || e) }));
    }, 20);
  })();`;
}

it("sessions end with their owners and bodies with their readers, in the window", { skip, timeout: 300000 }, async () => {
  const peers = await startPeers();
  const dir = tempDir("tarmel-ui-window-ends-");
  const check = path.join(dir, "check.js");
  fs.writeFileSync(check, checkScript(peers.urls));
  try {
    await withWindow(path.join(dir, "data"), async (win) => {
      const output = () => win.stdout() + win.stderr();
      const reports = () => [...output().matchAll(/tarmel-check (\{.*\})/g)].map((m) => JSON.parse(m[1]));
      const report = (what, test) => waitFor(() => {
        win.alive();
        const failed = reports().find((r) => r.failed);
        if (failed) throw new Error("the check script failed: " + failed.failed);
        return reports().find(test);
      }, 120000, what);
      const printed = await waitFor(() => /http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f-]+/.exec(win.stdout()), 30000, "the address");
      const address = new URL(printed[0]);
      const poll = async (id) => {
        const res = await fetch(address.origin + "/rpc/stream/poll", {
          method: "POST",
          headers: { "X-Quellon-Token": address.searchParams.get("t"), "Content-Type": "application/json" },
          body: JSON.stringify({ session_id: id, after_seq: 0 }),
        });
        return res.json();
      };

      for (const end of Object.keys(SESSION_ENDS)) {
        const { ids } = await report("the rounds of " + end, (r) => r.end === end);
        assert.equal(ids.length, ROUNDS);
        for (const id of ids) {
          const r = await poll(id);
          assert.ok(!(r.exists && r.connected), `${end}: session ${id} is still connected: ${r.status_label}`);
        }
      }
      await waitFor(() => peers.open.ws === 0 && peers.open.sse === 0, 60000, "no connection left at the peers");

      await waitFor(() => peers.gate("before").reached, 60000, "the page before the large bodies");
      const before = rssMib(win.pid);
      peers.gate("before").open();
      await waitFor(() => peers.gate("closed").reached, 120000, "two tabs closed at their first bytes");
      await waitFor(() => rssMib(win.pid) < before + 48, 20000, "the back end to let both bodies go");
      peers.gate("closed").open();
      const last = await report("the third large send", (r) => "latePolls" in r);
      assert.deepEqual(last, { latePolls: [], error: null, length: 64 * MiB, readers: 3 });
    }, { TARMEL_PRINT_ADDRESS: "1", TARMEL_WEBVIEW_DEBUG: "1", TARMEL_WEBVIEW_SCRIPT: check, TARMEL_MAX_RESPONSE_BYTES: String(160 * MiB) });
  } finally {
    await peers.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

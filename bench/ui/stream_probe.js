// Runs inside the page (a user script in the real window, an init script in Chromium) for
// stream_inspector.js and reports on the console, one "tarmel-probe {json}" line each:
//   {redraw: {kind, ms, paintMs}}   the response pane drawn again with a frame of that kind as
//                                   the active one: two such frames are chosen in turn (so the
//                                   detail is made each time), the median of REDRAWS; `ms` to
//                                   the layout done, `paintMs` to the next frame painted
//   {rows: {kind, ms, freshMs}}     the pane drawn again with ROWS frames of that kind held:
//                                   `ms` as drawn again, `freshMs` with frames not drawn before
//   {flood: {kind, ticks, maxGapMs, frames, from, to}}
//                                   a frame of that kind every FLOOD_EVERY_MS: how often a 4 ms
//                                   timer ran in FLOOD_MS (from, to: Date.now()), its longest
//                                   wait, frames received
//   {scroll: {kind, ms, wholeMs}}   a frame of that kind shown, then its detail scrolled by
//                                   120 px: `ms` to the next frame painted (the median of
//                                   SCROLLS); `wholeMs` scrolled to its end until the whole frame
//                                   is in the detail
//   {typeNow: kind}                 the request name field is focused: the driver types
//   {typed: {kind, at, frames}}     TYPE_TEXT is in the field and painted (`at`: Date.now())
//   {done: true} or {error}
// WS_BASE, PHASES_JSON, KINDS_JSON, ROW_KINDS_JSON, FLOOD_KINDS_JSON and the numbers are
// replaced by the driver before the script is loaded.
(() => {
  "use strict";
  const WS = "WS_BASE";
  const PHASES = PHASES_JSON;
  const KINDS = KINDS_JSON;
  const ROW_KINDS = ROW_KINDS_JSON;
  const FLOOD_KINDS = FLOOD_KINDS_JSON;
  const SCROLL_KINDS = SCROLL_KINDS_JSON;
  const SCROLLS = Number("SCROLLS_N");
  const REDRAWS = Number("REDRAWS_N");
  const ROWS = Number("ROWS_N");
  const FLOOD_MS = Number("FLOOD_MS_N");
  const FLOOD_EVERY_MS = Number("FLOOD_EVERY_N");
  const TYPE_TEXT = "abcdefghijklmnopqrst";
  const say = (obj) => console.log("tarmel-probe " + JSON.stringify(obj));
  const now = () => performance.now();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const nextPaint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

  async function until(fn, what, ms = 300000) {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error("probe: timed out waiting for " + what);
      await sleep(20);
    }
  }

  const d = () => window.tarmelDebug;

  // A new tab with a WebSocket session on WS + path, connected.
  async function open(path) {
    d().tabs.addNewTab();
    const tab = d().state.activeTab();
    tab.request.method = "WS";
    tab.request.url = WS + path;
    d().tabs.renderAll();
    d().streams.toggleRealtimeSession(tab);
    await until(() => tab.streamSession && tab.streamSession.connected && tab.streamSession.frames.length, "the session to open");
    return tab;
  }

  async function close(tab) {
    if (tab.streamSession && tab.streamSession.connected) await d().streams.toggleRealtimeSession(tab);
    d().tabs.closeTab(d().state.state.tabs.indexOf(tab));
    await sleep(300);
  }

  async function redraws() {
    for (const kind of KINDS) {
      const tab = await open("/frames/" + kind + "/2");
      const s = tab.streamSession;
      await until(() => s.frames.length >= 3, kind + " frames");
      const pick = [s.frames[1], s.frames[2]];
      const ms = [];
      const paint = [];
      for (let i = 0; i < REDRAWS; i++) {
        s.selectedSeq = pick[i % 2].seq;
        const t = now();
        d().responsePane.renderResponsePane();
        document.querySelector(".rt-detail").getBoundingClientRect();
        ms.push(now() - t);
        await nextPaint();
        paint.push(now() - t);
      }
      say({ redraw: { kind, ms: median(ms), paintMs: median(paint) } });
      await close(tab);
    }
  }

  async function rows() {
    for (const kind of ROW_KINDS) {
      // The open frame and ROWS - 1 of the kind (the back end keeps the newest 1,000).
      const tab = await open("/frames/" + kind + "/" + (ROWS - 1));
      const s = tab.streamSession;
      await until(() => s.afterSeq >= ROWS, kind + " rows");
      await sleep(500);
      const again = [];
      const fresh = [];
      for (let i = 0; i < 5; i++) {
        let t = now();
        d().responsePane.renderResponsePane();
        document.querySelector(".rt-frames").getBoundingClientRect();
        again.push(now() - t);
        await nextPaint();
        // The same frames as new records, as a page that had not drawn them would hold them.
        s.frames = s.frames.map((f) => Object.assign({}, f));
        s.selectedSeq = null;
        t = now();
        d().responsePane.renderResponsePane();
        document.querySelector(".rt-frames").getBoundingClientRect();
        fresh.push(now() - t);
        await nextPaint();
      }
      say({ rows: { kind, ms: median(again), freshMs: median(fresh) } });
      await close(tab);
    }
  }

  async function scrolls() {
    for (const kind of SCROLL_KINDS) {
      const tab = await open("/frames/" + kind + "/1");
      const s = tab.streamSession;
      await until(() => s.frames.length >= 2, kind + " frame");
      const ms = [];
      const whole = [];
      for (let i = 0; i < SCROLLS; i++) {
        // Drawn afresh: the other frame, then this one.
        s.selectedSeq = s.frames[0].seq;
        d().responsePane.renderResponsePane();
        s.selectedSeq = s.frames[1].seq;
        d().responsePane.renderResponsePane();
        await nextPaint();
        const box = document.querySelector(".rt-detail");
        let t = now();
        box.scrollTop += 120;
        await nextPaint();
        ms.push(now() - t);
        t = now();
        const want = String(s.frames[1].data).length;
        while (box.textContent.length < want) {
          box.scrollTop = box.scrollHeight;
          await nextPaint();
        }
        whole.push(now() - t);
      }
      say({ scroll: { kind, ms: median(ms), wholeMs: median(whole) } });
      await close(tab);
    }
  }

  async function floods() {
    for (const name of FLOOD_KINDS) {
      // "<kind>:hidden": the session's tab is not the one shown (its frames are polled, not drawn).
      const [kind, hidden] = name.split(":");
      const tab = await open("/flood/" + kind + "/" + FLOOD_EVERY_MS);
      const s = tab.streamSession;
      if (hidden) d().tabs.activateTab(0);
      await sleep(1000);
      const seq0 = s.afterSeq;
      const from = Date.now();
      let ticks = 0;
      let maxGap = 0;
      let last = now();
      const end = last + FLOOD_MS;
      await new Promise((resolve) => {
        const tick = () => {
          const t = now();
          maxGap = Math.max(maxGap, t - last);
          last = t;
          ticks++;
          if (t >= end) resolve();
          else setTimeout(tick, 4);
        };
        setTimeout(tick, 4);
      });
      say({ flood: { kind: name, ticks, maxGapMs: Math.round(maxGap), frames: s.afterSeq - seq0, from, to: Date.now() } });
      const field = document.getElementById("reqNameInput");
      field.focus();
      field.value = "";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      const seq1 = s.afterSeq;
      // Each key: how long after the first key's event it was made and handled.
      const keys = [];
      const onKey = (e) => keys.push([e.timeStamp, now()]);
      field.addEventListener("keydown", onKey);
      say({ typeNow: name, at: Date.now() });
      await until(() => field.value === TYPE_TEXT, "the typed text", 600000);
      await nextPaint();
      field.removeEventListener("keydown", onKey);
      const first = keys.length ? keys[0][0] : 0;
      say({ typed: { kind: name, at: Date.now(), frames: s.afterSeq - seq1, keys: keys.map(([ts, t]) => [Math.round(ts - first), Math.round(t - first)]) } });
      await close(tab);
    }
  }

  async function run() {
    await until(() => window.tarmelDebug && window.tarmelDebug.tabs.isWorkspaceReady(), "the page");
    await sleep(1500);
    if (PHASES.includes("redraw")) await redraws();
    if (PHASES.includes("rows")) await rows();
    if (PHASES.includes("scroll")) await scrolls();
    if (PHASES.includes("flood")) await floods();
    say({ done: true });
  }
  run().catch((e) => say({ error: String(e && e.stack ? e.stack : e) }));
})();

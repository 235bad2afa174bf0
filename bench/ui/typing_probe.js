// Runs inside the page (a user script in the real window) for window_typing.js and reports
// typing on the console, one "tarmel-probe {json}" line each:
//   {ready, field, snapshot?}   the field is set up and focused, keys may come; `snapshot` is
//                               the document as drawn then, without scripts (when asked for)
//   {key: {field, ts, down, end, frame}}
//                               one per key: the event's time stamp (when the window system
//                               made it), when the page's first keydown listener ran, when the
//                               input event's listeners had all run, and when the next frame
//                               after the key was painted (performance.now() values)
// F8 moves on to the next field. The fields, in order: FIELDS_JSON; the answer shown comes from
// ANSWER_URL; the body editor holds a JSON text of BODY_KB KB.
// The floor (FLOOR_JSON: a snapshot per field, else null): the page's own load is stopped
// before its script runs and each field's snapshot, parsed, takes the document's place: the
// same markup and style with no script of the page. A snapshot may carry `css` (a style sheet
// added) and `strip` (selectors whose children go, or, with a leading "-", the elements), to
// find what in the document makes a key costly.
(() => {
  "use strict";
  const FIELDS = FIELDS_JSON;
  const FLOOR = FLOOR_JSON;
  const SNAPSHOT = SNAPSHOT_FLAG;
  const TARGET = "ANSWER_URL";
  const BODY_BYTES = Number("BODY_KB") * 1024;
  // The term the "filtered" field holds before its keys (they go on typing the word).
  const FILTER_TERM = "post";
  const say = (obj) => console.log("tarmel-probe " + JSON.stringify(obj));
  const now = () => performance.now();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const byId = (id) => document.getElementById(id);
  const FOCUS = { url: "#urlInput", body: "#reqContent .code-input", search: "#sidebarSearch", filtered: "#sidebarSearch" };

  async function until(fn, what, ms = 60000) {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error("probe: timed out waiting for " + what);
      await sleep(20);
    }
  }

  let fieldIdx = -1;
  let field = null;
  let pending = null;
  let caret = 0;
  const caretOf = {};

  function onKeyDown(e) {
    if (e.key === "F8") {
      e.preventDefault();
      e.stopImmediatePropagation();
      next();
      return;
    }
    if (!field) return;
    const k = { field, ts: e.timeStamp, down: now(), end: 0, frame: 0 };
    pending = k;
    requestAnimationFrame(() => setTimeout(() => {
      k.frame = now();
      say({ key: k });
    }, 0));
  }
  // After the page's own listeners (they are on the field itself, this one on window).
  function onInput() {
    if (pending) pending.end = now();
    pending = null;
  }
  function listen() {
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("input", onInput, false);
  }

  function focusField(name) {
    const el = document.querySelector(FOCUS[name]);
    el.focus();
    const at = caretOf[name] !== undefined ? caretOf[name] : el.value.length;
    el.setSelectionRange(at, at);
    return el;
  }

  // The document as drawn, its fields' values written into the markup, no script.
  function snapshot() {
    const clone = document.documentElement.cloneNode(true);
    for (const s of clone.querySelectorAll("script")) s.remove();
    const live = document.documentElement.querySelectorAll("input, textarea");
    const copies = clone.querySelectorAll("input, textarea");
    live.forEach((el, i) => {
      if (el.tagName === "TEXTAREA") copies[i].textContent = el.value;
      else if (el.type !== "checkbox" && el.type !== "radio") copies[i].setAttribute("value", el.value);
    });
    return "<!DOCTYPE html>\n" + clone.outerHTML;
  }

  // A JSON text of about `bytes` bytes, pretty-printed; the caret goes inside a string near
  // its middle.
  function bodyText(bytes) {
    const items = [];
    let size = 2;
    for (let i = 0; size < bytes; i++) {
      const item = { id: i, name: "user " + i, email: "user" + i + "@example.com", tags: ["t" + (i % 5)] };
      items.push(item);
      size += JSON.stringify(item, null, 2).length + 4;
    }
    return JSON.stringify(items, null, 2);
  }

  const dbg = () => window.tarmelDebug;

  async function showAnswer() {
    await until(() => dbg() && dbg().tabs.isWorkspaceReady() && byId("urlInput"), "the page");
    const url = byId("urlInput");
    const original = url.value;
    const q = original.indexOf("?");
    url.value = TARGET + (q >= 0 ? original.slice(q) : "");
    url.dispatchEvent(new Event("input", { bubbles: true }));
    dbg().composer.sendCurrentRequest();
    await until(() => document.querySelector("#respContent .jt-row") && !document.querySelector("[data-building], [data-loading]"), "the answer");
    // The URL as it was (with its variables), the answer still shown.
    url.value = original;
    url.dispatchEvent(new Event("input", { bubbles: true }));
    url.blur();
  }

  async function setUp(name) {
    const tab = dbg().state.activeTab();
    if (name === "url") {
      document.querySelector('#reqSubTabs .u-tab[data-tab="params"]').click();
    } else if (name === "body") {
      tab.request.body = Object.assign({}, tab.request.body, { body_type: "json", raw: bodyText(BODY_BYTES) });
      tab.reqSubTab = "body";
      dbg().composer.renderRequestPane();
      const text = tab.request.body.raw;
      caretOf.body = text.indexOf('"user ', Math.floor(text.length / 2)) + 3;
    } else if (name === "filtered") {
      const search = byId("sidebarSearch");
      search.value = FILTER_TERM;
      search.dispatchEvent(new Event("input", { bubbles: true }));
    }
    await sleep(300);
  }

  async function next() {
    field = null;
    fieldIdx += 1;
    if (fieldIdx >= FIELDS.length) {
      say({ done: true });
      return;
    }
    const name = FIELDS[fieldIdx];
    if (FLOOR) {
      const doc = new DOMParser().parseFromString(FLOOR[name].html, "text/html");
      if (FLOOR[name].css) {
        const st = doc.createElement("style");
        st.textContent = FLOOR[name].css;
        doc.head.append(st);
      }
      for (const sel of FLOOR[name].strip || []) {
        for (const e of doc.querySelectorAll(sel.replace(/^-/, ""))) if (sel[0] === "-") e.remove(); else e.replaceChildren();
      }
      document.replaceChild(document.adoptNode(doc.documentElement), document.documentElement);
      caretOf[name] = FLOOR[name].caret;
      await sleep(300);
    } else {
      await setUp(name);
    }
    const el = focusField(name);
    caret = el.selectionStart;
    // Two frames, so the page has drawn what the set-up changed.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const ready = { ready: true, field: name, caret, origin: performance.timeOrigin };
    if (SNAPSHOT && !FLOOR) ready.snapshot = snapshot();
    field = name;
    say(ready);
  }

  listen();
  if (FLOOR) {
    window.stop();
    next().catch((e) => say({ error: String(e) }));
  } else {
    showAnswer().then(next).catch((e) => say({ error: String(e && e.stack || e) }));
  }
})();

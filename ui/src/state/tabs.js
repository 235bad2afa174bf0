// Open tabs (owner of state.tabs and state.activeTabIdx), the chrome bar, full re-render, the
// debounced workspace save and preview, and restoring the saved tabs at start-up.
import { ICONS, isBlankText, writeText, writeClass, uid } from "../shell/shell.js";
import { state, activeTab, setActiveEnvId } from "./state.js";
import { createBlankRequest, normalizeRows } from "./request.js";
import { cloneRequestForBackend } from "./url.js";
import * as rpc from "../shell/rpc.js";
import { hooks } from "../shell/hooks.js";
import { markTab, wireTablist } from "../shell/tablist.js";
import { textPatch, utf8Length } from "./text-patch.js";
/** @typedef {import("./state.js").ApiRequest} ApiRequest */
/** @typedef {import("./state.js").PageTab} PageTab */
/** @typedef {import("./state.js").SavedForm} SavedForm */

let workspaceReady = false;
let workspaceSaveTimer = null;
let previewTimer = null;
let previewSeq = 0;
let drawnPreview = null;
let lastShownTab = null;

// The workspace saves. Each carries this page load's id and a number that grows with every
// save, and the back end drops a save older than one it has applied from this page: a save
// sent as the page goes away may overtake one still in flight. The page knows whether the
// tabs on screen are saved: their text is compared with that of the newest save sent.
//
// A save is kept as its text, or (a patch, see sendPatches) as its tabs with the long bodies
// left empty (`skeleton`) and those bodies apart (`bodies`: by tab, its place and text); the
// text of such a save is made when it is first asked for.
/** @typedef {Map<PageTab, { index: number, raw: string }>} LongBodies */
/** @typedef {{ seq?: number, text: string | null, skeleton?: string, bodies?: LongBodies }} SavedTabs */
const pageId = uid();
let saveSeq = 0;
/** @type {Map<number, SavedTabs & { outlives: boolean, answered: Promise<*>, patch?: boolean }>} */
const savesInFlight = new Map();
/** @type {SavedTabs & { seq: number }} */
let answered = { seq: 0, text: "" }; // the newest save the back end answered as written
let pauseSaving = Promise.resolve(); // saves after a pause go one after another
let pauseSaveQueued = false;

function savedTabOf(tab) {
  return {
    request: cloneRequestForBackend(tab),
    collection_id: tab.collectionId || null,
    dirty: isTabDirty(tab),
    req_sub_tab: tab.reqSubTab || "params",
    resp_sub_tab: tab.respSubTab || "body",
  };
}

// The saved form of the tabs on screen, as JSON text; with `left` (long bodies), those
// bodies left empty.
function workspaceText(left) {
  const last = Math.max(0, state.tabs.length - 1);
  return JSON.stringify({
    open_tabs: state.tabs.map((tab) => {
      const saved = savedTabOf(tab);
      if (left && left.has(tab)) saved.request.body = Object.assign({}, saved.request.body, { raw: "" });
      return saved;
    }),
    active_tab_idx: Math.min(state.activeTabIdx || 0, last),
  });
}

// The text of a save.
function textOf(save) {
  if (save.text == null) {
    const ws = JSON.parse(save.skeleton);
    for (const { index, raw } of save.bodies.values()) ws.open_tabs[index].request.body.raw = raw;
    save.text = JSON.stringify(ws);
  }
  return save.text;
}

// Whether the back end holds `text`, or will from a save already sent: the newest save sent
// carries it and has been answered, or is in flight in a form that outlives the page when
// the page is `leaving` (a save too large to outlive it is as good as a new one).
function savedAs(text, leaving) {
  let newest = null;
  for (const [seq, save] of savesInFlight) if (seq > answered.seq && (!newest || seq > newest.seq)) newest = { seq, save };
  if (!newest) return textOf(answered) === text;
  const save = newest.save;
  return textOf(save) === text && (!leaving || save.outlives || !rpc.fitsKeepalive(text));
}

// Sends `text` now; resolves when it has been answered.
function sendWorkspace(text, keepalive) {
  const seq = ++saveSeq;
  lastSentSize = text.length;
  const bodies = longBodies();
  const skeleton = bodies.size ? workspaceText(bodies) : text;
  const body = text.slice(0, -1) + ',"page_id":' + JSON.stringify(pageId) + ',"seq":' + seq + "}";
  const sent = rpc.call("/rpc/workspace/save", body, { keepalive }).then((result) => {
    savesInFlight.delete(seq);
    if (result.ok && seq > answered.seq) answered = { seq, text, skeleton, bodies };
    // The workspace is saved silently: only a save the back end reports as failed
    // (ok: false, or save_error) is shown; a missing route or no connection is not.
    if (result.kind === "save" || (result.data && result.data.ok === false)) rpc.report(result, "Workspace not saved");
  });
  savesInFlight.set(seq, { text, skeleton, bodies, outlives: keepalive && rpc.fitsKeepalive(body), answered: sent });
  return sent;
}

// Tabs holding a body of megabytes are not sent whole after the first save: writing such
// tabs out takes the page's thread for a good part of a second, and a page going away can
// send them whole neither in a form that outlives it (the browser carries such requests only
// up to 64 KiB) nor in the moment it is given. They go as patches instead: the tabs with their
// long bodies left empty, and each long body as the span that differs from that tab's body in
// a save the back end holds from this page (it keeps such bodies). A patch starts from the
// save last answered, and one more from the newest still in flight, as either may be the one
// applied when they arrive; the back end applies the one whose start it holds and drops the
// other. Tabs no patch could be applied to are sent whole.
const LONG_BODY = 16 * 1024; // as the back end counts: it keeps bodies of this many bytes on
const PATCH_BYTES = 60 * 1024; // all the patches of one leave together

/** @returns {LongBodies} */
function longBodies() {
  const out = new Map();
  state.tabs.forEach((tab, index) => {
    const raw = tab.request && tab.request.body && tab.request.body.raw;
    if (typeof raw === "string" && raw.length >= LONG_BODY) out.set(tab, { index, raw });
  });
  return out;
}

function sameTabs(save, skeleton, bodies) {
  if (!save.bodies || save.skeleton !== skeleton || save.bodies.size !== bodies.size) return false;
  for (const [tab, { index, raw }] of bodies) {
    const was = save.bodies.get(tab);
    if (!was || was.index !== index || was.raw !== raw) return false;
  }
  return true;
}

// Sends the tabs on screen as patches (`leaving`: the page is going away) when they hold a long
// body and a save to start from was sent. Gives null when they must be sent whole, or a promise
// settled once they are saved (by a patch, by a save sent before, or whole after all).
function sendPatches(leaving) {
  const bodies = longBodies();
  if (!bodies.size) return null;
  const skeleton = workspaceText(bodies);
  let newest = null;
  for (const [seq, save] of savesInFlight) if (seq > answered.seq && (!newest || seq > newest.seq)) newest = { seq, save };
  for (const save of savesInFlight.values()) if (save.patch && sameTabs(save, skeleton, bodies)) return save.answered;
  if (newest && !leaving && sameTabs(newest.save, skeleton, bodies)) return newest.save.answered;
  if (!newest && sameTabs(answered, skeleton, bodies)) return Promise.resolve();
  const bases = [];
  if (answered.seq > 0) bases.push({ seq: answered.seq, save: answered });
  if (newest && !newest.save.patch && !sameTabs(newest.save, skeleton, bodies)) bases.push(newest);
  let budget = leaving ? PATCH_BYTES : Infinity;
  const sent = [];
  for (const base of bases) {
    const patches = [];
    for (const [tab, { index, raw }] of bodies) {
      const was = base.save.bodies && base.save.bodies.get(tab);
      if (!was) break;
      patches.push(Object.assign({ tab: index, from: was.index }, textPatch(was.raw, raw)));
    }
    if (patches.length !== bodies.size) continue;
    const seq = saveSeq + 1;
    const body = '{"page_id":' + JSON.stringify(pageId) + ',"seq":' + seq + ',"base_seq":' + base.seq +
      ',"workspace":' + skeleton + ',"bodies":' + JSON.stringify(patches) + "}";
    const size = leaving ? utf8Length(body, 0, body.length) : 0;
    if (size > budget) continue;
    budget -= size;
    saveSeq = seq;
    // A patch the back end cannot apply is not shown: the tabs are sent whole then.
    const answer = rpc.call("/rpc/workspace/patch", body, { keepalive: leaving }).then((result) => {
      savesInFlight.delete(seq);
      if (result.ok && seq > answered.seq) answered = { seq, text: null, skeleton, bodies };
      return result.ok;
    });
    savesInFlight.set(seq, { text: null, skeleton, bodies, outlives: leaving, answered: answer, patch: true });
    sent.push(answer);
  }
  if (!sent.length) return null;
  return Promise.all(sent).then((applied) => {
    if (applied.includes(true)) return undefined;
    const text = workspaceText();
    return savedAs(text, false) ? undefined : sendWorkspace(text, false);
  });
}

// After the pause: one save at a time, each with the tabs as they are when it leaves; none
// when they are saved already.
function saveAfterPause() {
  if (pauseSaveQueued) return;
  pauseSaveQueued = true;
  pauseSaving = pauseSaving.then(() => {
    pauseSaveQueued = false;
    const patched = sendPatches(false);
    if (patched) return patched;
    const text = workspaceText();
    return savedAs(text, false) ? undefined : sendWorkspace(text, false);
  });
}

// A workspace whose text is large (a tab holding a body of megabytes) is written out, sent
// and stored after a longer pause in typing than a small one, not after every short one; it
// is still saved soon after the typing stops, so that a close (which waits for a save under
// way) finds little or nothing left to send. A page that goes away flushes it
// (flushWorkspaceSave) all the same.
const LARGE_WORKSPACE = 1 << 20;
const SAVE_PAUSE_MS = 220;
const LARGE_SAVE_PAUSE_MS = 1000;
let lastSentSize = 0;

/** @returns {void} */
function scheduleWorkspaceSave() {
  if (!workspaceReady) return;
  if (workspaceSaveTimer) clearTimeout(workspaceSaveTimer);
  workspaceSaveTimer = setTimeout(() => {
    workspaceSaveTimer = null;
    saveAfterPause();
  }, lastSentSize > LARGE_WORKSPACE ? LARGE_SAVE_PAUSE_MS : SAVE_PAUSE_MS);
}

/**
 * Sends the tabs as they are now at once, unless they are saved already (whatever save is
 * waiting for its pause, queued or in flight); `keepalive` when the page is going away, so
 * that the save outlives it. Resolves when every save sent has been answered.
 * @param {boolean} keepalive
 * @returns {Promise<void>}
 */
function flushWorkspaceSave(keepalive) {
  if (!workspaceReady) return Promise.resolve();
  if (workspaceSaveTimer) clearTimeout(workspaceSaveTimer);
  workspaceSaveTimer = null;
  const patched = sendPatches(keepalive);
  if (!patched) {
    const text = workspaceText();
    if (!savedAs(text, keepalive)) sendWorkspace(text, keepalive);
  }
  return Promise.all([pauseSaving, patched, ...[...savesInFlight.values()].map((s) => s.answered)]).then(() => {});
}

// Whether any text of the request holds a variable; the body's text is looked through as it
// is, not written out as JSON (it may be megabytes, and this runs after every pause).
function requestHasVariables(req) {
  return rawOf(req).includes("{{") || formText(req, req.body).includes("{{");
}

/** @returns {void} */
function schedulePreview() {
  scheduleWorkspaceSave();
  if (previewTimer) clearTimeout(previewTimer);
  previewTimer = setTimeout(runPreview, 80);
}

async function runPreview() {
  previewTimer = null;
  // Only the latest preview draws: an answer that comes back after a newer edit, or after a
  // tab switch, is dropped.
  const seq = ++previewSeq;
  const tab = activeTab();
  if (!tab) return;
  const line = document.getElementById("envPreviewLine");
  if (!requestHasVariables(tab.request)) {
    line.hidden = true;
    return;
  }
  const result = await rpc.call("/rpc/preview", { request: cloneRequestForBackend(tab) });
  if (seq !== previewSeq) return;
  const ans = result.data;
  const missing = ans && Array.isArray(ans.unresolved_vars) ? ans.unresolved_vars : [];
  const shown = missing.length ? "missing " + missing.join("\n") : ans && ans.resolved_url ? "url " + ans.resolved_url : "";
  // The same line again is left as it is.
  if (shown === drawnPreview && line.hidden === !shown) return;
  drawnPreview = shown;
  // The text goes into the line's inner box, which is laid out on its own (see the style).
  const inner = /** @type {HTMLElement} */ (line.firstElementChild);
  inner.textContent = "";
  const cls = missing.length ? "resolved-line missing" : "resolved-line";
  if (line.className !== cls) line.className = cls;
  if (missing.length) {
    inner.append("Unresolved: ");
    const names = document.createElement("code");
    names.textContent = missing.map((v) => "{{" + v + "}}").join(", ");
    inner.append(names, " ");
    const btn = document.createElement("button");
    btn.id = "btnSetMissingVar";
    btn.className = "link-btn";
    btn.textContent = "Configure";
    btn.addEventListener("click", () => hooks.openEnvModal());
    inner.append(btn);
    line.hidden = false;
  } else if (ans && ans.resolved_url) {
    inner.textContent = "→ " + ans.resolved_url;
    line.hidden = false;
  } else {
    line.hidden = true;
  }
}

/** @returns {void} */
function renderAll() {
  renderChromeBar();
  hooks.renderSidebar();
  hooks.renderUrlSection();
  hooks.renderRequestPane();
  hooks.renderResponsePane();
  schedulePreview();
}

/** @returns {void} */
function closeMenus() {
  document.getElementById("envMenu").classList.remove("open");
  document.getElementById("methodMenu").classList.remove("open");
}

/**
 * @param {string} id
 */
async function selectEnvironment(id) {
  setActiveEnvId(id);
  await rpc.call("/rpc/env/select", { env_id: id });
  closeMenus();
  renderChromeBar();
  schedulePreview();
}

function tabTitle(req) {
  const name = String(req.name || "").trim();
  const title = name || req.url || "Untitled";
  return title.length > 22 ? title.slice(0, 22) + "…" : title;
}

// What the environment menu shows; the menu is rebuilt only when it changes.
let drawnEnvMenu = null;

function envMenuKey() {
  return JSON.stringify([state.activeEnvId, state.environments.map((e) => [e.id, e.name,
    (e.variables || []).filter((v) => v.enabled !== false && !isBlankText(v.key)).length])]);
}

function renderEnvPicker() {
  const env = state.environments.find((e) => e.id === state.activeEnvId);
  writeClass(document.getElementById("envDot"), env ? "env-dot active" : "env-dot");
  writeText(document.getElementById("envLabel"), env ? env.name : "No Environment");
  const menu = document.getElementById("envMenu");
  const key = envMenuKey();
  if (key === drawnEnvMenu && menu.childElementCount) return;
  drawnEnvMenu = key;
  menu.textContent = "";
  const item = (label, selected, onClick, count) => {
    const b = document.createElement("button");
    b.className = selected ? "menu-item selected" : "menu-item";
    b.setAttribute("role", "menuitem");
    const l = document.createElement("span");
    l.textContent = label;
    b.append(l);
    if (count !== undefined) {
      const c = document.createElement("span");
      c.className = "menu-count";
      c.textContent = String(count);
      b.append(c);
    }
    b.addEventListener("click", (ev) => { ev.stopPropagation(); onClick(); });
    menu.append(b);
  };
  item("No Environment", !state.activeEnvId, () => selectEnvironment(null));
  for (const e of state.environments) {
    const n = (e.variables || []).filter((v) => v.enabled !== false && !isBlankText(v.key)).length;
    item(e.name, e.id === state.activeEnvId, () => selectEnvironment(e.id), n);
  }
  const sep = document.createElement("div");
  sep.className = "menu-sep";
  sep.setAttribute("role", "separator");
  menu.append(sep);
  item("Edit Environments...", false, () => { closeMenus(); hooks.openEnvModal(); });
}

// Scrolls the strip (only the strip) so the tab is fully in view.
function revealTab(strip, el) {
  const box = strip.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  // (whole pixels: the strip scrolls by them, and a part of one would leave the edge cut)
  if (r.left < box.left) strip.scrollLeft -= Math.ceil(box.left - r.left);
  else if (r.right > box.right) strip.scrollLeft += Math.ceil(Math.min(r.right - box.right, r.left - box.left));
}

// Once: a vertical wheel scrolls the strip sideways, and a strip that changes size (the
// window, the sidebar) keeps the active tab in view.
let stripWired = false;
function wireTabStrip(strip) {
  if (stripWired) return;
  stripWired = true;
  wireTablist(strip, "Open requests");
  strip.addEventListener("wheel", (e) => {
    if (strip.scrollWidth <= strip.clientWidth || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    e.preventDefault();
    strip.scrollLeft += e.deltaMode === 1 ? e.deltaY * 40 : e.deltaMode === 2 ? e.deltaY * strip.clientWidth : e.deltaY;
  }, { passive: false });
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => {
      const active = strip.children[state.activeTabIdx];
      if (active) revealTab(strip, active);
    }).observe(strip);
  }
}

// The tabs and the active index the strip was last built for: while they stay the same (typing
// in a tab), each tab's method, title and dirty mark are updated in place.
let drawnTabs = [];
let drawnActiveIdx = -1;
/** @type {WeakMap<PageTab, boolean>} the unsaved mark each drawn tab shows */
const drawnMarks = new WeakMap();

function updateTabInPlace(el, tab) {
  const m = el.querySelector(".t-method");
  writeText(m, tab.request.method);
  writeClass(m, "t-method m-" + tab.request.method);
  writeText(el.querySelector(".t-title"), tabTitle(tab.request));
  const dirty = el.querySelector(".t-dirty");
  const unsaved = isTabDirty(tab);
  drawnMarks.set(tab, unsaved);
  if (unsaved && !dirty) {
    const d = document.createElement("span");
    d.className = "t-dirty";
    d.title = "Unsaved changes";
    el.querySelector(".t-title").after(d);
  } else if (!unsaved && dirty) {
    dirty.remove();
  }
}

function renderTabStrip() {
  const strip = document.getElementById("tabsScroll");
  wireTabStrip(strip);
  if (state.activeTabIdx === drawnActiveIdx && state.tabs.length === drawnTabs.length &&
      strip.children.length === drawnTabs.length && state.tabs.every((t, i) => t === drawnTabs[i])) {
    state.tabs.forEach((tab, idx) => updateTabInPlace(/** @type {HTMLElement} */ (strip.children[idx]), tab));
    return;
  }
  drawnTabs = state.tabs.slice();
  drawnActiveIdx = state.activeTabIdx;
  const keptScroll = strip.scrollLeft;
  strip.textContent = "";
  state.tabs.forEach((tab, idx) => {
    const el = document.createElement("div");
    el.className = "req-tab";
    markTab(el, idx === state.activeTabIdx);
    const m = document.createElement("span");
    m.className = "t-method m-" + tab.request.method;
    m.textContent = tab.request.method;
    const t = document.createElement("span");
    t.className = "t-title";
    t.textContent = tabTitle(tab.request);
    el.append(m, t);
    drawnMarks.set(tab, isTabDirty(tab));
    if (drawnMarks.get(tab)) {
      const d = document.createElement("span");
      d.className = "t-dirty";
      d.title = "Unsaved changes";
      el.append(d);
    }
    if (state.tabs.length > 1) {
      const x = document.createElement("span");
      x.className = "t-close";
      x.dataset.idx = String(idx);
      x.innerHTML = ICONS.x;
      x.addEventListener("click", (ev) => { ev.stopPropagation(); closeTab(idx); });
      el.append(x);
    }
    el.addEventListener("click", () => activateTab(idx));
    strip.append(el);
  });
  // Bring a newly active tab into view; typing re-renders the strip without moving it.
  strip.scrollLeft = keptScroll;
  const active = strip.children[state.activeTabIdx];
  if (active && state.tabs[state.activeTabIdx] !== lastShownTab) {
    lastShownTab = state.tabs[state.activeTabIdx];
    revealTab(strip, active);
  }
}

/** @returns {void} */
function renderChromeBar() {
  renderEnvPicker();
  renderTabStrip();
}

// Whether a tab is unsaved is worked out, never set: the page holds one saved form per stored
// request id, shared by every tab of that request, and a tab of a collection is unsaved
// exactly when its request differs from that form (or no form is held: the request is stored
// nowhere). A tab of no collection keeps its own form, as opened. Every change to the stored
// lists is followed here (followCollections), so no path that changes the store can forget a
// tab. Every edit counts up the tab's revision (noteEdit); the answer is kept per revision
// and form, so it is worked out once an edit, and only where it is asked for. The body's text
// is kept apart from the rest of the form and compared as one string (a length that differs
// answers at once): a large body is never written out to be compared.

/**
 * The saved form of each stored request id: `form`, and `core`, the stored request as the
 * lists last gave it without its name and folder (a rename or a move changes only those) and
 * without its body's text (compared with the form's).
 * @type {Map<string, { form: SavedForm, core: string | null }>}
 */
const storedForms = new Map();

// The form's text compares by meaning: members in one order, and a row's empty description
// the same as none (the back end leaves it out, rebuilt rows carry it empty). The body's text
// is left out of the body's copy.
function formText(req, body) {
  return JSON.stringify(req, (key, value) => {
    if (key === "description" && value === "") return undefined;
    if (!value || typeof value !== "object" || Array.isArray(value)) return value;
    const sorted = {};
    for (const k of Object.keys(value).sort()) if (!(value === body && k === "raw")) sorted[k] = value[k];
    return sorted;
  });
}

/**
 * The form of the tab's request now: its revision, the request as JSON text without the
 * body's text, and that text.
 * @param {PageTab} tab
 * @returns {SavedForm}
 */
function requestForm(tab) {
  const req = tab.request;
  return { rev: tab.rev || 0, text: formText(req, req.body), raw: rawOf(req) };
}

function rawOf(req) { return req.body && typeof req.body.raw === "string" ? req.body.raw : ""; }

// The stored lists indexed by request id, made again when the lists are replaced.
let indexedFor = null;
/** @type {Map<string, { colId: string, request: ApiRequest }>} */
let storedIndex = new Map();

function storedById(id) {
  if (indexedFor !== state.collections) {
    indexedFor = state.collections;
    storedIndex = new Map();
    for (const col of state.collections) {
      for (const request of col.requests || []) if (request && request.id) storedIndex.set(request.id, { colId: col.id, request });
    }
  }
  return storedIndex.get(id) || null;
}

// The stored request without what a rename or a move changes, and without its body's text
// (compared as it is, not held a second time).
function coreOf(stored) {
  const body = stored.body;
  return JSON.stringify(stored, function (key, value) {
    return (this === stored && (key === "name" || key === "folder_path")) || (this === body && key === "raw") ? undefined : value;
  });
}

// The form of a stored request as a tab opens it; its body's text is the stored one, not a
// copy.
function openedForm(stored) {
  const req = normalizeRows(JSON.parse(formText(stored, stored.body)));
  return { rev: -1, text: formText(req, req.body), raw: rawOf(stored) };
}

// Whether a tab of the stored request `id` is open.
function isOpen(id) {
  return state.tabs.some((t) => t.collectionId && t.request.id === id);
}

/**
 * The form the tab counts as saved, or null when its request is stored nowhere. A stored
 * request with no form held yet (a tab just opened or restored) counts as saved as it is
 * stored.
 * @param {PageTab} tab
 * @returns {SavedForm | null}
 */
function savedFormOf(tab) {
  if (!tab.collectionId) return tab.saved;
  const id = tab.request.id;
  const held = storedForms.get(id);
  if (held) return held.form;
  const stored = storedById(id);
  if (!stored) return null;
  const form = openedForm(stored.request);
  storedForms.set(id, { form, core: coreOf(stored.request) });
  return form;
}

/**
 * Whether the tab's request differs from its saved form (a tab whose request is saved
 * nowhere always does).
 * @param {PageTab} tab
 * @returns {boolean}
 */
function isTabDirty(tab) {
  const saved = savedFormOf(tab);
  if (!saved) return true;
  const rev = tab.rev || 0;
  const known = tab.unsavedAt;
  if (known && known.rev === rev && known.form === saved) return known.value;
  const value = rawOf(tab.request) !== saved.raw || requestForm(tab).text !== saved.text;
  tab.unsavedAt = { rev, form: saved, value };
  return value;
}

/**
 * An edit of the tab's request: its unsaved mark is worked out again when next asked for.
 * Every handler that changes a tab's request calls it once the change is made.
 * @param {PageTab} tab
 */
function noteEdit(tab) {
  if (tab) tab.rev = (tab.rev || 0) + 1;
}

/**
 * An edit made where nothing else redraws the tab bar (a keystroke in a text, a field of the
 * auth form): notes it, and redraws the tab bar and the URL row only when the tab's unsaved
 * mark is not the one they show, not on every keystroke (each redraw lays out the whole page).
 * With `afterPause` (keys in a body, which may be megabytes long) the mark is worked out once
 * typing pauses rather than on every key; the first edit of a tab shown as saved still shows
 * its mark at once (one comparison, not one a key). Called once the change is made.
 * @param {PageTab} tab
 * @param {boolean} [afterPause]
 */
function showEdit(tab, afterPause) {
  noteEdit(tab);
  if (markTimer) clearTimeout(markTimer);
  markTimer = null;
  if (markPending && markPending !== tab) showMark(markPending);
  const later = afterPause && drawnMarks.get(tab) !== false;
  markPending = later ? tab : null;
  if (later) {
    markTimer = setTimeout(() => {
      markTimer = null;
      markPending = null;
      showMark(tab);
    }, MARK_DELAY_MS);
  } else {
    showMark(tab);
  }
}

const MARK_DELAY_MS = 150;
let markTimer = null;
let markPending = null;

function showMark(tab) {
  if (!tab.closed && drawnMarks.get(tab) !== isTabDirty(tab)) {
    renderChromeBar();
    hooks.renderUrlSection();
  }
}

/**
 * Sets the form the tab counts as saved: `form` (what a save sent, as requestForm gave it
 * then), or null when what the tab holds is saved nowhere. For a tab of a collection the
 * form is that of its stored request, so every tab of the request takes it; call it once the
 * lists the save answered with are taken.
 * @param {PageTab} tab
 * @param {SavedForm | null} form
 */
function setSavedForm(tab, form) {
  if (!tab.collectionId) {
    tab.saved = form;
  } else if (tab.closed && !isOpen(tab.request.id)) {
    // (no tab of it is left to compare with it)
  } else if (!form) {
    storedForms.delete(tab.request.id);
  } else {
    const stored = storedById(tab.request.id);
    storedForms.set(tab.request.id, { form, core: stored ? coreOf(stored.request) : null });
  }
  // The form was taken from the tab at that revision: the tab is saved while it stays there.
  tab.unsavedAt = form ? { rev: form.rev, form, value: false } : null;
}

/**
 * Follows a change of the stored lists (any answer that carries them): a form whose request
 * is stored nowhere now is let go, so its tabs are unsaved; a request renamed or moved takes
 * its new name and folder into its form, and into each tab of it whose name or folder is as
 * saved; a request changed otherwise (an import over it) counts as saved as it is stored now.
 * A tab follows its request into the collection that holds it.
 * @returns {void}
 */
function followCollections() {
  const before = new Map(storedForms);
  for (const [id, held] of before) {
    const stored = storedById(id);
    if (!stored) {
      storedForms.delete(id);
      continue;
    }
    const core = coreOf(stored.request);
    if (core !== held.core || rawOf(stored.request) !== held.form.raw) {
      storedForms.set(id, { form: openedForm(stored.request), core });
      continue;
    }
    const req = JSON.parse(held.form.text);
    const name = stored.request.name;
    const folder = Array.isArray(stored.request.folder_path) ? stored.request.folder_path : [];
    if (req.name === name && JSON.stringify(req.folder_path || []) === JSON.stringify(folder)) continue;
    const was = { name: req.name, folder: JSON.stringify(req.folder_path || []) };
    const follow = (r, all) => {
      if (all || r.name === was.name) r.name = name;
      if (all || JSON.stringify(r.folder_path || []) === was.folder) r.folder_path = folder.slice();
    };
    for (const tab of state.tabs) {
      if (!tab.collectionId || tab.request.id !== id) continue;
      follow(tab.request, false);
      noteEdit(tab);
    }
    follow(req, true);
    storedForms.set(id, { form: { rev: -1, text: formText(req, null), raw: held.form.raw }, core });
  }
  for (const tab of state.tabs) {
    const stored = tab.collectionId ? storedById(tab.request.id) : null;
    if (stored) tab.collectionId = stored.colId;
  }
}

/**
 * A tab for `request`; one of no collection counts as saved as it stands unless `asSaved` is
 * false, one of a collection as its request is stored (savedFormOf).
 * @param {ApiRequest} request
 * @param {string | null} collectionId
 * @param {string} reqSubTab
 * @param {boolean} [asSaved]
 * @returns {PageTab}
 */
function makeTab(request, collectionId, reqSubTab, asSaved = true) {
  /** @type {PageTab} */
  const tab = {
    request,
    collectionId: collectionId || null,
    saved: null,
    rev: 0,
    unsavedAt: null,
    reqSubTab: reqSubTab || "params",
    respSubTab: "body",
    inFlightId: null,
    response: null,
    lastError: null,
    respFilter: "",
  };
  if (!collectionId && asSaved) tab.saved = requestForm(tab);
  return tab;
}

/**
 * Opens a blank tab and focuses its URL field; `fill`, when given, sets up the new request
 * first (the focused field is not redrawn afterwards, so it must show the address now).
 * @param {(request: ApiRequest) => void} [fill]
 */
function addNewTab(fill) {
  const request = createBlankRequest();
  const tab = makeTab(request, null, "params");
  // What `fill` puts in is the user's, not saved anywhere.
  if (typeof fill === "function") {
    fill(request);
    noteEdit(tab);
  }
  state.tabs.push(tab);
  state.activeTabIdx = state.tabs.length - 1;
  renderAll();
  document.getElementById("urlInput").focus();
}

/**
 * @param {ApiRequest} request
 * @param {string | null} collectionId
 */
function openRequestInTab(request, collectionId) {
  normalizeRows(request);
  if (collectionId) {
    const idx = state.tabs.findIndex((t) => t.request.id === request.id && t.collectionId === collectionId);
    if (idx >= 0) {
      state.activeTabIdx = idx;
      renderAll();
      return;
    }
  }
  const bodyType = request.body && request.body.body_type;
  const tab = makeTab(request, collectionId, bodyType && bodyType !== "none" ? "body" : "params");
  const cur = activeTab();
  if (cur && !isTabDirty(cur) && !cur.request.url && !cur.collectionId) {
    state.tabs[state.activeTabIdx] = tab;
    retireTab(cur);
  } else {
    state.tabs.push(tab);
    state.activeTabIdx = state.tabs.length - 1;
  }
  renderAll();
}

/**
 * @param {ApiRequest} request
 * @param {string | null} collectionId
 */
function openRequestInNewTab(request, collectionId) {
  normalizeRows(request);
  const bodyType = request.body && request.body.body_type;
  state.tabs.push(makeTab(request, collectionId, bodyType && bodyType !== "none" ? "body" : "params"));
  state.activeTabIdx = state.tabs.length - 1;
  renderAll();
}

/**
 * An imported collection's first request: it replaces the only tab when that tab is
 * neither changed nor showing a response, otherwise it opens in a new tab.
 * @param {ApiRequest} request
 * @param {string | null} collectionId
 */
function openImportedRequest(request, collectionId) {
  normalizeRows(request);
  const tab = makeTab(request, collectionId, "params");
  const only = state.tabs.length === 1 ? state.tabs[0] : null;
  if (only && !isTabDirty(only) && !only.response) {
    state.tabs[0] = tab;
    state.activeTabIdx = 0;
    retireTab(only);
  } else {
    state.tabs.push(tab);
    state.activeTabIdx = state.tabs.length - 1;
  }
  renderAll();
}

/**
 * @param {number} idx
 */
function activateTab(idx) {
  state.activeTabIdx = idx;
  renderAll();
}

/**
 * @param {number} idx
 */
function closeTab(idx) {
  if (state.tabs.length <= 1) return;
  if (idx < 0 || idx >= state.tabs.length) return;
  const closing = state.tabs[idx];
  state.tabs.splice(idx, 1);
  retireTab(closing);
  if (state.activeTabIdx >= state.tabs.length) state.activeTabIdx = state.tabs.length - 1;
  renderAll();
}

/**
 * A tab closed or replaced: nothing it started may keep running without a control left to
 * stop it (its stream is stopped, its send cancelled), and it lets go of what it holds.
 * @param {PageTab} tab
 */
function retireTab(tab) {
  hooks.stopLiveSession(tab);
  if (tab.inFlightId) {
    rpc.call("/rpc/cancel", { call_id: tab.inFlightId });
    tab.inFlightId = null;
  }
  releaseTab(tab);
}

/**
 * A closed tab lets go of its answers, its baseline, its comparison, its stream's frames, its
 * views' state and the saved form of its request when no other tab of it is open, so that
 * whatever still refers to the tab for a while (a send or a body load still answering, a
 * dialog's button) holds nothing large. A body still coming in sees that the tab no longer
 * shows it and stops.
 * @param {PageTab} tab
 */
function releaseTab(tab) {
  tab.response = null;
  tab.pinnedResponse = null;
  tab.compareResult = null;
  tab.streamSession = null;
  tab.lastExtractedVars = [];
  tab.closed = true;
  // The saved form of its request is held while a tab of it is open.
  if (tab.collectionId && !isOpen(tab.request.id)) storedForms.delete(tab.request.id);
  for (const view of ["graphCollapsedSet", "_treeExpanded", "_treeRespRef"]) delete tab[view];
}

/**
 * Builds the tabs from the bootstrap answer (saved tabs, else the first stored request, else
 * a blank tab); from then on the workspace is saved.
 * @param {Object<string, *>} boot
 */
function restoreTabs(boot) {
  restoreSavedTabs(boot);
  workspaceReady = true;
}

function restoreSavedTabs(boot) {
  const saved = Array.isArray(boot.open_tabs) ? boot.open_tabs : [];
  if (saved.length) {
    state.tabs = saved.map((t) => {
      const tab = makeTab(normalizeRows(JSON.parse(JSON.stringify(t.request))), t.collection_id || null, t.req_sub_tab || "params", !t.dirty);
      tab.respSubTab = t.resp_sub_tab || "body";
      return tab;
    });
    const idx = Number.isInteger(boot.active_tab_idx) && boot.active_tab_idx > 0 ? boot.active_tab_idx : 0;
    state.activeTabIdx = Math.min(idx, state.tabs.length - 1);
    return;
  }
  const first = state.collections[0];
  if (first && Array.isArray(first.requests) && first.requests.length) {
    state.tabs = [makeTab(normalizeRows(JSON.parse(JSON.stringify(first.requests[0]))), first.id, "params")];
  } else {
    state.tabs = [makeTab(createBlankRequest(), null, "params")];
  }
  state.activeTabIdx = 0;
}

/** @returns {boolean} */
function isWorkspaceReady() { return workspaceReady; }

/**
 * Whether the back end has answered a save of the tabs as they are on screen, with no newer
 * save in flight.
 * @returns {boolean}
 */
function isWorkspaceSaved() { return workspaceReady && savesInFlight.size === 0 && textOf(answered) === workspaceText(); }

export { makeTab, requestForm, savedFormOf, isTabDirty, noteEdit, showEdit, setSavedForm, followCollections, closeMenus, scheduleWorkspaceSave, flushWorkspaceSave, schedulePreview, renderAll, renderChromeBar, selectEnvironment, addNewTab, openRequestInTab, openRequestInNewTab, openImportedRequest, activateTab, closeTab, restoreTabs, isWorkspaceReady, isWorkspaceSaved };

// The stream inspector: the frame list and the detail of a tab's WebSocket or Server-Sent
// Events session, and the assembled text of an event stream. What a redraw costs follows what
// it draws, not what the frames hold: the detail draws a bounded start of a frame, a part at
// a time as it is scrolled to, a row reads a small start of its frame, and the
// redraws that new frames bring change the drawn inspector in place, no more often than the
// page can spare.
import { el, escapeHtml, writeText, writeClass } from "../shell/shell.js";
import { activeTab } from "../state/state.js";
import { highlightEnvVarsInEscaped } from "../editor/editor.js";
import { hooks } from "../shell/hooks.js";
import { mountVirtualCodeViewer } from "../response/views/code-viewer.js";
import { copyTextWithToast } from "../tools/clipboard.js";
import { visibleText, prettyJson } from "./frame-text.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */
/** @typedef {import("../state/state.js").ResponseData} ResponseData */

const ROW_DATA_CHARS = 120;
const MAX_ROWS = 1000;
// The detail shows the first DETAIL_CHARS characters of a frame as drawn (the whole is there
// on demand, in the virtualised viewer, and copies whole); a row's one-line summary looks at
// the first ROW_SCAN_CHARS.
const DETAIL_CHARS = 65536;
const ROW_SCAN_CHARS = 8 * ROW_DATA_CHARS;
// The detail's text is put in the page in parts of PART_CHARS characters, as it is scrolled to.
const PART_CHARS = 4096;
// After a stream redraw that took t ms (its layout and paint included), the next one waits
// for REDRAW_SPACING × t more: a flood of frames leaves the page at least two thirds of its time.
const REDRAW_SPACING = 2;

/**
 * What the inspector last drew for a session, so a redraw changes only what changed:
 * the bar's parts, the list and its rows by frame, the detail's elements and the active frame
 * they show; `part` and `assembled` keep the last detail made, for the redraws that show it again.
 * @typedef {{ frames: Object[] | null, offered: boolean, wholeSeq: *,
 *   dot: HTMLElement | null, status: HTMLElement | null, count: HTMLElement | null,
 *   split: HTMLElement | null, list: HTMLElement | null, note: HTMLElement | null,
 *   rows: Map<Object, HTMLElement>, newest: Object | null, active: Object | null,
 *   detail: HTMLElement[], part: { frame: Object, els: HTMLElement[] } | null,
 *   assembled: { text: string, els: HTMLElement[], used: number } | null }} InspectorView
 */
/** @type {WeakMap<Object, InspectorView>} */
const views = new WeakMap();

function viewOf(s) {
  let view = views.get(s);
  if (!view) {
    view = { frames: null, offered: false, wholeSeq: null, dot: null, status: null, count: null, split: null,
      list: null, note: null, rows: new Map(), newest: null, active: null, detail: [], part: null, assembled: null };
    views.set(s, view);
  }
  return view;
}

// The start of the data on one line: runs of white space made one blank, control characters
// as escapes, cut to ROW_DATA_CHARS. Only the start of the data is read.
function oneLine(text) {
  return visibleText(String(text == null ? "" : text).slice(0, ROW_SCAN_CHARS).replace(/\s+/g, " "), ROW_DATA_CHARS).text;
}

const count = (n) => n.toLocaleString("en-US");

function detailButton(label, onClick) {
  const b = el("button", "ctrl-btn subtle", label);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

// The line under a detail that shows part of a text: what is shown, and the way to the whole.
function detailMore(note, buttons) {
  const more = el("div", "rt-detail-more");
  more.append(el("span", "rt-detail-note", note), ...buttons);
  return more;
}

/**
 * The whole of a long text in the virtualised code viewer: only the lines in view are drawn.
 * The viewer's line index is kept on the session while the text stays the same, and the
 * scroll position while the same thing (`key`: a frame's seq, or "assembled") is shown, so
 * the redraws that new frames bring neither index the text again nor lose the place.
 * @param {Object<string, *>} s  the stream session
 * @param {*} key
 * @param {string} text
 */
function wholeTextBox(s, key, text) {
  if (!s.wholeText || s.wholeText.key !== key) s.wholeScroll = 0;
  if (!s.wholeText || s.wholeText.key !== key || s.wholeText.resp.body_raw !== text) {
    s.wholeText = { key, resp: /** @type {ResponseData} */ (/** @type {unknown} */ ({ body_raw: text })) };
  }
  const resp = s.wholeText.resp;
  const box = el("div", "rt-detail rt-detail-whole");
  const viewport = el("div", "json-scroll-viewport selectable");
  box.append(viewport);
  viewport.addEventListener("scroll", () => { s.wholeScroll = viewport.scrollTop; }, { passive: true });
  // The viewer measures its box: it is mounted once the box is in the page.
  requestAnimationFrame(() => {
    if (!viewport.isConnected) return;
    mountVirtualCodeViewer(viewport, resp, "raw", null, null);
    if (s.wholeScroll) viewport.scrollTop = s.wholeScroll;
  });
  return box;
}

// A cut of a part is moved back before a character that joins the one before it (a combining
// mark, a joiner, a variation selector, an emoji modifier, the second half of a surrogate
// pair), looking back at most this far; a run of joined characters longer than that is cut
// anyway, so that no drawn cluster is longer than a part.
const CUT_LOOKBACK = 64;
const JOINS_BEFORE = /[\p{M}\u200c\u200d\ufe00-\ufe0f\u{1f3fb}-\u{1f3ff}\u{e0020}-\u{e007f}]/u;

function joinsBefore(text, i) {
  const c = text.charCodeAt(i);
  if (c >= 0xdc00 && c <= 0xdfff) return true;
  if (c < 0x300) return false;
  return JOINS_BEFORE.test(String.fromCodePoint(text.codePointAt(i)));
}

// Where to cut `text` at or before `to` (and after `from`): before a character that begins a
// cluster, when one is near.
function clusterCut(text, from, to) {
  for (let i = to; i > from && i >= to - CUT_LOOKBACK; i--) if (!joinsBefore(text, i)) return i;
  const c = text.charCodeAt(to - 1);
  return to - 1 > from && c >= 0xd800 && c <= 0xdbff ? to - 1 : to;
}

/**
 * Text made of pieces of a token class (drawn as markup spans) or of plain text ("" class),
 * cut into parts of at most PART_CHARS characters: `put(cls, piece)` adds a piece, `end()`
 * closes the last part, `parts` holds them. A part ends after a line break once it is half
 * full, so that parts are whole lines where the lines are shorter than that; a longer line is
 * cut before a character that begins a cluster (see clusterCut).
 */
function partWriter() {
  /** @type {{ markup?: string, text?: string }[]} */
  const parts = [];
  let markup = "";
  let text = "";
  let marked = false;
  let size = 0;
  const end = () => {
    if (!size) return;
    // Plain text goes in as a text node: the HTML parser would make a carriage return a line feed.
    parts.push(marked ? { markup } : { text });
    markup = text = "";
    marked = false;
    size = 0;
  };
  const add = (cls, piece) => {
    if (cls && !marked) {
      markup = escapeHtml(text);
      marked = true;
    }
    if (marked) {
      // Only strings hold characters that markup would read; the other pieces of a JSON
      // text are white space, punctuation, numbers and literals.
      const html = cls === "j-str" || cls === "j-key-code" ? highlightEnvVarsInEscaped(escapeHtml(piece)) : cls ? piece : escapeHtml(piece);
      markup += cls ? '<span class="' + cls + '">' + html + "</span>" : html;
    } else {
      text += piece;
    }
    size += piece.length;
  };
  const half = PART_CHARS >> 1;
  const put = (cls, piece) => {
    let from = 0;
    while (from < piece.length) {
      const room = PART_CHARS - size;
      // The first line break that leaves the part at least half full, if it fits.
      const nl = piece.indexOf("\n", from + Math.max(0, half - size - 1));
      if (nl >= 0 && nl + 1 - from <= room) {
        add(cls, piece.slice(from, nl + 1));
        end();
        from = nl + 1;
      } else if (piece.length - from <= room) {
        add(cls, from ? piece.slice(from) : piece);
        if (size >= PART_CHARS) end();
        return;
      } else {
        const to = clusterCut(piece, from, from + room);
        add(cls, piece.slice(from, to));
        end();
        from = to;
      }
    }
  };
  return { put, end, parts };
}

// What laying out the detail's parts may take in one task before it gives the page its turn.
const GROW_BUDGET_MS = 4;

/**
 * Shows `parts` in the scrolling `box` as it is read: the first at once, the next ones as the
 * box is scrolled to within three of its heights of their place. Each part is a block of its
 * own, so that laying out one does not lay out those before it again (a cluster or a line
 * that ran on through every part would be laid out whole at each), and the parts are added
 * a few milliseconds of layout at a time, the page having its turn between.
 * @param {HTMLElement} box
 * @param {{ markup?: string, text?: string }[]} parts
 */
function showAsRead(box, parts) {
  let next = 0;
  let growing = false;
  const more = () => {
    const part = parts[next++];
    const block = document.createElement("div");
    if (part.markup !== undefined) block.innerHTML = part.markup;
    else block.textContent = part.text;
    box.append(block);
  };
  const wanted = () => next < parts.length && box.isConnected && box.scrollTop + 4 * box.clientHeight >= box.scrollHeight;
  const grow = () => {
    growing = false;
    const start = performance.now();
    while (wanted()) {
      more();
      if (performance.now() - start >= GROW_BUDGET_MS) {
        growing = true;
        setTimeout(grow, 0);
        return;
      }
    }
  };
  if (parts.length) more();
  if (next === parts.length) return;
  box.addEventListener("scroll", () => {
    if (!growing) grow();
  }, { passive: true });
}

/**
 * The start of a frame's data as the detail draws it, in `box`: a JSON text re-indented and
 * coloured (only a frame short enough to show whole is read as JSON), other text with its
 * control characters as escapes; at most DETAIL_CHARS characters. Gives what is left out, as
 * the note under the detail says it, or "" when the whole is drawn.
 * @param {HTMLElement} box
 * @param {string} text
 */
function drawStart(box, text) {
  if (text.length <= DETAIL_CHARS) {
    const json = partWriter();
    const total = prettyJson(text, DETAIL_CHARS, json.put);
    if (total >= 0) {
      json.end();
      showAsRead(box, json.parts);
      return total > DETAIL_CHARS ? "Showing the first " + count(DETAIL_CHARS) + " of " + count(total) + " characters" : "";
    }
  }
  const start = visibleText(text, DETAIL_CHARS);
  const plain = partWriter();
  plain.put("", start.text);
  plain.end();
  showAsRead(box, plain.parts);
  return start.used < text.length ? "Showing the first " + count(start.used) + " of " + count(text.length) + " characters" : "";
}

/**
 * The detail of the active frame: its start (drawStart) with "Show All" and "Copy" under it
 * when that is not the whole; a frame the user asked to see whole shows in the virtualised
 * viewer. The last start made is kept on the view and drawn again while the frame stays.
 * @param {Object<string, *> | null} frame
 * @param {Object<string, *>} [s]  the stream session
 * @param {InspectorView} [view]
 * @returns {HTMLElement[]}
 */
function frameDetail(frame, s, view) {
  if (!frame) {
    const box = el("div", "rt-detail rt-detail-empty selectable");
    box.textContent = "Select a frame above to inspect payload";
    return [box];
  }
  const text = String(frame.data == null ? "" : frame.data);
  if (s.wholeSeq === frame.seq) {
    const copy = detailButton("Copy", () => copyTextWithToast(text, "Copied frame"));
    const less = detailButton("Show Less", () => { s.wholeSeq = null; hooks.renderResponsePane(); });
    return [wholeTextBox(s, frame.seq, text), detailMore("Whole frame: " + count(text.length) + " characters", [less, copy])];
  }
  s.wholeText = null; // nothing is shown whole: the text and its line index are let go
  if (view.part && view.part.frame === frame) return view.part.els;
  const box = el("div", "rt-detail selectable");
  const note = drawStart(box, text);
  const els = [box];
  if (note) {
    const copy = detailButton("Copy", () => copyTextWithToast(text, "Copied frame"));
    const all = detailButton("Show All", () => {
      s.selectedSeq = frame.seq;
      s.wholeSeq = frame.seq;
      hooks.renderResponsePane();
    });
    els.push(detailMore(note, [all, copy]));
  }
  view.part = { frame, els };
  return els;
}

function frameRow(frame, tab) {
  const row = el("div", "rt-frame-row");
  const dir = frame.direction === "in" ? "in" : frame.direction === "out" ? "out" : "sys";
  // Text nodes, not markup: the HTML parser would drop the NUL characters of the data.
  row.append(el("span", "rt-dir " + dir, dir.toUpperCase()), el("span", "rt-type", oneLine(frame.event_type)),
    el("span", "rt-data", oneLine(frame.data)), el("span", "rt-size", String(frame.size_bytes) + " B"),
    el("span", "rt-time", String(frame.timestamp || "").slice(0, 12)));
  row.addEventListener("click", () => {
    tab.streamSession.selectedSeq = frame.seq;
    redrawNow(tab);
  });
  return row;
}

// The merged text of an event stream, cut and drawn like a frame's detail.
function assembledText(s, view) {
  const text = s.mergedText;
  const copy = detailButton("Copy", () => copyTextWithToast(text, "Copied text"));
  if (s.wholeSeq === "assembled") {
    const less = detailButton("Show Less", () => { s.wholeSeq = null; hooks.renderResponsePane(); });
    const box = wholeTextBox(s, "assembled", text);
    box.classList.add("rt-assembled");
    return [box, detailMore("Whole text: " + count(text.length) + " characters", [less, copy])];
  }
  s.wholeText = null;
  // Past DETAIL_CHARS the text only grows where it is not drawn: its start is drawn again.
  const key = text.length > DETAIL_CHARS ? text.slice(0, DETAIL_CHARS) : text;
  if (!view.assembled || view.assembled.text !== key) {
    const pre = el("pre", "json-pre selectable rt-assembled");
    const start = visibleText(text, DETAIL_CHARS);
    const plain = partWriter();
    plain.put("", start.text);
    plain.end();
    showAsRead(pre, plain.parts);
    view.assembled = { text: key, els: [pre], used: start.used };
  }
  const els = view.assembled.els.slice(0, 1);
  const used = view.assembled.used;
  if (used === text.length) return els;
  const all = detailButton("Show All", () => { s.wholeSeq = "assembled"; hooks.renderResponsePane(); });
  return [...els, detailMore("Showing the first " + count(used) + " of " + count(text.length) + " characters", [all, copy])];
}

const assembledOffered = (s) => s.kind === "sse" && s.mergedText !== "";
const countText = (s) => s.frames.length + " frames • " + (s.elapsedMs / 1000).toFixed(1) + "s";

// The frame the detail shows: the selected one, or the newest when none is (or it is gone).
function activeFrame(s) {
  const chosen = s.selectedSeq === null ? null : s.frames.find((f) => f.seq === s.selectedSeq);
  return chosen || s.frames[s.frames.length - 1] || null;
}

/**
 * @param {HTMLElement} content
 * @param {PageTab} tab
 */
function renderRealtimeStreamPane(content, tab) {
  const s = tab && tab.streamSession;
  if (!s) return;
  const view = viewOf(s);
  const bar = el("div", "rt-bar");
  const left = el("div", "rt-bar-left");
  view.dot = el("span", s.connected ? "rt-live-dot on" : "rt-live-dot");
  view.status = el("span", "rt-status", s.statusLabel || "Connecting...");
  view.count = el("span", "rt-count", countText(s));
  left.append(view.dot, view.status, view.count);
  const right = el("div", "rt-bar-right");
  const offered = assembledOffered(s);
  if (offered) {
    const group = el("div", "seg-group");
    for (const [value, label] of [["frames", "Frames"], ["assembled", "Assembled"]]) {
      const b = el("button", s.subView === value ? "seg-opt active" : "seg-opt", label);
      b.type = "button";
      b.dataset.value = value;
      b.addEventListener("click", () => { s.subView = value; hooks.renderResponsePane(); });
      group.append(b);
    }
    right.append(group);
  }
  const clear = el("button", "ctrl-btn", "Clear");
  clear.type = "button";
  clear.id = "btnRtClear";
  clear.addEventListener("click", () => {
    s.frames = [];
    s.selectedSeq = null;
    s.wholeSeq = null;
    s.wholeText = null;
    hooks.renderResponsePane();
  });
  right.append(clear);
  bar.append(left, right);
  content.append(bar);
  view.frames = s.frames;
  view.offered = offered;
  view.wholeSeq = s.wholeSeq;
  view.split = null;

  if (offered && s.subView === "assembled") {
    content.append(...assembledText(s, view));
    return;
  }
  const split = el("div", "rt-split");
  const list = el("div", "rt-frames");
  view.split = split;
  view.list = list;
  view.note = null;
  const rows = new Map();
  view.active = activeFrame(s);
  view.newest = s.frames[s.frames.length - 1] || null;
  if (!s.frames.length) list.append(el("div", "rt-empty", "Waiting for incoming frames..."));
  // The rows drawn are bounded like every other view; a frame's row is made once.
  const oldestShown = Math.max(0, s.frames.length - MAX_ROWS);
  for (let i = s.frames.length - 1; i >= oldestShown; i--) {
    const f = s.frames[i];
    const row = view.rows.get(f) || frameRow(f, tab);
    writeClass(row, f === view.active ? "rt-frame-row selected" : "rt-frame-row");
    rows.set(f, row);
    list.append(row);
  }
  view.rows = rows;
  writeNote(view, s);
  view.detail = frameDetail(view.active, s, view);
  split.append(list, ...view.detail);
  content.append(split);
}

// The line under the rows when older frames are held than shown.
function writeNote(view, s) {
  const text = s.frames.length > MAX_ROWS ? "Showing the newest " + MAX_ROWS + " of " + s.frames.length + " frames" : "";
  if (!text) {
    if (view.note) view.note.remove();
    view.note = null;
    return;
  }
  if (!view.note) view.note = el("div", "rt-empty");
  writeText(view.note, text);
  if (view.list.lastChild !== view.note) view.list.append(view.note);
}

/**
 * Brings the drawn frames view of the tab's session up to date in place: the bar, rows for the
 * new frames and none for the frames gone, the active row and the detail when the active frame
 * changed. Gives false when what is drawn is not that view or it has changed otherwise (the
 * frames cleared, the sub-view, the choices offered, a frame shown whole): the pane is then
 * drawn afresh.
 * @param {PageTab} tab
 */
function updateInPlace(tab) {
  const s = tab.streamSession;
  const view = s && views.get(s);
  if (!view || !view.split || !view.split.isConnected || view.frames !== s.frames || view.offered !== assembledOffered(s) ||
      view.wholeSeq !== s.wholeSeq || !view.newest) return false;
  const frames = s.frames;
  const at = frames.lastIndexOf(view.newest);
  if (at < 0) return false;
  writeClass(view.dot, s.connected ? "rt-live-dot on" : "rt-live-dot");
  writeText(view.status, s.statusLabel || "Connecting...");
  writeText(view.count, countText(s));
  const oldestShown = Math.max(0, frames.length - MAX_ROWS);
  // Rows of frames no longer shown: the list's window moved past them, or the page let them go.
  if (view.rows.size > Math.max(0, at - oldestShown + 1)) {
    const shown = new Set(frames.slice(oldestShown));
    for (const [f, row] of view.rows) {
      if (shown.has(f)) continue;
      row.remove();
      view.rows.delete(f);
    }
  }
  if (at < frames.length - 1) {
    const fresh = document.createDocumentFragment();
    for (let i = frames.length - 1; i > at && i >= oldestShown; i--) {
      const row = frameRow(frames[i], tab);
      view.rows.set(frames[i], row);
      fresh.append(row);
    }
    view.list.prepend(fresh);
    view.newest = frames[frames.length - 1];
  }
  writeNote(view, s);
  const active = activeFrame(s);
  if (active !== view.active) {
    const before = view.active && view.rows.get(view.active);
    if (before) writeClass(before, "rt-frame-row");
    const row = view.rows.get(active);
    if (row) writeClass(row, "rt-frame-row selected");
    view.active = active;
    for (const d of view.detail) d.remove();
    view.detail = frameDetail(active, s, view);
    view.split.append(...view.detail);
  }
  return true;
}

// Draws the tab's inspector again now, in place when it can be.
function redrawNow(tab) {
  if (!updateInPlace(tab)) hooks.renderResponsePane();
}

// Stream redraws asked for and not yet made, by tab: whether the connection changed, and
// whether the request pane is to be drawn again with it.
/** @type {Map<PageTab, { connection: boolean, requestPane: boolean }>} */
const pending = new Map();
// A redraw is waiting for its turn, or one was made and its cost is not known yet.
let busy = false;
let notBefore = 0;

function scheduleRedraw() {
  busy = true;
  const wait = notBefore - performance.now();
  if (wait > 0) setTimeout(() => requestAnimationFrame(redrawPending), wait);
  else requestAnimationFrame(redrawPending);
}

function redrawPending() {
  const started = performance.now();
  const tab = activeTab();
  const want = tab && pending.get(tab);
  pending.clear();
  if (want) {
    hooks.renderUrlSection();
    if (want.requestPane) hooks.renderRequestPane();
    if (want.connection) hooks.renderResponsePane();
    else redrawNow(tab);
  }
  // What the redraw cost is known once the style, layout and paint of this frame are done:
  // a task queued now runs after them.
  setTimeout(() => {
    const done = performance.now();
    notBefore = done + REDRAW_SPACING * (done - started);
    busy = false;
    if (pending.size) scheduleRedraw();
  }, 0);
}

/**
 * Asks for the tab's stream views to be drawn again (new frames, or a changed connection): at
 * an animation frame, once the time the last redraw took (its layout and paint included) has
 * passed REDRAW_SPACING times over. Requests in between are drawn together; only the tab
 * shown then is drawn.
 * @param {PageTab} tab
 * @param {boolean} connection  the connection changed (the URL section's button, and the whole pane)
 * @param {boolean} requestPane  the request pane is to be drawn again too
 */
function redrawStreamSoon(tab, connection, requestPane) {
  const want = pending.get(tab) || { connection: false, requestPane: false };
  want.connection = want.connection || connection;
  want.requestPane = want.requestPane || requestPane;
  pending.set(tab, want);
  if (!busy) scheduleRedraw();
}

export { renderRealtimeStreamPane, redrawStreamSoon };

// The stream inspector: the frame list and the detail of a tab's WebSocket or Server-Sent
// Events session, and the assembled text of an event stream.
import { el } from "../shell/shell.js";
import { tokenizeHighlightJsonEditor } from "../editor/editor.js";
import { hooks } from "../shell/hooks.js";
import { mountVirtualCodeViewer } from "../response/views/code-viewer.js";
import { copyTextWithToast } from "../tools/clipboard.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */
/** @typedef {import("../state/state.js").ResponseData} ResponseData */

const ROW_DATA_CHARS = 120;
const MAX_ROWS = 1000;
// A render draws a bounded part of a frame, however large the frame: the detail shows its
// first DETAIL_CHARS characters (the whole is there on demand, in the virtualised viewer, and
// copies whole), and a row's one-line summary looks at most at ROW_SCAN_CHARS of it.
const DETAIL_CHARS = 65536;
const ROW_SCAN_CHARS = 65536;

// The start of the data on one line: runs of white space made one blank, cut to
// ROW_DATA_CHARS. Only the start of the data is looked at, so a frame of white space costs
// no more than any other.
function oneLine(text) {
  const t = String(text == null ? "" : text).slice(0, ROW_SCAN_CHARS).replace(/\s+/g, " ");
  return t.length > ROW_DATA_CHARS ? t.slice(0, ROW_DATA_CHARS) : t;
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

/**
 * The detail of the active frame: JSON data re-indented and coloured, other data as text,
 * either cut to DETAIL_CHARS with "Show All" and "Copy" under it; a frame the user asked to
 * see whole shows in the virtualised viewer.
 * @param {Object<string, *> | null} frame
 * @param {Object<string, *>} [s]  the stream session
 * @returns {HTMLElement[]}
 */
function frameDetail(frame, s) {
  const box = el("div", "rt-detail selectable");
  if (!frame) {
    box.classList.add("rt-detail-empty");
    box.textContent = "Select a frame above to inspect payload";
    return [box];
  }
  const text = String(frame.data == null ? "" : frame.data);
  const copy = detailButton("Copy", () => copyTextWithToast(text, "Copied frame"));
  if (s.wholeSeq === frame.seq) {
    const less = detailButton("Show Less", () => { s.wholeSeq = null; hooks.renderResponsePane(); });
    return [wholeTextBox(s, frame.seq, text), detailMore("Whole frame: " + count(text.length) + " characters", [less, copy])];
  }
  s.wholeText = null; // nothing is shown whole: the text and its line index are let go
  // Only a frame short enough to show whole is read as JSON.
  let pretty = null;
  if (text.length <= DETAIL_CHARS) {
    try {
      pretty = JSON.stringify(JSON.parse(text), null, 2);
    } catch (e) {
      pretty = null;
    }
  }
  const shown = typeof pretty === "string" ? pretty : text;
  const part = shown.length > DETAIL_CHARS ? shown.slice(0, DETAIL_CHARS) : shown;
  if (typeof pretty === "string") box.innerHTML = tokenizeHighlightJsonEditor(part);
  else box.textContent = part;
  if (part.length === shown.length) return [box];
  const all = detailButton("Show All", () => {
    s.selectedSeq = frame.seq;
    s.wholeSeq = frame.seq;
    hooks.renderResponsePane();
  });
  return [box, detailMore("Showing the first " + count(part.length) + " of " + count(shown.length) + " characters", [all, copy])];
}

function frameRow(frame, active, tab) {
  const row = el("div", "rt-frame-row" + (active ? " selected" : ""));
  const dir = frame.direction === "in" ? "in" : frame.direction === "out" ? "out" : "sys";
  // Text nodes, not markup: the HTML parser would drop the NUL characters of the data.
  row.append(el("span", "rt-dir " + dir, dir.toUpperCase()), el("span", "rt-type", oneLine(frame.event_type)),
    el("span", "rt-data", oneLine(frame.data)), el("span", "rt-size", String(frame.size_bytes) + " B"),
    el("span", "rt-time", String(frame.timestamp || "").slice(0, 12)));
  row.addEventListener("click", () => {
    tab.streamSession.selectedSeq = frame.seq;
    hooks.renderResponsePane();
  });
  return row;
}

// The merged text of an event stream, cut like a frame's detail.
function assembledText(s) {
  const text = s.mergedText;
  const copy = detailButton("Copy", () => copyTextWithToast(text, "Copied text"));
  if (s.wholeSeq === "assembled") {
    const less = detailButton("Show Less", () => { s.wholeSeq = null; hooks.renderResponsePane(); });
    const box = wholeTextBox(s, "assembled", text);
    box.classList.add("rt-assembled");
    return [box, detailMore("Whole text: " + count(text.length) + " characters", [less, copy])];
  }
  s.wholeText = null;
  const part = text.length > DETAIL_CHARS ? text.slice(0, DETAIL_CHARS) : text;
  const pre = el("pre", "json-pre selectable rt-assembled", part);
  if (part.length === text.length) return [pre];
  const all = detailButton("Show All", () => { s.wholeSeq = "assembled"; hooks.renderResponsePane(); });
  return [pre, detailMore("Showing the first " + count(part.length) + " of " + count(text.length) + " characters", [all, copy])];
}

/**
 * @param {HTMLElement} content
 * @param {PageTab} tab
 */
function renderRealtimeStreamPane(content, tab) {
  const s = tab && tab.streamSession;
  if (!s) return;
  const bar = el("div", "rt-bar");
  const left = el("div", "rt-bar-left");
  left.append(el("span", s.connected ? "rt-live-dot on" : "rt-live-dot"), el("span", "rt-status", s.statusLabel || "Connecting..."),
    el("span", "rt-count", s.frames.length + " frames • " + (s.elapsedMs / 1000).toFixed(1) + "s"));
  const right = el("div", "rt-bar-right");
  const assembledOffered = s.kind === "sse" && s.mergedText !== "";
  if (assembledOffered) {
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

  if (assembledOffered && s.subView === "assembled") {
    content.append(...assembledText(s));
    return;
  }
  const split = el("div", "rt-split");
  const list = el("div", "rt-frames");
  if (!s.frames.length) {
    list.append(el("div", "rt-empty", "Waiting for incoming frames..."));
    split.append(list, ...frameDetail(null));
    content.append(split);
    return;
  }
  const newest = s.frames[s.frames.length - 1];
  const chosen = s.selectedSeq === null ? null : s.frames.find((f) => f.seq === s.selectedSeq);
  const active = chosen || newest;
  // The rows drawn are bounded like every other view.
  const oldestShown = Math.max(0, s.frames.length - MAX_ROWS);
  for (let i = s.frames.length - 1; i >= oldestShown; i--) list.append(frameRow(s.frames[i], s.frames[i] === active, tab));
  if (oldestShown > 0) list.append(el("div", "rt-empty", "Showing the newest " + MAX_ROWS + " of " + s.frames.length + " frames"));
  split.append(list, ...frameDetail(active, s));
  content.append(split);
}

export { renderRealtimeStreamPane };

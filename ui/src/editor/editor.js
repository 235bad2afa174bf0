// The code editor: a text area laid over a highlighted copy of its own text, with a line
// gutter, a status line, bracket and quote pairing, tag closing and indentation keys.

const PAIR_MAP = { "{": "}", "[": "]", "(": ")", '"': '"', "'": "'" };
const CLOSING_SET = new Set(["}", "]", ")", '"', "'", ">"]);
const VOID_HTML_TAGS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);
import { escapeHtml, showToast } from "../shell/shell.js";
import { formatJsonText } from "../tools/json-text.js";
import { changedRange, LineIndex } from "./lines.js";

const HIGHLIGHT_LIMIT = 180000;
const LINE_PX = 20;
const PAD_TOP = 10;
const SLICE_MARGIN = 12;
const VALIDITY_DELAY_MS = 150;
const PAD_BOTTOM = 24;
// A text longer than this is held in the text area only around what is on screen: the text
// area lays out and reshapes all of its text on every key, so a key in a few megabytes costs
// seconds. The window reaches this many lines beyond the drawn ones on each side.
const WINDOW_CHARS = 256 * 1024;
const WINDOW_MARGIN = 400;
// A line longer than this is drawn only around the visible columns (with this many columns
// on each side), so a key typed in a minified body lays out a few hundred characters.
const LONG_LINE = 2000;
const CUT_MARGIN_COLS = 400;
// Keys the editor may handle itself; every other key is left to the text area.
const EDITING_KEYS = new Set(["Tab", "Backspace", "Enter", "{", "[", "(", "}", "]", ")", '"', "'", ">"]);

/**
 * @param {string} html
 */
function highlightEnvVarsInEscaped(html) {
  return String(html).replace(/\{\{[^{}\n<>]+\}\}/g, (m) => '<span class="c-var">' + m + "</span>");
}

/**
 * @param {string} text
 */
function tokenizeHighlightJsonEditor(text) {
  const s = text == null ? "" : String(text);
  if (s.length > HIGHLIGHT_LIMIT) return escapeHtml(s);
  const out = [];
  const n = s.length;
  let i = 0;
  let plain = -1;
  const flush = (end) => {
    if (plain >= 0) { out.push(escapeHtml(s.slice(plain, end))); plain = -1; }
  };
  const isWordChar = (ch) => ch !== undefined && /[A-Za-z0-9_]/.test(ch);
  while (i < n) {
    const c = s[i];
    if (c === "{" && s[i + 1] === "{") {
      const close = s.indexOf("}}", i + 2);
      if (close >= 0) {
        const nl = s.indexOf("\n", i + 2);
        if (nl < 0 || nl > close) {
          flush(i);
          out.push('<span class="c-var">' + escapeHtml(s.slice(i, close + 2)) + "</span>");
          i = close + 2;
          continue;
        }
      }
    }
    if (c === '"') {
      flush(i);
      let j = i + 1;
      while (j < n && s[j] !== '"') j += s[j] === "\\" ? 2 : 1;
      const end = Math.min(j + 1, n);
      let k = end;
      while (s[k] === " " || s[k] === "\t") k++;
      const cls = s[k] === ":" ? "j-key-code" : "j-str";
      out.push('<span class="' + cls + '">' + highlightEnvVarsInEscaped(escapeHtml(s.slice(i, end))) + "</span>");
      i = end;
      continue;
    }
    if (c === "-" || (c >= "0" && c <= "9")) {
      flush(i);
      let j = i + 1;
      while (j < n && /[0-9.eE+-]/.test(s[j])) j++;
      out.push('<span class="j-num">' + s.slice(i, j) + "</span>");
      i = j;
      continue;
    }
    if (c === "t" || c === "f" || c === "n") {
      const word = s.startsWith("true", i) ? "true" : s.startsWith("false", i) ? "false" : s.startsWith("null", i) ? "null" : "";
      if (word && !isWordChar(s[i + word.length])) {
        flush(i);
        out.push('<span class="' + (word === "null" ? "j-null" : "j-bool") + '">' + word + "</span>");
        i += word.length;
        continue;
      }
    }
    if ("{}[]:,".includes(c)) {
      flush(i);
      let j = i + 1;
      while (j < n && "{}[]:,".includes(s[j]) && !(s[j] === "{" && s[j + 1] === "{")) j++;
      out.push('<span class="j-punc">' + s.slice(i, j) + "</span>");
      i = j;
      continue;
    }
    if (plain < 0) plain = i;
    i++;
  }
  flush(n);
  return out.join("");
}

/**
 * @param {string} text
 */
function tokenizeHighlightRawEditor(text) {
  const s = text == null ? "" : String(text);
  if (s.length > HIGHLIGHT_LIMIT) return escapeHtml(s);
  const attr = /([A-Za-z_:][A-Za-z0-9_:.-]*)=(&quot;[^&]*?&quot;|&#39;[^&]*?&#39;)/g;
  const tagged = escapeHtml(s).replace(
    /&lt;(\/?)([A-Za-z][A-Za-z0-9_:-]*)([\s\S]*?)(\/?&gt;)/g,
    (m, slash, name, rest, close) =>
      '<span class="j-punc">&lt;' + slash + '</span><span class="c-tag">' + name + "</span>" +
      rest.replace(attr, '<span class="c-attr">$1</span><span class="j-punc">=</span><span class="j-str">$2</span>') +
      '<span class="j-punc">' + close + "</span>");
  return highlightEnvVarsInEscaped(tagged);
}

/**
 * @param {string} prefix
 * @param {string} quote
 */
function countUnescapedQuotesInLine(prefix, quote) {
  let count = 0;
  for (let i = 0; i < prefix.length; i++) {
    if (prefix[i] === "\\") { i++; continue; }
    if (prefix[i] === quote) count++;
  }
  return count;
}

/**
 * @param {HTMLTextAreaElement} ta
 * @param {string} text
 * @param {number} caretOffset
 */
function insertAtCursorUndoable(ta, text, caretOffset) {
  const start = ta.selectionStart;
  ta.focus();
  let done = false;
  try {
    done = document.execCommand("insertText", false, text);
  } catch (e) {
    done = false;
  }
  if (!done) ta.setRangeText(text, ta.selectionStart, ta.selectionEnd, "end");
  const caret = start + (caretOffset === undefined ? text.length : caretOffset);
  ta.setSelectionRange(caret, caret);
}

const TYPOGRAPHIC_QUOTES = /[\u2018\u2019\u201C\u201D]/g;

function countTypographicQuotes(text) {
  if (text.length === 0) return 0;
  TYPOGRAPHIC_QUOTES.lastIndex = 0;
  let n = 0;
  while (TYPOGRAPHIC_QUOTES.exec(text)) n++;
  return n;
}

/**
 * Rewrites typographic quotes that stand where JSON syntax goes; string contents are kept.
 * A string opened by a typographic double quote ends at the next double quote of any kind.
 * @param {string} text
 */
function plainQuotesOutsideStrings(text) {
  if (countTypographicQuotes(text) === 0) return text;
  let out = "";
  let done = 0;
  const put = (i, c) => {
    out += text.slice(done, i) + c;
    done = i + 1;
  };
  let inString = false;
  let typographic = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (!typographic && c === "\\") { i++; continue; }
      if (c === '"' || (typographic && (c === "\u201C" || c === "\u201D"))) {
        if (typographic && c !== '"') put(i, '"');
        inString = false;
      }
      continue;
    }
    if (c === '"' || c === "\u201C" || c === "\u201D") {
      inString = true;
      typographic = c !== '"';
      if (typographic) put(i, '"');
    } else if (c === "\u2018" || c === "\u2019") {
      put(i, "'");
    }
  }
  return done === 0 ? text : out + text.slice(done);
}

/**
 * @param {string} text
 */
function jsonValidity(text) {
  const trimmed = text.trim();
  if (trimmed === "") return { cls: "", msg: "JSON • Auto-pair on" };
  const probe = trimmed.replace(/"\{\{[^{}\n]+\}\}"/g, '"__env__"').replace(/\{\{[^{}\n]+\}\}/g, "0");
  try {
    JSON.parse(probe);
    return { cls: "code-valid", msg: "Valid JSON" };
  } catch (e) {
    return { cls: "code-invalid", msg: String(e.message || e).replace(/^JSON\.parse:\s*/i, "") };
  }
}

/**
 * @param {Object<string, *>} options
 */
function createSmartCodeEditor(options) {
  const opts = options || {};
  const mode = opts.mode === "json" ? "json" : "raw";
  const onChange = typeof opts.onChange === "function" ? opts.onChange : () => {};

  const box = document.createElement("div");
  box.className = "code-box";
  const main = document.createElement("div");
  main.className = "code-main";
  const gutter = document.createElement("div");
  gutter.className = "code-gutter";
  const canvas = document.createElement("div");
  canvas.className = "code-canvas";
  const backdrop = document.createElement("pre");
  backdrop.className = "code-layer code-backdrop";
  backdrop.setAttribute("aria-hidden", "true");
  const ta = document.createElement("textarea");
  ta.className = "code-layer code-input";
  ta.spellcheck = false;
  ta.wrap = "off";
  for (const [k, v] of [["autocorrect", "off"], ["autocapitalize", "off"], ["autocomplete", "off"]]) ta.setAttribute(k, v);
  ta.placeholder = opts.placeholder || "";
  // A text area reports every line end as LF: a text whose lines end in CRLF is edited with LF
  // and handed on with its own line ends again.
  const given = opts.value == null ? "" : String(opts.value);
  const firstEnd = given.indexOf("\n");
  const crlf = firstEnd > 0 && given[firstEnd - 1] === "\r";
  const initial = crlf ? given.replace(/\r\n/g, "\n") : given;
  const windowed = initial.length > WINDOW_CHARS;
  if (!windowed) ta.value = initial;
  const backdropSlice = document.createElement("div");
  backdropSlice.className = "code-slice";
  backdrop.append(backdropSlice);
  const gutterSlice = document.createElement("div");
  gutterSlice.className = "code-slice";
  gutter.append(gutterSlice);
  // A windowed text area is as tall as the lines it holds and sits at their place in a
  // scroller as tall as the whole text (a spacer gives the height); otherwise the text area
  // is the scroller.
  const scroller = windowed ? document.createElement("div") : ta;
  const spacer = document.createElement("div");
  if (windowed) {
    scroller.className = "code-scroller";
    spacer.className = "code-spacer";
    scroller.append(spacer, ta);
  }
  canvas.append(backdrop, scroller);
  main.append(gutter, canvas);
  const status = document.createElement("div");
  status.className = "code-status";
  const validity = document.createElement("span");
  const caretPos = document.createElement("span");
  caretPos.textContent = "Ln 1, Col 1";
  // The row sits in its own block so that changing its text lays out only the row, not the
  // box around the text area.
  const statusRow = document.createElement("div");
  statusRow.className = "code-status-row";
  statusRow.append(validity, caretPos);
  status.append(statusRow);
  box.append(main, status);

  // What the layers show, kept in step with the text area edit by edit: `text` is the value
  // the last update saw, `lines` the line index of the whole text, `view` the text area's
  // scroll offsets and height as last read (scroll and resize events refresh them, so typing
  // reads no layout). A long text is held in three parts: `head`, the text area's `text`
  // (lines wFirst to wLast, starting at offset `base`) and `tail`; padding above and below the
  // text area's text stands for the lines it does not hold, so the scroll range is the whole
  // text's. Otherwise head and tail are empty and the text area holds it all.
  let text = initial;
  let head = "";
  let tail = "";
  let base = 0;
  const lines = new LineIndex(text);
  let wFirst = 0;
  let wLast = lines.count - 1;
  // A caret of the whole text that lies outside the window ({ start, end, dir }); a selection
  // that is not empty is always held whole in the text area.
  let far = null;
  let typoQuotes = mode === "json" ? countTypographicQuotes(text) : 0;
  const view = { top: 0, left: 0, height: 0, width: 0 };
  let slice = { first: 0, last: -1, lines: false };
  let lineSrc = [];
  let hasCut = false;   // some drawn line is cut to the visible columns
  let uncut = false;    // a long line was drawn whole for want of the character width
  let sliceCols = null; // the column window the cut lines were drawn for
  let handling = false;
  let validityTimer = 0;

  function readView() {
    view.top = scroller.scrollTop;
    view.left = scroller.scrollLeft;
    view.height = scroller.clientHeight;
    view.width = scroller.clientWidth;
  }

  // Width of one character of the monospace font, measured once the editor is shown.
  let charW = 0;
  function charWidth() {
    if (!charW && backdrop.isConnected) {
      const probe = document.createElement("span");
      probe.textContent = "0".repeat(32);
      backdrop.append(probe);
      charW = probe.getBoundingClientRect().width / 32;
      probe.remove();
    }
    return charW;
  }

  // The visible columns of long lines, with margins: { from, to } or null when lines are drawn whole.
  function columnWindow() {
    const w = charWidth();
    if (!w) return null;
    const from = Math.max(0, Math.floor(view.left / w) - CUT_MARGIN_COLS);
    return { from, to: Math.ceil((view.left + (view.width || 1600)) / w) + CUT_MARGIN_COLS };
  }

  // The part of a long line to draw: [a, b) and its left offset in pixels, or null to draw the
  // whole line. Columns are counted as characters, so a line with tabs or characters outside
  // printable ASCII before the cut is drawn whole. A cut never starts or ends inside a
  // string, so strings and keys keep their colours.
  function lineCut(s, cols) {
    if (!cols || s.length <= LONG_LINE) return null;
    if (cols.from >= s.length) return { a: s.length, b: s.length };
    let b = Math.min(s.length, cols.to);
    if (/[^\x20-\x7e]/.test(s.slice(0, b))) return null;
    let a = cols.from;
    for (let i = s.indexOf('"'); i >= 0 && i < b;) {
      let j = i + 1;
      while (j < s.length && s.charCodeAt(j) !== 34) j += s.charCodeAt(j) === 92 ? 2 : 1;
      if (j >= cols.from && i < cols.from) a = i;
      if (j >= b) {
        b = Math.min(s.length, j + 1);
        while (b < s.length && s[b] === " ") b++;
        b = Math.min(s.length, b + 1);
        break;
      }
      i = s.indexOf('"', j + 1);
    }
    if (a >= b) return null;
    return { a, b };
  }

  // The left offset of a cut line's piece: the laid-out width of the text before it (the
  // browser rounds text runs piece by piece, so a count of characters would drift by
  // several pixels deep in a long line). Measured once per line and prefix.
  const prefixWidths = new Map(); // line number → { prefix, left }
  function prefixWidth(line, s, a) {
    if (a === 0) return 0;
    const prefix = s.slice(0, a);
    const known = prefixWidths.get(line);
    if (known && known.prefix === prefix) return known.left;
    const probe = document.createElement("span");
    probe.style.cssText = "position:absolute;left:0;top:0;visibility:hidden;white-space:pre";
    probe.textContent = prefix;
    backdrop.append(probe);
    const left = probe.getBoundingClientRect().width;
    probe.remove();
    if (prefixWidths.size > 64) prefixWidths.clear();
    prefixWidths.set(line, { prefix, left });
    return left;
  }

  function lineText(i) {
    return text.slice(lines.at(i) - base, i < wLast ? lines.at(i + 1) - 1 - base : text.length);
  }

  function wholeText() {
    return windowed ? head + text + tail : text;
  }

  function handedText() {
    return crlf ? wholeText().replace(/\n/g, "\r\n") : wholeText();
  }

  // Makes the text area hold lines first to last of the whole text, keeping the scroll offsets
  // and the selection (a selection outside the new window is kept aside in `far`).
  function placeWindow(first, last) {
    const full = wholeText();
    const total = lines.count;
    const a = lines.at(first);
    const b = last + 1 < total ? lines.at(last + 1) - 1 : full.length;
    const sel = selection();
    head = full.slice(0, a);
    tail = full.slice(b);
    text = full.slice(a, b);
    base = a;
    wFirst = first;
    wLast = last;
    const top = scroller.scrollTop;
    const left = scroller.scrollLeft;
    ta.value = text;
    widest = 0;
    for (let i = first; i <= last; i++) widest = Math.max(widest, lines.at(i + 1 <= last ? i + 1 : i) - lines.at(i));
    widest = Math.max(widest, text.length - (lines.at(last) - a)) + 80;
    sizeWindow();
    far = sel.start >= a && sel.end <= b ? null : sel;
    ta.setSelectionRange(far ? 0 : sel.start - a, far ? 0 : sel.end - a, far ? "none" : sel.dir);
    scroller.scrollTop = top;
    scroller.scrollLeft = left;
  }

  // The columns of the widest line in the window, with room to type on.
  let widest = 0;
  function sizeWindow() {
    spacer.style.height = PAD_TOP + lines.count * LINE_PX + PAD_BOTTOM + "px";
    ta.style.top = wFirst * LINE_PX + "px";
    ta.style.height = PAD_TOP + (wLast - wFirst + 1) * LINE_PX + PAD_BOTTOM + "px";
    const w = charWidth();
    ta.style.width = w ? Math.ceil(widest * w) + 24 + "px" : "";
  }

  // The selection in offsets of the whole text, with its direction.
  function selection() {
    return far || { start: base + ta.selectionStart, end: base + ta.selectionEnd, dir: ta.selectionDirection };
  }

  // The window holds the lines first to last and a selection that is not empty, so that the
  // text area's own copy, cut, paste and delete act on all of it.
  function windowAround(first, last) {
    const sel = selection();
    if (sel.start !== sel.end) {
      first = Math.min(first, lines.lineOf(sel.start));
      last = Math.max(last, lines.lineOf(sel.end));
    }
    placeWindow(Math.max(0, first - WINDOW_MARGIN), Math.min(lines.count - 1, last + WINDOW_MARGIN));
  }

  // Selects [a, b) of the whole text, moving the window there and scrolling its first line
  // into view when it is not.
  function showRange(a, b) {
    const la = lines.lineOf(a);
    if (windowed && (la < wFirst || lines.lineOf(b) > wLast)) {
      far = { start: a, end: b, dir: "forward" };
      windowAround(la, lines.lineOf(b));
    }
    far = null;
    ta.setSelectionRange(a - base, b - base);
    const y = PAD_TOP + la * LINE_PX;
    if (y < scroller.scrollTop || y + LINE_PX > scroller.scrollTop + scroller.clientHeight) {
      scroller.scrollTop = Math.max(0, y - scroller.clientHeight / 2);
    }
    syncScroll();
  }

  // The lines on screen.
  function viewLines() {
    const first = Math.max(0, Math.floor((scroller.scrollTop - PAD_TOP) / LINE_PX));
    return [first, Math.min(lines.count - 1, first + Math.ceil(scroller.clientHeight / LINE_PX))];
  }

  // Selects from `anchor` to `focus` (offsets of the whole text) in a windowed text, the way
  // the text area would: the window grows to hold the selection and the lines on screen, and
  // with `reveal` the view scrolls as little as it takes to show the focus.
  function select(anchor, focus, reveal) {
    const a = Math.min(anchor, focus);
    const b = Math.max(anchor, focus);
    const dir = anchor > focus ? "backward" : "forward";
    const lf = lines.lineOf(focus);
    let [v0, v1] = viewLines();
    if (reveal && (lf < v0 || lf > v1)) {
      const top = scroller.scrollTop;
      const y = PAD_TOP + lf * LINE_PX;
      scroller.scrollTop = lf < v0 ? y - PAD_TOP : y + LINE_PX + PAD_BOTTOM - scroller.clientHeight;
      if (scroller.scrollTop !== top) [v0, v1] = viewLines();
    }
    const la = lines.lineOf(a);
    const lb = lines.lineOf(b);
    if (la < wFirst || lb > wLast || v0 < wFirst || v1 > wLast) {
      far = { start: a, end: b, dir };
      windowAround(Math.min(la, v0), Math.max(lb, v1));
    }
    far = null;
    ta.setSelectionRange(a - base, b - base, dir);
    syncScroll();
    scheduleCursorStatus();
  }

  // The offset of the whole text under a point, the point held inside the view.
  function offsetAt(x, y) {
    const r = scroller.getBoundingClientRect();
    const cx = Math.min(Math.max(x, r.left + 1), r.left + scroller.clientWidth - 1);
    const cy = Math.min(Math.max(y, r.top + 1), r.top + scroller.clientHeight - 1);
    const line = Math.floor((cy - r.top + scroller.scrollTop - PAD_TOP) / LINE_PX);
    if (line < 0) return 0;
    if (line >= lines.count) return base + text.length + tail.length;
    const start = lines.at(line);
    const end = line + 1 < lines.count ? lines.at(line + 1) - 1 : base + text.length + tail.length;
    if (line >= wFirst && line <= wLast && typeof document.caretPositionFromPoint === "function") {
      const c = document.caretPositionFromPoint(cx, cy);
      if (c && c.offsetNode === ta && c.offset + base >= start && c.offset + base <= end) return base + c.offset;
    }
    const pad = parseFloat(getComputedStyle(ta).paddingLeft) || 0;
    const col = charWidth() ? Math.round((cx - r.left + scroller.scrollLeft - pad) / charW) : 0;
    return start + Math.min(Math.max(col, 0), end - start);
  }

  // A press in a windowed text is followed here rather than by the text area: the text area
  // knows only the lines it holds, and a drag scrolls the window away under it.
  let drag = null;
  function onPress(e) {
    // The menu keeps a caret that was scrolled away; a double press selects a word on screen.
    if (e.button !== 0 || e.detail > 1) {
      if (e.button !== 2) far = null;
      return;
    }
    const at = offsetAt(e.clientX, e.clientY);
    const sel = selection();
    // A press in the selection may drag it away: the selection is held whole, so the text
    // area does that itself.
    if (!e.shiftKey && sel.start < sel.end && at >= sel.start && at <= sel.end) return;
    e.preventDefault();
    ta.focus({ preventScroll: true });
    const anchor = e.shiftKey ? (sel.dir === "backward" ? sel.end : sel.start) : at;
    select(anchor, at, false);
    drag = { anchor, x: e.clientX, y: e.clientY, frame: 0 };
    window.addEventListener("mousemove", onDrag, true);
    window.addEventListener("mouseup", endDrag, true);
  }

  function endDrag() {
    if (drag && drag.frame) cancelAnimationFrame(drag.frame);
    drag = null;
    window.removeEventListener("mousemove", onDrag, true);
    window.removeEventListener("mouseup", endDrag, true);
    caretMoved();
  }

  // Beyond the top or bottom of the view a held press scrolls, a step each frame.
  function onDrag(e) {
    if (!drag) return;
    if (!(e.buttons & 1)) {
      endDrag();
      return;
    }
    drag.x = e.clientX;
    drag.y = e.clientY;
    dragStep();
  }

  function dragStep() {
    if (!drag) return;
    drag.frame = 0;
    const r = scroller.getBoundingClientRect();
    const over = drag.y < r.top ? drag.y - r.top : drag.y > r.top + scroller.clientHeight ? drag.y - r.top - scroller.clientHeight : 0;
    if (over) scroller.scrollTop += Math.sign(over) * Math.min(Math.abs(over), 10 * LINE_PX);
    select(drag.anchor, offsetAt(drag.x, drag.y), false);
    if (over) drag.frame = requestAnimationFrame(dragStep);
  }

  // Keeps the text area holding the lines around the focus, a page and more each way, so that
  // its own caret keys never stop at the window's edge.
  function holdAroundFocus() {
    const sel = selection();
    const focus = sel.dir === "backward" ? sel.start : sel.end;
    const lf = lines.lineOf(focus);
    const page = Math.ceil(scroller.clientHeight / LINE_PX) + 2;
    if ((lf - page < wFirst && wFirst > 0) || (lf + page > wLast && wLast < lines.count - 1)) {
      const [v0, v1] = viewLines();
      windowAround(Math.min(lf - page, v0), Math.max(lf + page, v1));
    }
  }

  // Shift with Up or Down moves the focus `count` lines, keeping the column it had when the
  // run of such keys began; a page is seven eighths of the view's height.
  let goal = null; // { focus, col }
  const pageLines = () => Math.max(1, Math.floor((scroller.clientHeight * 0.875) / LINE_PX));
  function extendByLines(count) {
    const sel = selection();
    const anchor = sel.dir === "backward" ? sel.end : sel.start;
    const focus = sel.dir === "backward" ? sel.start : sel.end;
    const lf = lines.lineOf(focus);
    const col = goal && goal.focus === focus ? goal.col : focus - lines.at(lf);
    const n = base + text.length + tail.length;
    let to;
    if (count > 0 ? lf === lines.count - 1 : lf === 0) to = count > 0 ? n : 0;
    else {
      const l = Math.min(Math.max(lf + count, 0), lines.count - 1);
      const end = l + 1 < lines.count ? lines.at(l + 1) - 1 : n;
      to = Math.min(lines.at(l) + col, end);
    }
    select(anchor, to, true);
    goal = { focus: to, col };
  }

  // Only the lines in and around the viewport are highlighted and laid out; the two layers
  // stay aligned because the slice is moved by the text area's scroll offsets.
  function renderSlice() {
    const total = lines.count;
    const height = view.height || 600;
    // The view may still be scrolled below the end of a text that has just shrunk: the lines
    // drawn are then the last ones.
    const last = Math.min(total - 1, Math.ceil((view.top + height) / LINE_PX) + SLICE_MARGIN);
    const first = Math.max(0, Math.min(Math.floor((view.top - PAD_TOP) / LINE_PX), last - Math.ceil(height / LINE_PX)) - SLICE_MARGIN);
    if (first < wFirst || last > wLast) windowAround(first, last);
    const plain = base + text.length + tail.length > HIGHLIGHT_LIMIT;
    const perLine = mode === "json" || plain;
    if (perLine) {
      // One element per line: typing inside a line redraws that line only. JSON strings and
      // variable references never cross a line, so lines are highlighted one by one.
      const src = new Array(last - first + 1);
      for (let i = first; i <= last; i++) src[i - first] = lineText(i);
      const cols = columnWindow();
      const cuts = src.map((s, k) => {
        const cut = lineCut(s, cols);
        if (cut) cut.left = prefixWidth(first + k, s, cut.a);
        return cut;
      });
      // Before the editor is shown the character width is unknown and long lines are drawn
      // whole; the first scroll or resize event draws them cut.
      uncut = !cols && src.some((s) => s.length > LONG_LINE);
      hasCut = cuts.some((c) => c);
      const colKey = hasCut ? cols.from + ":" + cols.to : "";
      const kept = first === slice.first && src.length === lineSrc.length && slice.lines && slice.plain === plain &&
        slice.cols === colKey;
      const paint = (s) => (plain ? escapeHtml(s) : tokenizeHighlightJsonEditor(s));
      const inner = (k) => (cuts[k] ? paint(src[k].slice(cuts[k].a, cuts[k].b)) : paint(src[k]));
      const indent = (k) => (cuts[k] ? cuts[k].left + "px" : "");
      if (kept) {
        const els = /** @type {HTMLCollectionOf<HTMLElement>} */ (backdropSlice.children);
        for (let k = 0; k < src.length; k++) {
          if (src[k] !== lineSrc[k]) {
            els[k].innerHTML = inner(k);
            if (els[k].style.paddingLeft !== indent(k)) els[k].style.paddingLeft = indent(k);
          }
        }
      } else {
        backdropSlice.innerHTML = src.map((s, k) => (cuts[k] ? '<div class="code-line" style="padding-left:' + indent(k) + '">'
          : '<div class="code-line">') + inner(k) + "</div>").join("");
      }
      lineSrc = src;
      sliceCols = hasCut ? cols : null;
    } else {
      // Tags may span lines in raw text, so the block is highlighted as one text.
      const from = lines.at(first) - base;
      const to = last < wLast ? lines.at(last + 1) - 1 - base : text.length;
      let html = tokenizeHighlightRawEditor(text.slice(from, to));
      if (last === total - 1 && text.endsWith("\n")) html += " ";
      backdropSlice.innerHTML = html;
      lineSrc = [];
    }
    if (first !== slice.first || last !== slice.last) {
      const nums = new Array(last - first + 1);
      for (let i = first; i <= last; i++) nums[i - first] = i + 1;
      gutterSlice.textContent = nums.join("\n");
    }
    if (!perLine) hasCut = false;
    slice = { first, last, lines: perLine, plain, cols: hasCut ? sliceCols.from + ":" + sliceCols.to : "" };
    placeSlice();
  }

  function placeSlice() {
    const y = slice.first * LINE_PX - view.top;
    backdropSlice.style.transform = "translate(" + -view.left + "px," + y + "px)";
    gutterSlice.style.transform = "translateY(" + y + "px)";
  }

  function showValidity(cls, msg) {
    if (validity.className !== cls) validity.className = cls;
    if (validity.textContent !== msg) validity.textContent = msg;
  }

  // The validity check parses the whole text, so while typing it waits for a pause.
  function checkValidity() {
    clearTimeout(validityTimer);
    validityTimer = 0;
    if (mode !== "json") {
      showValidity("", "Raw / XML • Auto-tag on");
      return;
    }
    const v = jsonValidity(wholeText());
    showValidity(v.cls, v.msg);
  }

  // After a pause: the validity check, and a window grown by the edits made in it (a paste of
  // many lines) is brought back to the lines on screen.
  const windowTooLarge = () => windowed && wLast - wFirst > 4 * WINDOW_MARGIN + (view.height || 600) / LINE_PX;
  function afterPause() {
    if (windowTooLarge() && ta.selectionStart === ta.selectionEnd) {
      const first = Math.floor((view.top - PAD_TOP) / LINE_PX);
      windowAround(first, first + Math.ceil((view.height || 600) / LINE_PX));
    }
    checkValidity();
  }

  function scheduleValidity() {
    if (mode !== "json" && !windowed) return;
    clearTimeout(validityTimer);
    validityTimer = setTimeout(afterPause, VALIDITY_DELAY_MS);
  }

  // Brings the layers up to the text area's value. `caret` (the caret after the edit) tells
  // where the edit most likely ended.
  function syncVisuals(caret) {
    syncText(caret);
    renderSlice();
  }

  // Brings the whole text and the line index up to the text area's value.
  function syncText(caret) {
    let now = ta.value;
    if (now !== text) {
      const r = changedRange(text, now, caret);
      const inserted = now.slice(r.start, r.nowEnd);
      const removed = text.slice(r.start, r.beforeEnd);
      if (mode === "json") typoQuotes += countTypographicQuotes(inserted) - countTypographicQuotes(removed);
      const count = lines.count;
      lines.update(base + r.start, base + r.beforeEnd, inserted);
      wLast += lines.count - count;
      text = now;
      if (windowed) {
        history.note(base + r.start, removed, inserted);
        const line = lines.lineOf(base + r.nowEnd);
        const cols = lineText(line).length;
        if (lines.count !== count || cols > widest) {
          widest = Math.max(widest, cols + 80);
          sizeWindow();
        }
      }
    }
    if (typoQuotes > 0) {
      // Quotes are swapped one for one, so offsets and the line index stay as they are.
      const fixed = plainQuotesOutsideStrings(now);
      if (fixed !== now) {
        const a = ta.selectionStart;
        const b = ta.selectionEnd;
        ta.value = fixed;
        ta.setSelectionRange(a, b);
        text = now = fixed;
        typoQuotes = countTypographicQuotes(fixed);
      }
    }
  }

  function updateCursorStatus() {
    statusFrame = 0;
    const at = far ? far.start : base + Math.min(ta.selectionStart, text.length);
    const line = lines.lineOf(at);
    const label = "Ln " + (line + 1) + ", Col " + (at - lines.at(line) + 1);
    if (caretPos.textContent !== label) caretPos.textContent = label;
  }

  // The caret label is written a frame after the key's own frame. Drawn together, the edited
  // line and the status row far below it make the window repaint everything between them
  // (it repaints the box around all that changed); one frame apart, each is a small repaint.
  let statusFrame = 0;
  function scheduleCursorStatus() {
    if (statusFrame) return;
    statusFrame = requestAnimationFrame(() => { statusFrame = requestAnimationFrame(updateCursorStatus); });
  }

  function syncScroll() {
    readView();
    if (windowed && !ta.style.width && charWidth()) sizeWindow();
    const need = Math.floor((view.top - PAD_TOP) / LINE_PX);
    const needLast = Math.ceil((view.top + (view.height || 600)) / LINE_PX);
    const total = lines.count;
    // Cut lines are redrawn once the view nears the end of their drawn columns.
    const w = charW;
    const leftCol = w ? view.left / w : 0;
    const rightCol = w ? (view.left + view.width) / w : 0;
    const colsOut = hasCut && sliceCols &&
      ((sliceCols.from > 0 && leftCol < sliceCols.from + CUT_MARGIN_COLS / 4) || rightCol > sliceCols.to - CUT_MARGIN_COLS / 4);
    if (colsOut || (uncut && charWidth()) || (need < slice.first && slice.first > 0) || (needLast > slice.last + 1 && slice.last < total - 1)) renderSlice();
    else placeSlice();
  }

  // Reads the selection before the layers are written, so no layout is forced here.
  // The text is handed on before it is drawn, so nothing in drawing can keep an edit back.
  function changed() {
    syncText(ta.selectionEnd);
    scheduleCursorStatus();
    scheduleValidity();
    onChange(handedText());
    renderSlice();
  }

  // Undo and redo of a windowed text: the text area's own history ends whenever it is given
  // another window, so the editor keeps the edits itself, in offsets of the whole text.
  // Typing and deleting along one line within a second are one step, as in the text area.
  const history = {
    done: [],
    undone: [],
    note(at, removed, inserted, alone) {
      const last = this.done[this.done.length - 1];
      const now = Date.now();
      this.undone.length = 0;
      const oneLine = (step) => !step.inserted.includes("\n") && !step.removed.includes("\n");
      if (!alone && last && now - last.time < 1000 && oneLine(last) && oneLine({ inserted, removed })) {
        if (removed === "" && last.removed === "" && at === last.at + last.inserted.length) {
          last.inserted += inserted;
          last.time = now;
          return;
        }
        if (inserted === "" && last.inserted === "" && at + removed.length === last.at) {
          last.at = at;
          last.removed = removed + last.removed;
          last.time = now;
          return;
        }
      }
      this.done.push({ at, removed, inserted, time: now });
      if (this.done.length > 500) this.done.shift();
    },
  };

  // Replaces [at, at + len) of the whole text with `ins` and selects [a, b).
  function replaceWhole(at, len, ins, a, b) {
    const full = wholeText();
    if (mode === "json") typoQuotes += countTypographicQuotes(ins) - countTypographicQuotes(full.slice(at, at + len));
    text = full.slice(0, at) + ins + full.slice(at + len);
    head = "";
    tail = "";
    base = 0;
    lines.reset(text);
    wFirst = 0;
    wLast = lines.count - 1;
    far = { start: a, end: b, dir: "forward" };
    scheduleCursorStatus();
    scheduleValidity();
    onChange(handedText());
    windowAround(lines.lineOf(a), lines.lineOf(b));
    showRange(a, b);
    readView();
    renderSlice();
  }

  // Takes one step off `from` (undo: the edits done; redo: those undone) and back or again.
  function replay(from, to, again) {
    const step = from.pop();
    if (!step) return;
    to.push(step);
    const gone = again ? step.removed : step.inserted;
    const put = again ? step.inserted : step.removed;
    replaceWhole(step.at, gone.length, put, step.at + put.length, step.at + put.length);
  }
  const undo = () => replay(history.done, history.undone, false);
  const redo = () => replay(history.undone, history.done, true);

  // Keys that would act on the text area's text alone act on the whole text of a window.
  function windowKey(e) {
    const key = e.key;
    const k = key.length === 1 ? key.toLowerCase() : key;
    const mod = (e.ctrlKey || e.metaKey) && !e.altKey;
    if (mod && (k === "z" || k === "y")) {
      e.preventDefault();
      if (k === "y" || e.shiftKey) redo();
      else undo();
      return true;
    }
    const n = base + text.length + tail.length;
    if (mod && e.shiftKey && (k === "Home" || k === "End")) {
      e.preventDefault();
      const sel = selection();
      select(sel.dir === "backward" ? sel.end : sel.start, k === "Home" ? 0 : n, true);
      return true;
    }
    const step = !e.shiftKey || mod || e.altKey ? 0 : k === "ArrowUp" ? -1 : k === "ArrowDown" ? 1
      : k === "PageUp" ? -pageLines() : k === "PageDown" ? pageLines() : 0;
    if (step) {
      e.preventDefault();
      extendByLines(step);
      return true;
    }
    if (mod && !e.shiftKey && (k === "a" || k === "Home" || k === "End")) {
      e.preventDefault();
      if (k === "a") showRange(0, n);
      else showRange(k === "Home" ? 0 : n, k === "Home" ? 0 : n);
      scheduleCursorStatus();
      return true;
    }
    // The caret was left outside the window by scrolling: the key acts where it is.
    if (far && !["Control", "Shift", "Alt", "Meta"].includes(key)) showRange(far.start, far.end);
    if (key.startsWith("Arrow") || key.startsWith("Page") || key === "Home" || key === "End") holdAroundFocus();
    return false;
  }

  // Caret moves made here (typing over a closer) do not scroll the text area the way typed
  // text does; scroll sideways so the caret and the character after it stay in view.
  function revealCaret() {
    if (!charWidth()) return;
    const v = ta.value;
    const s = ta.selectionEnd;
    let col = 0;
    for (let i = v.lastIndexOf("\n", s - 1) + 1; i < s; i++) col = v[i] === "\t" ? col + 2 - (col % 2) : col + 1;
    const pad = parseFloat(getComputedStyle(ta).paddingLeft) || 0;
    const x = pad + col * charW;
    const left = scroller.scrollLeft;
    if (x + charW > left + scroller.clientWidth) scroller.scrollLeft = Math.ceil(x + charW + pad - scroller.clientWidth);
    else if (x < left + pad) scroller.scrollLeft = Math.max(0, Math.floor(x - pad));
    if (scroller.scrollLeft !== left) syncScroll();
  }

  // Runs one editor-made edit; the input events it causes are folded into one update.
  function edit(fn) {
    handling = true;
    try {
      fn();
    } finally {
      handling = false;
    }
    changed();
  }

  function onKeyDown(e) {
    if (windowed && windowKey(e)) return;
    const key = e.key;
    const format = mode === "json" && e.shiftKey && (e.ctrlKey || e.metaKey || e.altKey) && (e.code === "KeyF" || key === "F" || key === "f");
    // Most keys type plainly: leave them before reading the text or the selection.
    if (!format && (e.ctrlKey || e.metaKey || !EDITING_KEYS.has(key))) return;
    const v = ta.value;
    const s = ta.selectionStart;
    const en = ta.selectionEnd;
    if (format) {
      e.preventDefault();
      const whole = wholeText();
      const formatted = formatJsonText(whole);
      if (formatted === null) {
        showToast("Invalid JSON", true);
        return;
      }
      if (windowed) {
        history.note(0, whole, formatted, true);
        replaceWhole(0, whole.length, formatted, formatted.length, formatted.length);
        return;
      }
      edit(() => {
        ta.setSelectionRange(0, v.length);
        insertAtCursorUndoable(ta, formatted, formatted.length);
      });
      return;
    }
    if (key === "Tab") {
      e.preventDefault();
      if (s === en && !e.shiftKey) {
        edit(() => insertAtCursorUndoable(ta, "  ", 2));
        return;
      }
      const from = v.lastIndexOf("\n", s - 1) + 1;
      let to = v.indexOf("\n", en);
      if (to < 0) to = v.length;
      const block = v.slice(from, to).split("\n")
        .map((l) => (e.shiftKey ? l.replace(/^ {1,2}/, "") : "  " + l)).join("\n");
      edit(() => {
        ta.setSelectionRange(from, to);
        insertAtCursorUndoable(ta, block, block.length);
        ta.setSelectionRange(from, from + block.length);
      });
      return;
    }
    if (s !== en && key.length === 1 && "{[(\"'".includes(key)) {
      e.preventDefault();
      const inner = v.slice(s, en);
      edit(() => {
        insertAtCursorUndoable(ta, key + inner + PAIR_MAP[key], 1);
        ta.setSelectionRange(s + 1, s + 1 + inner.length);
      });
      return;
    }
    if (s === en && key.length === 1 && CLOSING_SET.has(key) && key !== ">" && v[s] === key) {
      e.preventDefault();
      ta.setSelectionRange(s + 1, s + 1);
      revealCaret();
      scheduleCursorStatus();
      return;
    }
    if (s === en && (key === '"' || key === "'")) {
      const from = v.lastIndexOf("\n", s - 1) + 1;
      const next = v[s];
      if (v[s - 1] !== "\\" && countUnescapedQuotesInLine(v.slice(from, s), key) % 2 === 0 &&
          !(next !== undefined && /[\p{L}\p{N}_"']/u.test(next))) {
        e.preventDefault();
        edit(() => insertAtCursorUndoable(ta, key + key, 1));
      }
      return;
    }
    if (s === en && (key === "{" || key === "[" || key === "(")) {
      const next = v[s];
      if (!(next !== undefined && /[\p{L}\p{N}_]/u.test(next))) {
        e.preventDefault();
        edit(() => insertAtCursorUndoable(ta, key + PAIR_MAP[key], 1));
      }
      return;
    }
    if (s === en && key === ">") {
      const before = v.slice(Math.max(0, s - 200), s);
      const m = /<([A-Za-z][A-Za-z0-9_:-]*)(?:\s[^<>]*)?$/.exec(before);
      if (m && !before.endsWith("/") && !VOID_HTML_TAGS.has(m[1].toLowerCase())) {
        e.preventDefault();
        edit(() => insertAtCursorUndoable(ta, "></" + m[1] + ">", 1));
      }
      return;
    }
    if (key === "Backspace" && s === en && s > 0 && s < v.length && PAIR_MAP[v[s - 1]] === v[s]) {
      e.preventDefault();
      edit(() => {
        ta.setSelectionRange(s - 1, s + 1);
        let done = false;
        try {
          done = document.execCommand("delete", false);
        } catch (err) {
          done = false;
        }
        if (!done) {
          ta.setRangeText("", s - 1, s + 1, "start");
        }
      });
      return;
    }
    if (key === "Enter") {
      e.preventDefault();
      const from = v.lastIndexOf("\n", s - 1) + 1;
      const base = /^[ \t]*/.exec(v.slice(from, s))[0];
      const b = v[s - 1];
      const a = v[en];
      const between = (b === "{" && a === "}") || (b === "[" && a === "]") || (b === "(" && a === ")") ||
        (b === ">" && v.startsWith("</", en));
      if (between) {
        const text = "\n" + base + "  \n" + base;
        edit(() => insertAtCursorUndoable(ta, text, 1 + base.length + 2));
      } else {
        const deeper = /[{[(]$/.test(v.slice(from, s).replace(/[ \t]+$/, "")) ? "  " : "";
        const text = "\n" + base + deeper;
        edit(() => insertAtCursorUndoable(ta, text, text.length));
      }
    }
  }

  ta.addEventListener("keydown", onKeyDown);
  ta.addEventListener("input", () => { if (!handling) changed(); });
  ta.addEventListener("beforeinput", (e) => {
    if (!windowed || (e.inputType !== "historyUndo" && e.inputType !== "historyRedo")) return;
    e.preventDefault();
    if (e.inputType === "historyUndo") undo();
    else redo();
  });
  if (windowed) {
    ta.addEventListener("mousedown", onPress);
    // The menu's Select All selects what the text area holds: it is given all of the text.
    ta.addEventListener("contextmenu", () => {
      if (wFirst > 0 || wLast < lines.count - 1) placeWindow(0, lines.count - 1);
    });
  } else {
    ta.addEventListener("mousedown", () => { far = null; });
  }
  scroller.addEventListener("scroll", syncScroll);
  if (typeof ResizeObserver === "function") new ResizeObserver(() => syncScroll()).observe(scroller);
  // A selection of the whole text (Ctrl+A) put all of it in the text area: once it is let go,
  // the window shrinks back after a pause.
  const caretMoved = () => {
    scheduleCursorStatus();
    if (windowTooLarge()) scheduleValidity();
  };
  ta.addEventListener("click", caretMoved);
  ta.addEventListener("keyup", caretMoved);
  if (windowed) placeWindow(0, Math.min(lines.count - 1, 2 * WINDOW_MARGIN));
  syncVisuals(0);
  checkValidity();
  return box;
}

export { plainQuotesOutsideStrings, jsonValidity, highlightEnvVarsInEscaped, tokenizeHighlightJsonEditor, tokenizeHighlightRawEditor, countUnescapedQuotesInLine, insertAtCursorUndoable, createSmartCodeEditor };

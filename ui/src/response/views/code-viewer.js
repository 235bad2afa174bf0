// The virtualised code viewer of the Pretty and Raw modes: numbered lines, colours for pretty
// JSON, foldable brackets and line search. Only lines in the scroll window exist in the page.
import { ICONS } from "../../shell/shell.js";
import { bindDebouncedFilter } from "../cache.js";
import { esc, createWindowPainter, setPartText, setPartHtml, setClass, part, bodySize } from "./kit.js";
import { findPieces, getPrettyCodeModel, getPlainChunkedLines } from "./code-lines.js";
import { highlightMatchHtml } from "./json-tree.js";
/** @typedef {import("../../state/state.js").PageTab} PageTab */
/** @typedef {import("../../state/state.js").ResponseData} ResponseData */

const LINE_H = 20;
const OVERSCAN = 18;
const HIGHLIGHT_LIMIT = 2000;

// Character tests of the line colouring, by code: " - 0-9 . e E + t f n { } [ ] : ,
const isDigit = (c) => c >= 48 && c <= 57;
const isNumberChar = (c) => isDigit(c) || c === 46 || c === 101 || c === 69 || c === 43 || c === 45;
const isWordChar = (c) => isDigit(c) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
const isPunc = (c) => c === 123 || c === 125 || c === 91 || c === 93 || c === 58 || c === 44;
// Characters that end a run of uncoloured text: a quote, "-", digits, t f n, punctuation.
const endsPlain = (c) => c === 34 || c === 45 || isDigit(c) || c === 116 || c === 102 || c === 110 || isPunc(c);

// true, false or null at i, not followed by a letter, digit or "_"; else "".
function keywordAt(s, i) {
  for (const word of ["true", "false", "null"]) {
    if (s.startsWith(word, i) && !(i + word.length < s.length && isWordChar(s.charCodeAt(i + word.length)))) return word;
  }
  return "";
}

/**
 * @param {string} line
 * @param {string} q
 */
function tokenizeHighlightJsonLine(line, q) {
  const s = String(line);
  if (s.length > HIGHLIGHT_LIMIT) return highlightMatchHtml(s, q);
  const mark = q ? (t) => highlightMatchHtml(t, q) : esc;
  let out = "";
  let i = 0;
  const n = s.length;
  while (i < n) {
    const c = s.charCodeAt(i);
    let word;
    if (c === 34) {
      let j = i + 1;
      while (j < n && s.charCodeAt(j) !== 34) j += s.charCodeAt(j) === 92 ? 2 : 1;
      const inner = s.slice(i + 1, Math.min(j, n));
      let k = j + 1;
      while (k < n && (s.charCodeAt(k) === 32 || s.charCodeAt(k) === 9)) k++;
      const cls = k < n && s.charCodeAt(k) === 58 ? "j-key-code" : "j-str";
      out += '<span class="' + cls + '">"' + mark(inner) + (j < n ? '"' : "") + "</span>";
      i = j + 1;
    } else if (c === 45 || isDigit(c)) {
      let j = i + 1;
      while (j < n && isNumberChar(s.charCodeAt(j))) j++;
      out += '<span class="j-num">' + mark(s.slice(i, j)) + "</span>";
      i = j;
    } else if ((c === 116 || c === 102 || c === 110) && (word = keywordAt(s, i))) {
      out += '<span class="' + (word === "null" ? "j-null" : "j-bool") + '">' + mark(word) + "</span>";
      i += word.length;
    } else if (isPunc(c)) {
      out += '<span class="j-punc">' + s[i] + "</span>";
      i++;
    } else {
      let j = i + 1;
      while (j < n && !endsPlain(s.charCodeAt(j))) j++;
      out += mark(s.slice(i, j));
      i = j;
    }
  }
  return out;
}

/**
 * @param {HTMLElement} viewport
 * @param {ResponseData} resp
 * @param {string} kind
 * @param {PageTab | null} tab  (none: a text with no search field)
 * @param {HTMLInputElement | null} filterInput
 */
function mountVirtualCodeViewer(viewport, resp, kind, tab, filterInput) {
  const spacer = document.createElement("div");
  spacer.className = "jp-spacer";
  viewport.appendChild(spacer);
  const model = kind === "pretty-json" ? getPrettyCodeModel(resp) : null;
  const chunks = model ? null : getPlainChunkedLines(resp, kind === "raw" ? "raw" : "pretty");
  const folded = new Set();
  let visible = new Int32Array(0);
  let search = "";

  function rebuild() {
    search = tab ? String(tab.respFilter == null ? "" : tab.respFilter).trim().toLowerCase() : "";
    if (model) {
      const starts = model.starts;
      if (search) {
        visible = Int32Array.from(findPieces(model, model.lineCount, (i) => starts[i], (i) => starts[i + 1] - 1, search));
      } else {
        const n = model.lineCount;
        const out = new Int32Array(n);
        let k = 0;
        for (let i = 0; i < n; i++) {
          out[k++] = i;
          if (folded.has(i)) i = model.closeOf[i];
        }
        visible = k === n ? out : out.slice(0, k);
      }
    } else if (search) {
      visible = Int32Array.from(findPieces(chunks, chunks.count, (i) => chunks.starts[i], (i) => chunks.ends[i], search));
    } else {
      visible = new Int32Array(chunks.count);
      for (let i = 0; i < chunks.count; i++) visible[i] = i;
    }
    painter.reset();
  }

  function createLine() {
    const el = document.createElement("div");
    el.className = "jp-line vrow";
    const gutter = part("span", "jp-gutter");
    const num = part("span", "jp-num");
    const fold = part("button", "jp-fold-btn hidden");
    fold.el.type = "button";
    gutter.el.append(num.el, fold.el);
    const code = part("span", "jp-code");
    el.append(gutter.el, code.el);
    return { el, num, fold, code, icon: null, shown: "" };
  }

  // A line's code is redrawn only when what it shows changed (line, fold state, search).
  function fillLine(row, pos) {
    const idx = visible[pos];
    if (model) {
      row.el.dataset.line = idx;
      setPartText(row.num, String(idx + 1));
      const block = !search ? model.block(idx) : null;
      const isFolded = block !== null && folded.has(idx);
      setClass(row.fold, block ? "jp-fold-btn" : "jp-fold-btn hidden");
      const icon = block ? (isFolded ? "right" : "down") : "";
      if (row.icon !== icon) {
        row.icon = icon;
        row.fold.el.innerHTML = icon === "right" ? ICONS.chevronRight : icon === "down" ? ICONS.chevronDown : "";
      }
      const key = idx + (isFolded ? "+" : "-") + search;
      if (row.shown === key) return;
      row.shown = key;
      let h = tokenizeHighlightJsonLine(model.line(idx), search);
      if (isFolded) {
        h += '<span class="jp-folded-pill">… ' + block.countLines + " lines</span>" +
          '<span class="j-punc">' + block.closeCh + "</span>" + (block.comma ? '<span class="j-punc">,</span>' : "");
      }
      pendingCode.push(row);
      pendingHtml.push('<span class="jp-code">' + h + "</span>");
      return;
    }
    const lineNo = chunks.lineNos[idx];
    setPartText(row.num, lineNo === 0 ? "·" : String(lineNo));
    const text = chunks.chunk(idx);
    if (search) setPartHtml(row.code, highlightMatchHtml(text, search));
    else setPartText(row.code, text);
  }

  // The coloured lines of one paint are parsed together: one parse instead of one per line.
  const pendingCode = [];
  const pendingHtml = [];
  function flushCode() {
    if (pendingCode.length === 0) return;
    const tpl = document.createElement("template");
    tpl.innerHTML = pendingHtml.join("");
    const made = tpl.content.children;
    for (let j = pendingCode.length - 1; j >= 0; j--) {
      const row = pendingCode[j];
      const el = made[j];
      row.code.el.replaceWith(el);
      row.code.el = el;
      row.code.html = true;
    }
    pendingCode.length = 0;
    pendingHtml.length = 0;
  }

  const painter = createWindowPainter({
    viewport, spacer, rowH: LINE_H, overscan: OVERSCAN, count: () => visible.length,
    createRow: createLine, fillRow: fillLine, afterFill: flushCode, emptyText: "No matching lines",
  });
  const paint = (force) => painter.paint(force);

  spacer.addEventListener("click", (ev) => {
    if (!model || search) return;
    if (!/** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jp-fold-btn, .jp-folded-pill"))) return;
    const line = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jp-line"));
    const idx = line ? Number(line.dataset.line) : -1;
    if (!(idx >= 0 && model.closeOf[idx] >= 0)) return;
    if (folded.has(idx)) folded.delete(idx);
    else folded.add(idx);
    rebuild();
    paint(true);
  });

  if (filterInput) {
    bindDebouncedFilter(filterInput, tab, bodySize(resp), () => {
      viewport.scrollTop = 0;
      rebuild();
      paint(true);
    });
  }
  rebuild();
  paint(true);
}

export { tokenizeHighlightJsonLine, mountVirtualCodeViewer };

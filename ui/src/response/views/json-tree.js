// The virtualised JSON tree: the visible part of the parsed body is flattened into rows and
// only the rows inside the scroll window (plus an overscan margin) exist in the document.
import { ICONS, showToast } from "../../shell/shell.js";
import { exactCopyText, exactBindValue } from "../../tools/json-text.js";
import { copyTextWithToast } from "../../tools/clipboard.js";
import { openBindVariableModal } from "../../composer/capture.js";
import { parseSmartJsonQuery, resolveQueryField, compareQuerySort } from "../filter-query.js";
import { setHiddenProp, bindDebouncedFilter, getNumberTexts } from "../cache.js";
import { esc, textOf, createWindowPainter, setPartText, setPartHtml, setClass, setRowParts, part, pathBarHtml, bodySize } from "./kit.js";
/** @typedef {import("../../state/state.js").PageTab} PageTab */
/** @typedef {import("../../state/state.js").ResponseData} ResponseData */
/** @typedef {import("../../tools/json-text.js").NumberTexts} NumberTexts */
/** @typedef {import("../../tools/json-text.js").JsonValue} JsonValue */

const ROW_H = 24;
const OVERSCAN = 14;
const MAX_FLAT_NODES = 200000;
const SEARCH_EXPAND_STOP = 60000;
// The first build of a shown tree makes the rows of the first screen and this many more, then
// goes on in slices of this many milliseconds.
const FIRST_BUILD_ROWS = 400;
const BUILD_SLICE_MS = 12;
const EXPAND_CAP = 180000;
const MAX_OPEN_DEPTH = 1000;
const INDENT = 18;
const IDENT_RE = /^[A-Za-z_$][\w$]*$/;

function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

/**
 * @param {string} parentPath
 * @param {string | number} keyOrIdx
 * @param {boolean} isArrayItem
 */
function formatChildPath(parentPath, keyOrIdx, isArrayItem) {
  if (isArrayItem) return parentPath + "[" + keyOrIdx + "]";
  const key = String(keyOrIdx);
  return IDENT_RE.test(key) ? parentPath + "." + key : parentPath + "[" + JSON.stringify(key) + "]";
}

/**
 * @param {string} text
 * @param {string} q
 */
function highlightMatchHtml(text, q) {
  const s = text == null ? "" : String(text);
  if (!q) return esc(s);
  const lower = s.toLowerCase();
  const needle = String(q).toLowerCase();
  if (lower.length !== s.length) {
    // Lower-casing changed the length: find the matches on the text itself.
    return splitMarks(s, new RegExp(needle.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu"));
  }
  let out = "";
  let from = 0;
  for (;;) {
    const at = lower.indexOf(needle, from);
    if (at < 0 || needle.length === 0) break;
    out += esc(s.slice(from, at)) + '<mark class="j-hl">' + esc(s.slice(at, at + needle.length)) + "</mark>";
    from = at + needle.length;
  }
  return out + esc(s.slice(from));
}

function splitMarks(s, re) {
  let out = "";
  let from = 0;
  re.lastIndex = 0;
  let m;
  while ((m = re.exec(s)) !== null) {
    if (m[0].length === 0) { re.lastIndex++; continue; }
    out += esc(s.slice(from, m.index)) + '<mark class="j-hl">' + esc(m[0]) + "</mark>";
    from = m.index + m[0].length;
  }
  return out + esc(s.slice(from));
}

function keyMatches(key, q) {
  return key !== null && key !== undefined && String(key).toLowerCase().includes(q);
}

/**
 * The text a scalar shows: a number as the body wrote it (`texts`, a NumberTexts, knows it by
 * its container and key), anything else as its script text.
 * @param {JsonValue} v
 * @param {NumberTexts | null} texts
 * @param {JsonValue} parent
 * @param {string | number} key
 */
function scalarText(v, texts, parent, key) {
  if (v === null) return "null";
  if (typeof v === "number") return texts ? texts.of(v, parent, key) : String(v);
  return textOf(v);
}

function scalarMatches(key, v, q, texts, parent) {
  return keyMatches(key, q) || scalarText(v, texts, parent, key).toLowerCase().includes(q);
}

// Children of a container as [key, value] pairs.
function childEntries(v) {
  if (Array.isArray(v)) return v.map((x, i) => [i, x]);
  return Object.keys(v).map((k) => [k, v[k]]);
}

/**
 * The walks below keep their own stack: bodies may nest deeper than the script stack.
 * `parent` is the container holding the value (null for the body itself).
 * @param {string | number} keyOrIdx
 * @param {JsonValue} value
 * @param {string} q
 * @param {NumberTexts | null} texts
 * @param {JsonValue} parent
 */
function subtreeMatches(keyOrIdx, value, q, texts, parent) {
  if (!q) return true;
  const stack = [[keyOrIdx, value, parent === undefined ? null : parent]];
  while (stack.length) {
    const [key, v, up] = stack.pop();
    if (v === null || typeof v !== "object") {
      if (scalarMatches(key, v, q, texts, up)) return true;
      continue;
    }
    if (keyMatches(key, q)) return true;
    const kids = childEntries(v);
    for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i][0], kids[i][1], v]);
  }
  return false;
}

/**
 * @param {JsonValue} root
 * @param {string} q
 * @param {NumberTexts | null} texts
 */
function computeContainerMatchMap(root, q, texts) {
  const map = new Map();
  if (root === null || typeof root !== "object") return map;
  // Post-order over containers with parallel stacks; scalars are tested in place.
  const vals = [root];
  const keys = [null];
  const names = [Array.isArray(root) ? null : Object.keys(root)];
  const next = [0];
  const childMatch = [false];
  while (vals.length) {
    const top = vals.length - 1;
    const v = vals[top];
    const ownNames = names[top];
    const len = ownNames ? ownNames.length : v.length;
    let descended = false;
    while (next[top] < len) {
      const i = next[top]++;
      const k = ownNames ? ownNames[i] : i;
      const c = ownNames ? v[k] : v[i];
      if (c !== null && typeof c === "object") {
        vals.push(c);
        keys.push(k);
        names.push(Array.isArray(c) ? null : Object.keys(c));
        next.push(0);
        childMatch.push(false);
        descended = true;
        break;
      }
      if (!childMatch[top] && scalarMatches(k, c, q, texts, v)) childMatch[top] = true;
    }
    if (descended) continue;
    const selfMatch = keyMatches(keys[top], q);
    const matched = selfMatch || childMatch[top];
    map.set(v, { matched, childMatch: childMatch[top], selfMatch });
    vals.pop();
    keys.pop();
    names.pop();
    next.pop();
    childMatch.pop();
    if (matched && vals.length) childMatch[vals.length - 1] = true;
  }
  return map;
}

function preview(v, max, texts, parent, key) {
  if (v === null) return "null";
  if (Array.isArray(v)) return "[…]";
  if (typeof v === "object") return "{…}";
  if (typeof v === "number") return scalarText(v, texts, parent, key);
  const t = JSON.stringify(v);
  return t.length > max ? t.slice(0, max) + '…"' : t;
}

/**
 * @param {JsonValue} v
 * @param {NumberTexts | null} texts
 */
function summarizeContainer(v, texts) {
  if (Array.isArray(v)) {
    if (v.length === 0) return "[]";
    const parts = v.slice(0, 2).map((x, i) => preview(x, 36, texts, v, i));
    return "[ " + parts.join(", ") + (v.length > 2 ? ", …" : "") + " ]";
  }
  const keys = Object.keys(v);
  if (keys.length === 0) return "{}";
  const parts = keys.slice(0, 2).map((k) => k + ": " + preview(v[k], 32, texts, v, k));
  return "{ " + parts.join(", ") + (keys.length > 2 ? ", …" : "") + " }";
}

/**
 * @param {JsonValue} root
 */
function buildDefaultTreeExpanded(root) {
  const set = new Set(["$"]);
  const walk = (v, path, depth) => {
    if (v === null || typeof v !== "object") return;
    if (Array.isArray(v)) {
      if (v.length === 0) return;
      if (depth === 0) {
        set.add(path);
        const upto = v.length > 30 ? 1 : v.length;
        for (let i = 0; i < upto; i++) walk(v[i], path + "[" + i + "]", 1);
      } else if (depth === 1) {
        set.add(path);
        const upto = v.length > 30 ? 1 : v.length;
        for (let i = 0; i < upto; i++) {
          if (v[i] !== null && typeof v[i] === "object") set.add(path + "[" + i + "]");
        }
      }
      return;
    }
    const keys = Object.keys(v);
    if (keys.length === 0 || keys.length > 60 || depth > 2) return;
    set.add(path);
    if (depth <= 1) for (const k of keys) walk(v[k], formatChildPath(path, k, false), depth + 1);
  };
  walk(root, "$", 0);
  return set;
}

function countTag(node) {
  if (node.matchedCount !== undefined) return node.matchedCount + " / " + node.count + " items";
  const unit = node.isArr ? "item" : "key";
  return node.count + " " + unit + (node.count === 1 ? "" : "s");
}

// One tree row: its element and the parts it may show, filled in place as the window moves.
function createTreeRow() {
  const el = document.createElement("div");
  el.className = "jt-row vrow";
  const copy = part("button", "jt-hover-copy");
  copy.el.type = "button";
  copy.el.textContent = "Copy";
  const colon = part("span", "jt-colon");
  colon.el.textContent = ":";
  return {
    el, indent: part("span", "jt-indent"), caret: part("span", "jt-caret"),
    badge: part("span", "jt-badge"), key: part("span"), colon, count: part("span"),
    summary: part("span", "jt-summary"), val: part("span"), copy, icon: null, indentW: -1, title: "",
  };
}

// The text of a key or a value, with search marks when a search is in force.
function setMarked(p, text, q) {
  if (q) setPartHtml(p, highlightMatchHtml(text, q));
  else setPartText(p, text);
}

function fillScalar(row, node, texts) {
  const { val: v, q } = node;
  const p = row.val;
  let title = "";
  if (v === null) {
    setClass(p, "jt-val-wrap j-null");
    setPartText(p, "null");
  } else if (typeof v === "boolean" || typeof v === "number") {
    setClass(p, "jt-val-wrap " + (typeof v === "boolean" ? "j-bool" : "j-num"));
    setMarked(p, scalarText(v, texts, node.parent, node.keyOrIdx), q);
  } else {
    const s = String(v);
    const shown = s.length > 360 ? s.slice(0, 360) + "…" : s;
    if (s.length > 100) title = s.slice(0, 1200);
    setClass(p, "jt-val-wrap j-str");
    if (q) setPartHtml(p, '"' + highlightMatchHtml(shown, q) + '"');
    else setPartText(p, '"' + shown + '"');
  }
  if (row.title !== title) {
    row.title = title;
    if (title) p.el.title = title;
    else p.el.removeAttribute("title");
  }
}

function fillTreeRow(row, node, index, selectedPath, texts) {
  const cls = node.pathStr === selectedPath ? "jt-row vrow selected" : "jt-row vrow";
  // Read back: a click on a leaf moves the selection class without a repaint.
  if (row.el.className !== cls) row.el.className = cls;
  row.el.dataset.i = index;
  const parts = [];
  if (node.depth > 0) {
    const w = node.depth * INDENT;
    if (row.indentW !== w) {
      row.indentW = w;
      row.indent.el.style.width = w + "px";
    }
    parts.push(row.indent);
  }
  setClass(row.caret, node.hasChildren ? "jt-caret" : "jt-caret leaf");
  if (row.icon !== node.expanded) {
    row.icon = node.expanded;
    row.caret.el.innerHTML = node.expanded ? ICONS.chevronDown : ICONS.chevronRight;
  }
  parts.push(row.caret);
  if (node.isContainer) {
    setClass(row.badge, node.isArr ? "jt-badge arr" : "jt-badge obj");
    setPartText(row.badge, node.isArr ? "[]" : "{}");
    parts.push(row.badge);
  }
  if (node.keyOrIdx === null) {
    setClass(row.key, "j-key");
    setPartText(row.key, "root");
    parts.push(row.key);
  } else {
    setClass(row.key, node.isArrayItem ? "jt-idx" : "j-key");
    setMarked(row.key, String(node.keyOrIdx), node.q);
    parts.push(row.key, row.colon);
  }
  if (node.isContainer) {
    setClass(row.count, node.matchedCount !== undefined ? "jt-count-tag filtered" : "jt-count-tag");
    setPartText(row.count, countTag(node));
    parts.push(row.count);
    if (node.hasChildren && !node.expanded) {
      setPartText(row.summary, summarizeContainer(node.val, texts));
      parts.push(row.summary);
    }
  } else {
    fillScalar(row, node, texts);
    parts.push(row.val);
  }
  parts.push(row.copy);
  setRowParts(row, parts);
}

/**
 * @param {HTMLElement} content
 * @param {HTMLElement | null} toolbar
 * @param {PageTab} tab
 * @param {ResponseData} resp
 * @param {JsonValue} parsed
 * @param {HTMLInputElement} filterInput
 */
function mountVirtualJsonTree(content, toolbar, tab, resp, parsed, filterInput) {
  if (!tab._treeExpanded || tab._treeRespRef !== tab.response) {
    setHiddenProp(tab, "_treeExpanded", buildDefaultTreeExpanded(parsed));
    setHiddenProp(tab, "_treeRespRef", tab.response);
  }
  const box = document.createElement("div");
  box.className = "json-explorer-box jt-box";
  box.innerHTML =
    '<div class="view-notice" hidden></div>' +
    '<div class="json-scroll-viewport jt-viewport"><div class="jt-spacer"></div></div>' +
    pathBarHtml("activeJsonPath", "$",
      [["btnBindTreeVar", "Bind Variable"], ["btnCopyPath", "Copy Path"], ["btnCopyNodeVal", "Copy Value"]]);
  content.appendChild(box);
  const notice = /** @type {HTMLElement} */ (box.querySelector(".view-notice"));
  const viewport = /** @type {HTMLElement} */ (box.querySelector(".jt-viewport"));
  const spacer = /** @type {HTMLElement} */ (box.querySelector(".jt-spacer"));
  const pathLabel = /** @type {HTMLElement} */ (box.querySelector("#activeJsonPath"));
  const texts = getNumberTexts(resp);

  const overrides = new Map();
  let selectedPath = "$";
  let selectedValue = parsed;
  let flat = [];
  let filtered = false;

  // The flat list of shown rows, built depth first with an explicit stack so that the first
  // build can stop once the rows on screen exist, paint them, and go on in short slices
  // while the page keeps answering input. `build.gen` cancels a build that a newer one replaced.
  const build = { gen: 0 };

  function rebuildFlatNodes(inSlices) {
    const gen = ++build.gen;
    const query = parseSmartJsonQuery(tab.respFilter, texts);
    const q = query.mode === "text" ? query.textQuery : "";
    const expr = query.mode === "expr" ? query : null;
    filtered = query.mode === "text" || query.mode === "expr";
    const matchMap = q ? computeContainerMatchMap(parsed, q, texts) : null;
    const expandedSet = tab._treeExpanded;
    const out = [];
    let capped = false;
    let searchCapped = false;
    let depthCapped = false;
    // Frames of the containers whose children are being listed: { val, path, depth, kept, keys, n, i, inItem }.
    const stack = [];

    const visit = (val, key, path, depth, isArrayItem, inItem, parent) => {
      if (out.length >= MAX_FLAT_NODES) { capped = true; return; }
      const isArr = Array.isArray(val);
      const isContainer = val !== null && typeof val === "object";
      let entry = null;
      if (q) {
        if (isContainer) {
          entry = matchMap.get(val);
          if (!entry || !entry.matched) return;
        } else if (!scalarMatches(key, val, q, texts, parent)) {
          return;
        }
      }
      const keys = isContainer && !isArr ? Object.keys(val) : null;
      const count = isArr ? val.length : keys ? keys.length : 0;
      let kept = null;
      if (expr && isArr && !inItem && val.length > 0 && isObj(val[0])) {
        kept = [];
        for (let i = 0; i < val.length; i++) if (expr.predicate(val[i], i)) kept.push(i);
        if (expr.sortField) {
          const f = expr.sortField;
          const keyed = kept.map((i) => ({ i, v: resolveQueryField(val[i], f) }));
          keyed.sort((a, b) => compareQuerySort(a.v, b.v, expr.sortAsc));
          kept = keyed.map((k) => k.i);
        }
        if (expr.limit) kept = kept.slice(0, expr.limit);
      }
      const hasChildren = kept ? kept.length > 0 : count > 0;
      let expanded = false;
      if (hasChildren) {
        const ov = overrides.get(path);
        if (q) {
          if (ov !== undefined) expanded = ov;
          else if (entry.childMatch) {
            expanded = out.length < SEARCH_EXPAND_STOP;
            if (!expanded) searchCapped = true;
          }
        } else if (expr) {
          expanded = ov !== undefined ? ov : kept ? true : inItem ? false : depth <= 2;
        } else {
          expanded = expandedSet.has(path);
        }
        if (expanded && depth >= MAX_OPEN_DEPTH) {
          expanded = false;
          depthCapped = true;
        }
      }
      const node = {
        pathStr: path, keyOrIdx: key, val, parent, isArr, isContainer, isArrayItem, count,
        matchedCount: kept ? kept.length : undefined, hasChildren, depth, expanded, q,
      };
      out.push(node);
      if (!expanded) return;
      stack.push({ val, path, depth, kept, keys, n: kept ? kept.length : count, i: 0, inItem: kept ? true : inItem });
    };

    // Lists children until the stack is empty (true) or `stopAt` rows or `deadline` is reached.
    const run = (stopAt, deadline) => {
      let tick = 0;
      while (stack.length) {
        const f = stack[stack.length - 1];
        if (f.i >= f.n) { stack.pop(); continue; }
        if (out.length >= MAX_FLAT_NODES) { capped = true; stack.length = 0; break; }
        if (out.length >= stopAt) return false;
        if (deadline && (++tick & 255) === 0 && performance.now() > deadline) return false;
        const n = f.i++;
        if (f.kept) {
          const i = f.kept[n];
          const cp = f.path + "[" + i + "]";
          if (n === 0 && !overrides.has(cp)) overrides.set(cp, true);
          visit(f.val[i], i, cp, f.depth + 1, true, true, f.val);
        } else if (f.keys) {
          const k = f.keys[n];
          visit(f.val[k], k, formatChildPath(f.path, k, false), f.depth + 1, false, f.inItem, f.val);
        } else {
          visit(f.val[n], n, f.path + "[" + n + "]", f.depth + 1, true, f.inItem, f.val);
        }
      }
      return true;
    };

    const finish = () => {
      const notes = [];
      if (capped) {
        notes.push("Showing the first " + MAX_FLAT_NODES.toLocaleString() +
          " rows only. Collapse nodes, filter, or use Table to reach the rest.");
      }
      if (searchCapped) {
        notes.push("Search opened matches in the first " + SEARCH_EXPAND_STOP.toLocaleString() +
          " rows only; further matches are listed collapsed.");
      }
      if (depthCapped) {
        notes.push("Nodes nested deeper than " + MAX_OPEN_DEPTH.toLocaleString() + " levels stay collapsed; use Raw to read them.");
      }
      notice.textContent = notes.join(" ");
      notice.hidden = notes.length === 0;
    };

    visit(parsed, null, "$", 0, false, false, null);
    const firstRows = Math.ceil((viewport.scrollTop + (viewport.clientHeight || 1000)) / ROW_H) + FIRST_BUILD_ROWS;
    const done = run(inSlices ? firstRows : Infinity, 0);
    flat = out;
    // Marks the view while the rest of the rows are made (what the notice says waits for them).
    if (done) {
      finish();
      delete box.dataset.building;
    } else {
      box.dataset.building = "1";
    }
    painter.reset();
    if (done) return;
    const slice = () => {
      if (gen !== build.gen || !box.isConnected) return;
      const end = run(Infinity, performance.now() + BUILD_SLICE_MS);
      if (end) {
        finish();
        delete box.dataset.building;
      }
      painter.reset();
      painter.paint(false);
      if (!end) setTimeout(slice, 0);
    };
    setTimeout(slice, 0);
  }

  const painter = createWindowPainter({
    viewport, spacer, rowH: ROW_H, overscan: OVERSCAN, count: () => flat.length,
    createRow: createTreeRow, fillRow: (row, i) => fillTreeRow(row, flat[i], i, selectedPath, texts),
    emptyText: "No matching keys or values",
  });

  function refresh(inSlices) {
    rebuildFlatNodes(inSlices);
    painter.paint(true);
  }

  function toggle(node) {
    if (!node.hasChildren) return;
    if (filtered) overrides.set(node.pathStr, !node.expanded);
    else if (node.expanded) tab._treeExpanded.delete(node.pathStr);
    else tab._treeExpanded.add(node.pathStr);
    refresh();
  }

  function select(node) {
    selectedPath = node.pathStr;
    selectedValue = node.val;
    pathLabel.textContent = selectedPath;
    pathLabel.title = selectedPath;
  }

  spacer.addEventListener("click", (ev) => {
    const row = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jt-row"));
    if (!row) return;
    const node = flat[Number(row.dataset.i)];
    if (!node) return;
    if (/** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jt-hover-copy"))) {
      ev.stopPropagation();
      copyTextWithToast(exactCopyText(resp, node.pathStr, node.val), "Copied " + node.pathStr);
      return;
    }
    select(node);
    if (node.hasChildren) {
      toggle(node);
    } else {
      spacer.querySelectorAll(".jt-row.selected").forEach((r) => r.classList.remove("selected"));
      row.classList.add("selected");
    }
  });

  // The keyboard: the tree takes focus (Tab, or a click on a row) and moves its selection:
  // Up and Down to the row above or below, Right opens a closed node or goes to its first
  // child, Left closes an open node or goes to its parent, Home and End to the first and
  // last row; Enter and Space open or close the selected node.
  viewport.tabIndex = 0;
  viewport.setAttribute("aria-label", "Body as a tree: the arrow keys move the selection and open or close nodes");
  let selectedAt = 0;

  function selectedIndex() {
    if (flat[selectedAt] && flat[selectedAt].pathStr === selectedPath) return selectedAt;
    const i = flat.findIndex((n) => n.pathStr === selectedPath);
    return i < 0 ? 0 : i;
  }

  function parentIndex(i) {
    const depth = flat[i] ? flat[i].depth : 0;
    for (let j = i - 1; j >= 0; j--) if (flat[j].depth < depth) return j;
    return i;
  }

  function selectAt(i) {
    const node = flat[i];
    if (!node) return;
    selectedAt = i;
    select(node);
    const top = i * ROW_H;
    if (top < viewport.scrollTop) viewport.scrollTop = top;
    else if (top + ROW_H > viewport.scrollTop + viewport.clientHeight) viewport.scrollTop = top + ROW_H - viewport.clientHeight;
    painter.paint(true);
  }

  viewport.addEventListener("keydown", (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey || !flat.length) return;
    const i = selectedIndex();
    const node = flat[i];
    let next = i;
    if (e.key === "ArrowDown") next = Math.min(flat.length - 1, i + 1);
    else if (e.key === "ArrowUp") next = Math.max(0, i - 1);
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = flat.length - 1;
    else if (e.key === "ArrowRight" && node.hasChildren && !node.expanded) next = -1;
    else if (e.key === "ArrowRight") next = node.expanded ? i + 1 : i;
    else if (e.key === "ArrowLeft" && node.expanded) next = -1;
    else if (e.key === "ArrowLeft") next = parentIndex(i);
    else if ((e.key === "Enter" || e.key === " ") && node.hasChildren) next = -1;
    else return;
    e.preventDefault();
    if (next < 0) {
      selectedAt = i;
      toggle(node);
    } else {
      selectAt(next);
    }
  });

  box.querySelector("#btnBindTreeVar").addEventListener("click", () => {
    openBindVariableModal(selectedPath, exactBindValue(resp, selectedPath, selectedValue));
  });
  box.querySelector("#btnCopyPath").addEventListener("click", () => {
    copyTextWithToast(selectedPath, "Copied path: " + selectedPath);
  });
  box.querySelector("#btnCopyNodeVal").addEventListener("click", () => {
    copyTextWithToast(exactCopyText(resp, selectedPath, selectedValue), "Copied selected value");
  });

  const expandBtn = toolbar && toolbar.querySelector("#btnExpandAll");
  const collapseBtn = toolbar && toolbar.querySelector("#btnCollapseAll");
  if (expandBtn) {
    expandBtn.addEventListener("click", () => {
      overrides.clear();
      const set = tab._treeExpanded;
      set.clear();
      let budget = 0;
      let stop = false;
      const stack = [[parsed, "$"]];
      while (stack.length && !stop) {
        const [v, path] = stack.pop();
        if (v === null || typeof v !== "object") continue;
        const isArr = Array.isArray(v);
        const keys = isArr ? null : Object.keys(v);
        const len = isArr ? v.length : keys.length;
        if (len === 0) continue;
        set.add(path);
        budget += len;
        if (budget >= EXPAND_CAP) { stop = true; break; }
        for (let i = len - 1; i >= 0; i--) {
          stack.push(isArr ? [v[i], path + "[" + i + "]"] : [v[keys[i]], formatChildPath(path, keys[i], false)]);
        }
      }
      refresh();
      if (stop) showToast("Expanded first " + flat.length.toLocaleString() + " nodes");
    });
  }
  if (collapseBtn) {
    collapseBtn.addEventListener("click", () => {
      overrides.clear();
      tab._treeExpanded.clear();
      tab._treeExpanded.add("$");
      viewport.scrollTop = 0;
      refresh();
    });
  }

  if (filterInput) {
    bindDebouncedFilter(filterInput, tab, bodySize(resp), () => {
      overrides.clear();
      viewport.scrollTop = 0;
      refresh();
    });
  }
  refresh(true);
}

export { formatChildPath, highlightMatchHtml, scalarText, subtreeMatches, computeContainerMatchMap, summarizeContainer, buildDefaultTreeExpanded, mountVirtualJsonTree };

// The graph explorer: a left-to-right diagram of cards (one per object or array) joined by
// curves, with pan and zoom. A fixed card budget keeps it small whatever the body's size.
import { exactCopyText, exactBindValue } from "../../tools/json-text.js";
import { copyTextWithToast } from "../../tools/clipboard.js";
import { openBindVariableModal } from "../../composer/capture.js";
import { setHiddenProp, bindDebouncedFilter, getNumberTexts } from "../cache.js";
import { esc, pathBarHtml, bodySize } from "./kit.js";
import { formatChildPath, highlightMatchHtml, scalarText } from "./json-tree.js";
/** @typedef {import("../../state/state.js").PageTab} PageTab */
/** @typedef {import("../../tools/json-text.js").JsonValue} JsonValue */

const CARD_W = 268;
const COL_GAP = 86;
const HEAD_H = 28;
const ROW_H = 24;
const PAD_Y = 4;
const V_GAP = 18;
const MAX_NODES = 160;
const MAX_ARR_CARD_ROWS = 24;
const MAX_OBJ_CARD_ROWS = 42;
const FAN_OUT_LIMIT = 20;
const ZOOM_MIN = 0.22;
const ZOOM_MAX = 2.2;
const FIT_MIN = 0.25;
const FIT_MAX = 1;
const START_PAN = 24;

/**
 * @param {JsonValue} v
 */
function isNonEmptyContainer(v) {
  if (v === null || typeof v !== "object") return false;
  return Array.isArray(v) ? v.length > 0 : Object.keys(v).length > 0;
}

function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }

/**
 * A row of a graph card: a scalar (`prim`) or a nested container (`branch`).
 * @typedef {object} CardRow
 * @property {string} key
 * @property {string} kind  "prim" or "branch"
 * @property {*} rawVal
 * @property {string} [text]  what a prim row shows (a number as the body wrote it)
 * @property {boolean} [isArrBranch]
 * @property {number} [childCount]
 * @property {string} [branchPath]
 * @property {object[]} [targets]  the cards this branch links to
 * @property {boolean} [collapsed]
 * @property {Array<*>} [fanOutItems]  items that each get a card of their own
 */

// A prim row's `text` is what its scalar shows (a number as the body wrote it).
function cardRows(val, path, texts) {
  /** @type {CardRow[]} */
  const rows = [];
  const prim = (key, v, parent, at) => ({ key, kind: "prim", rawVal: v, text: scalarText(v, texts, parent, at) });
  const branch = (key, v, branchPath) => ({
    key, kind: "branch", rawVal: v, isArrBranch: Array.isArray(v),
    childCount: Array.isArray(v) ? v.length : Object.keys(v).length, branchPath, targets: [], collapsed: false,
  });
  if (Array.isArray(val)) {
    const shown = Math.min(val.length, MAX_ARR_CARD_ROWS);
    for (let i = 0; i < shown; i++) {
      const v = val[i];
      const key = "[" + i + "]";
      rows.push(isNonEmptyContainer(v) ? branch(key, v, path + key) : prim(key, v, val, i));
    }
    if (val.length > shown) {
      rows.push({
        key: "… +" + (val.length - shown).toLocaleString() + " items", kind: "prim",
        rawVal: "Use Table / Tree for all " + val.length.toLocaleString(),
      });
    }
  } else if (val !== null && typeof val === "object") {
    const keys = Object.keys(val);
    const shown = Math.min(keys.length, MAX_OBJ_CARD_ROWS);
    for (let i = 0; i < shown; i++) {
      const k = keys[i];
      const v = val[k];
      if (!isNonEmptyContainer(v)) { rows.push(prim(k, v, val, k)); continue; }
      const row = branch(k, v, formatChildPath(path, k, false));
      if (Array.isArray(v) && v.length <= FAN_OUT_LIMIT && v.every(isNonEmptyContainer)) row.fanOutItems = v;
      rows.push(row);
    }
    if (keys.length > shown) {
      rows.push({ key: "… +" + (keys.length - shown) + " keys", kind: "prim", rawVal: keys.length + " total keys" });
    }
  } else {
    rows.push(prim("value", val, null, null));
  }
  if (rows.length === 0) rows.push({ key: "(empty)", kind: "prim", rawVal: Array.isArray(val) ? [] : {} });
  return rows;
}

function buildGraph(root, collapsed, texts) {
  const nodes = [];
  const edges = [];
  const make = (val, title, path, depth) => {
    if (nodes.length >= MAX_NODES) return null;
    const node = {
      id: "node_" + nodes.length, title, pathStr: path, rawVal: val, depth, rows: cardRows(val, path, texts),
      cardH: 0, children: [], subtreeH: 0, x: depth * (CARD_W + COL_GAP), y: 0,
    };
    node.cardH = HEAD_H + node.rows.length * ROW_H + PAD_Y;
    nodes.push(node);
    node.rows.forEach((row, ri) => {
      if (row.kind !== "branch") return;
      row.collapsed = collapsed.has(row.branchPath);
      if (row.collapsed) return;
      const link = (child) => {
        if (!child) return;
        node.children.push(child);
        row.targets.push(child);
        edges.push({ from: node, row: ri, to: child });
      };
      if (row.fanOutItems) {
        row.fanOutItems.forEach((item, i) => link(make(item, row.key + "[" + i + "]", row.branchPath + "[" + i + "]", depth + 1)));
      } else {
        link(make(row.rawVal, row.key, row.branchPath, depth + 1));
      }
    });
    return node;
  };
  const root0 = make(root, "root", "$", 0);
  const measure = (n) => {
    if (!n.children.length) { n.subtreeH = n.cardH; return; }
    let sum = 0;
    n.children.forEach((c, i) => { measure(c); sum += c.subtreeH + (i ? V_GAP : 0); });
    n.subtreeH = Math.max(sum, n.cardH);
  };
  const place = (n, bandTop) => {
    n.y = bandTop + (n.subtreeH - n.cardH) / 2;
    if (!n.children.length) return;
    let total = 0;
    n.children.forEach((c, i) => { total += c.subtreeH + (i ? V_GAP : 0); });
    let top = bandTop + (n.subtreeH - total) / 2;
    for (const c of n.children) { place(c, top); top += c.subtreeH + V_GAP; }
  };
  measure(root0);
  place(root0, 0);
  let w = 400;
  let h = 300;
  if (nodes.length) {
    w = 0;
    h = 0;
    for (const n of nodes) { w = Math.max(w, n.x + CARD_W); h = Math.max(h, n.y + n.cardH); }
    w += 48;
    h += 48;
  }
  return { nodes, edges, width: w, height: h };
}

function primHtml(v, q, text) {
  if (v === null) return '<span class="j-null">null</span>';
  if (typeof v === "boolean") return '<span class="j-bool">' + highlightMatchHtml(String(v), q) + "</span>";
  if (typeof v === "number") return '<span class="j-num">' + highlightMatchHtml(text === undefined ? String(v) : text, q) + "</span>";
  if (typeof v === "string") return '<span class="j-str" title="' + esc(v.slice(0, 4000)) + '">"' + highlightMatchHtml(v.length > 400 ? v.slice(0, 400) + "…" : v, q) + '"</span>';
  return '<span class="j-punc">' + (Array.isArray(v) ? "[]" : "{}") + "</span>";
}

function cardMatches(node, q) {
  if (!q) return false;
  if (node.title.toLowerCase().includes(q)) return true;
  for (const row of node.rows) {
    if (row.key.toLowerCase().includes(q)) return true;
    const v = row.rawVal;
    if (row.kind === "prim" && (typeof v === "string" || typeof v === "number" || typeof v === "boolean") &&
        (typeof v === "number" && row.text !== undefined ? row.text : String(v)).toLowerCase().includes(q)) return true;
  }
  return false;
}

function cardHtml(node, q, matched) {
  let meta = "";
  if (Array.isArray(node.rawVal)) meta = "[" + node.rawVal.length + "]";
  else if (node.rawVal !== null && typeof node.rawVal === "object") meta = "{" + Object.keys(node.rawVal).length + "}";
  let h = '<div class="jg-card' + (matched ? " matched" : "") + '" data-id="' + node.id + '" style="left:' + node.x +
    "px;top:" + node.y + "px;height:" + node.cardH + 'px">';
  if (node.depth > 0) h += '<span class="jg-port in"></span>';
  h += '<div class="jg-card-head"><span class="jg-card-title">' + highlightMatchHtml(node.title, q) +
    '</span><span class="jg-card-meta">' + meta + "</span></div>";
  node.rows.forEach((row, ri) => {
    h += '<div class="jg-row"><span class="jg-rk" title="' + esc(row.key) + '">' + highlightMatchHtml(row.key, q) + "</span>";
    if (row.kind === "branch") {
      const count = row.isArrBranch ? "[" + row.childCount + "]" : "{" + row.childCount + "}";
      h += '<span class="jg-rv"><button class="jg-branch-toggle" data-row="' + ri + '" type="button" title="' +
        (row.collapsed ? "Expand branch" : "Collapse branch") + '">' + count + " " + (row.collapsed ? "+" : "−") +
        "</button></span>" + (row.collapsed ? "" : '<span class="jg-port out"></span>');
    } else {
      h += '<span class="jg-rv">' + primHtml(row.rawVal, q, row.text) + "</span>";
    }
    h += "</div>";
  });
  return h + "</div>";
}

/**
 * @param {HTMLElement} content
 * @param {PageTab} tab
 * @param {JsonValue} parsed
 * @param {HTMLInputElement} filterInput
 */
function mountJsonGraphExplorer(content, tab, parsed, filterInput) {
  const resp = tab.response;
  const texts = getNumberTexts(resp);
  if (!(tab.graphCollapsedSet instanceof Set)) setHiddenProp(tab, "graphCollapsedSet", new Set());
  const box = document.createElement("div");
  box.className = "json-explorer-box jg-box";
  box.innerHTML =
    '<div class="jg-stage"><div class="jg-world"><svg class="jg-edges"></svg><div class="jg-cards"></div></div>' +
    '<div class="jg-hud"><button type="button" data-z="out" title="Zoom out">−</button>' +
    '<button type="button" data-z="reset" class="jg-zoom-label" title="Reset 100%">100%</button>' +
    '<button type="button" data-z="in" title="Zoom in">+</button>' +
    '<button type="button" data-z="fit" title="Fit graph to view">Fit</button></div></div>' +
    pathBarHtml("jgActivePath", "$", [["jgBindVar", "Bind Variable"], ["jgCopyPath", "Copy Path"], ["jgCopyVal", "Copy Value"]]);
  content.appendChild(box);
  const stage = /** @type {HTMLElement} */ (box.querySelector(".jg-stage"));
  const world = /** @type {HTMLElement} */ (box.querySelector(".jg-world"));
  const svg = /** @type {HTMLElement} */ (box.querySelector(".jg-edges"));
  const cardsEl = /** @type {HTMLElement} */ (box.querySelector(".jg-cards"));
  const zoomLabel = /** @type {HTMLElement} */ (box.querySelector(".jg-zoom-label"));
  const pathEl = /** @type {HTMLElement} */ (box.querySelector("#jgActivePath"));

  let panX = START_PAN;
  let panY = START_PAN;
  let scale = 1;
  let graph = { nodes: [], edges: [], width: 400, height: 300 };
  let selId = "node_0";
  let selPath = "$";
  let selValue = parsed;

  function applyTransform() {
    world.style.transform = "translate(" + panX + "px," + panY + "px) scale(" + scale + ")";
    zoomLabel.textContent = Math.round(scale * 100) + "%";
  }

  function markSelection() {
    /** @type {NodeListOf<HTMLElement>} */ (cardsEl.querySelectorAll(".jg-card")).forEach((c) => c.classList.toggle("selected", c.dataset.id === selId));
    svg.querySelectorAll("path").forEach((p) => {
      p.classList.toggle("active", p.dataset.from === selId || p.dataset.to === selId);
    });
    pathEl.textContent = selPath;
    pathEl.title = selPath;
  }

  function select(node) {
    selId = node.id;
    selPath = node.pathStr;
    selValue = node.rawVal;
    markSelection();
  }

  function buildAndPaintGraph(centre) {
    const q = String(tab.respFilter == null ? "" : tab.respFilter).trim().toLowerCase();
    graph = buildGraph(parsed, tab.graphCollapsedSet, texts);
    let firstMatch = null;
    let html = "";
    for (const n of graph.nodes) {
      const m = cardMatches(n, q);
      if (m && !firstMatch) firstMatch = n;
      html += cardHtml(n, q, m);
    }
    cardsEl.innerHTML = html;
    svg.setAttribute("width", String(graph.width));
    svg.setAttribute("height", String(graph.height));
    let paths = "";
    for (const e of graph.edges) {
      const x1 = e.from.x + CARD_W;
      const y1 = e.from.y + HEAD_H + 2 + e.row * ROW_H + ROW_H / 2;
      const x2 = e.to.x;
      const y2 = e.to.y + HEAD_H / 2;
      const dx = Math.max(36, (x2 - x1) / 2);
      paths += '<path data-from="' + e.from.id + '" data-to="' + e.to.id + '" d="M' + x1 + " " + y1 + " C" +
        (x1 + dx) + " " + y1 + " " + (x2 - dx) + " " + y2 + " " + x2 + " " + y2 + '"></path>';
    }
    svg.innerHTML = paths;
    // The selection follows its path: card numbers shift when a branch opens or closes.
    const again = graph.nodes.find((n) => n.pathStr === selPath) || graph.nodes[0];
    if (again) select(again);
    if (centre && firstMatch) {
      const w = stage.clientWidth;
      const h = stage.clientHeight;
      panX = w / 2 - (firstMatch.x + CARD_W / 2) * scale;
      panY = h / 2 - (firstMatch.y + firstMatch.cardH / 2) * scale;
    }
    applyTransform();
  }

  function fitGraphToStage() {
    const w = stage.clientWidth;
    const h = stage.clientHeight;
    if (!w || !h) return;
    scale = clamp(Math.min((w - 40) / Math.max(1, graph.width), (h - 40) / Math.max(1, graph.height)), FIT_MIN, FIT_MAX);
    panX = START_PAN;
    panY = Math.max(20, (h - graph.height * scale) / 2);
    applyTransform();
  }

  cardsEl.addEventListener("click", (ev) => {
    const card = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jg-card"));
    if (!card) return;
    ev.stopPropagation();
    const node = graph.nodes.find((n) => n.id === card.dataset.id);
    if (!node) return;
    const toggle = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jg-branch-toggle"));
    if (toggle) {
      const row = node.rows[Number(toggle.dataset.row)];
      if (tab.graphCollapsedSet.has(row.branchPath)) tab.graphCollapsedSet.delete(row.branchPath);
      else tab.graphCollapsedSet.add(row.branchPath);
      buildAndPaintGraph(false);
      return;
    }
    select(node);
  });

  // The window hears the mouse only while a drag runs, so a pane that is gone (its tab
  // closed, the pane redrawn) leaves no listener holding its graph behind.
  let drag = null;
  const onMove = (ev) => {
    if (!drag) return;
    panX = drag.panX + ev.clientX - drag.x;
    panY = drag.panY + ev.clientY - drag.y;
    applyTransform();
  };
  const onUp = () => {
    drag = null;
    stage.classList.remove("grabbing");
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
  };
  stage.addEventListener("mousedown", (ev) => {
    if (ev.button !== 0 || /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jg-hud, .jg-branch-toggle"))) return;
    if (!drag) {
      window.addEventListener("mousemove", onMove);
      window.addEventListener("mouseup", onUp);
    }
    drag = { x: ev.clientX, y: ev.clientY, panX, panY };
    stage.classList.add("grabbing");
  });

  stage.addEventListener("wheel", (ev) => {
    ev.preventDefault();
    if (ev.ctrlKey || ev.metaKey) {
      const r = stage.getBoundingClientRect();
      const px = ev.clientX - r.left;
      const py = ev.clientY - r.top;
      const next = clamp(scale * (ev.deltaY < 0 ? 1.1 : 0.9), ZOOM_MIN, ZOOM_MAX);
      panX = px - ((px - panX) / scale) * next;
      panY = py - ((py - panY) / scale) * next;
      scale = next;
    } else {
      panX -= ev.deltaX;
      panY -= ev.deltaY;
    }
    applyTransform();
  }, { passive: false });

  box.querySelector(".jg-hud").addEventListener("click", (ev) => {
    const b = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest("button"));
    if (!b) return;
    ev.stopPropagation();
    if (b.dataset.z === "out") scale = Math.max(ZOOM_MIN, scale / 1.2);
    else if (b.dataset.z === "in") scale = Math.min(ZOOM_MAX, scale * 1.2);
    else if (b.dataset.z === "reset") { scale = 1; panX = START_PAN; panY = START_PAN; }
    else if (b.dataset.z === "fit") { fitGraphToStage(); return; }
    applyTransform();
  });

  box.querySelector("#jgBindVar").addEventListener("click", () => {
    openBindVariableModal(selPath, exactBindValue(resp, selPath, selValue));
  });
  box.querySelector("#jgCopyPath").addEventListener("click", () => {
    copyTextWithToast(selPath, "Copied path: " + selPath);
  });
  box.querySelector("#jgCopyVal").addEventListener("click", () => {
    copyTextWithToast(exactCopyText(resp, selPath, selValue), "Copied node value");
  });

  if (filterInput) {
    bindDebouncedFilter(filterInput, tab, bodySize(resp), () => buildAndPaintGraph(true));
  }
  buildAndPaintGraph(false);
  requestAnimationFrame(fitGraphToStage);
}

export { isNonEmptyContainer, mountJsonGraphExplorer };

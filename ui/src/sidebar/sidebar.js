// The sidebar: the collection tree and the history list (owner of the sidebar fields of state
// other than the tree's open/closed memory).
import { openCodegenModal } from "../dialogs/codegen.js";
import { ICONS, uid, el, iconNode } from "../shell/shell.js";
import { state, activeTab, setLists, takeLists } from "../state/state.js";
import { getEffectiveFolderAndName, formatFullRequestPath } from "../state/request.js";
import { buildDisplayUrlWithParams } from "../state/url.js";
import * as rpc from "../shell/rpc.js";
import { openRequestInTab, openRequestInNewTab } from "../state/tabs.js";
import { showContextMenu } from "../shell/menus.js";
import { markTab } from "../shell/tablist.js";
import { pathStartsWith, folderKey, setCollapsed, setFolderOpen, createNewRequestInLocation, deleteRequestAction, promptCreateFolder, promptRenameCollection, duplicateCollectionAction, exportCollectionAction, deleteCollectionAction, promptRenameFolder, duplicateFolderAction, deleteFolderAction, promptRenameRequest, duplicateRequestAction } from "./ops.js";

const byId = (id) => document.getElementById(id);


// An icon button whose click stays with the button.
function iconButton(icon, title, onClick, danger) {
  const b = el("button", danger ? "row-icon-btn danger" : "row-icon-btn");
  b.type = "button";
  b.title = title;
  b.append(iconNode(icon));
  b.addEventListener("click", (e) => { e.stopPropagation(); onClick(e); });
  return b;
}

function emptyState(text) { return el("div", "sb-empty", text); }

// ---- Tree model ----

function newNode(name, path) { return { name, path, folders: new Map(), requests: [], totalCount: 0 }; }

function buildTree(requests, folders) {
  const root = newNode("", []);
  const reach = (path, counted) => {
    let node = root;
    for (const seg of path) {
      let child = node.folders.get(seg);
      if (!child) {
        child = newNode(seg, node.path.concat([seg]));
        node.folders.set(seg, child);
      }
      node = child;
      if (counted) node.totalCount += 1;
    }
    return node;
  };
  for (const f of folders) reach(f, false);
  for (const req of requests) {
    const fn = getEffectiveFolderAndName(req);
    root.totalCount += 1;
    reach(fn.folder, true).requests.push({ req, name: fn.name });
  }
  return root;
}

function declaredFolders(col) {
  return (Array.isArray(col.folders) ? col.folders : []).filter((f) => Array.isArray(f) && f.length);
}

// ---- Rows ----

function collectionRow(col, collapsed) {
  const row = el("div", "group-row");
  row.dataset.dndCol = col.id;
  const chev = el("span", "sb-chev");
  chev.append(iconNode(collapsed ? "chevronRight" : "chevronDown"));
  row.append(chev, el("span", "sb-name", col.name || ""));
  const actions = el("span", "row-actions");
  actions.append(
    iconButton("plus", "New request in collection", () => createNewRequestInLocation(col.id, [])),
    iconButton("more", "Collection options", (e) => showCollectionMenu(e, col)));
  row.append(actions);
  row.addEventListener("contextmenu", (e) => { e.preventDefault(); e.stopPropagation(); showCollectionMenu(e, col); });
  row.addEventListener("click", () => {
    setCollapsed(col.id, !collapsed);
    renderSidebar();
  });
  return row;
}

function folderRow(col, node, depth, open) {
  const row = el("div", "folder-row");
  row.style.paddingLeft = (12 + 14 * depth) + "px";
  row.dataset.dndFolder = JSON.stringify(node.path);
  row.dataset.dndFolderCol = col.id;
  row.dataset.dndLabel = "Folder: " + node.name;
  const chev = el("span", "sb-chev");
  chev.append(iconNode(open ? "chevronDown" : "chevronRight"));
  const icon = el("span", "sb-folder-ico");
  icon.append(iconNode("folder"));
  row.append(chev, icon, el("span", "sb-name", node.name), el("span", "folder-count", String(node.totalCount)));
  const actions = el("span", "row-actions");
  actions.append(
    iconButton("plus", "New request in " + node.name, () => createNewRequestInLocation(col.id, node.path)),
    iconButton("more", "Folder options", (e) => showFolderMenu(e, col, node)));
  row.append(actions);
  row.addEventListener("contextmenu", (e) => { e.preventDefault(); e.stopPropagation(); showFolderMenu(e, col, node); });
  row.addEventListener("click", () => {
    if (state.justFinishedDrag) return;
    setFolderOpen(col.id, node.path, !open);
    renderSidebar();
  });
  return row;
}

function methodLabel(method) {
  const m = String(method || "GET").toUpperCase();
  return el("span", "s-method m-" + m.replace(/[^A-Z]/g, ""), m);
}

function requestRow(col, item, depth, activeId) {
  const req = item.req;
  const row = el("div", req.id === activeId ? "s-item active" : "s-item");
  row.style.paddingLeft = (18 + 14 * depth) + "px";
  row.dataset.dndReq = req.id;
  row.dataset.dndReqCol = col.id;
  row.dataset.dndReqFolder = JSON.stringify(getEffectiveFolderAndName(req).folder);
  row.dataset.dndLabel = String(req.method || "GET") + " " + item.name;
  const label = el("span", "s-label", item.name);
  label.title = req.url || "";
  row.append(methodLabel(req.method), label);
  const actions = el("span", "row-actions");
  actions.append(
    iconButton("more", "Request options", (e) => showRequestMenu(e, col, req, item.name)),
    iconButton("trash", "Delete", () => deleteRequestAction(col.id, req.id), true));
  row.append(actions);
  row.addEventListener("contextmenu", (e) => { e.preventDefault(); e.stopPropagation(); showRequestMenu(e, col, req, item.name); });
  row.addEventListener("click", () => {
    if (state.justFinishedDrag) return;
    openRequestInTab(structuredClone(req), col.id);
  });
  return row;
}

// ---- Context menus of the rows ----

const SEP = { separator: true };

function showCollectionMenu(e, col) {
  showContextMenu(e.clientX, e.clientY, [
    { label: "New Request", action: () => createNewRequestInLocation(col.id, []) },
    { label: "New Folder…", action: () => promptCreateFolder(col.id, []) },
    { label: "Rename Collection…", action: () => promptRenameCollection(col) },
    { label: "Duplicate Collection", action: () => duplicateCollectionAction(col.id) },
    SEP,
    { label: "Export Postman v2.1 (.json)…", action: () => exportCollectionAction(col.id, "postman", true) },
    { label: "Export Tarmel (.json)…", action: () => exportCollectionAction(col.id, "tarmel", true) },
    { label: "Copy Postman JSON", action: () => exportCollectionAction(col.id, "postman", false) },
    SEP,
    { label: "Delete Collection", danger: true, action: () => deleteCollectionAction(col.id) },
  ]);
}

function showFolderMenu(e, col, node) {
  showContextMenu(e.clientX, e.clientY, [
    { label: "New Request", action: () => createNewRequestInLocation(col.id, node.path) },
    { label: "New Subfolder…", action: () => promptCreateFolder(col.id, node.path) },
    { label: "Rename Folder…", action: () => promptRenameFolder(col.id, node.path, node.name) },
    { label: "Duplicate Folder", action: () => duplicateFolderAction(col.id, node.path) },
    SEP,
    { label: "Delete Folder", danger: true, action: () => deleteFolderAction(col.id, node.path) },
  ]);
}

function showRequestMenu(e, col, req, leaf) {
  showContextMenu(e.clientX, e.clientY, [
    { label: "Open in New Tab", action: () => openRequestInNewTab(structuredClone(req), col.id) },
    { label: "Rename Request…", action: () => promptRenameRequest(col.id, req, leaf) },
    { label: "Duplicate Request", action: () => duplicateRequestAction(col.id, req.id) },
    { label: "Generate Code Snippet…", action: () => openCodegenModal(structuredClone(req)) },
    SEP,
    { label: "Delete Request", danger: true, action: () => deleteRequestAction(col.id, req.id) },
  ]);
}

// ---- Drawing ----

// The list is windowed: rendering makes one descriptor per row (its height and a function
// that builds its element) and only the rows near the visible part are in the document. The
// first drawn row's top margin and the last one's bottom margin stand in for the rows above
// and below (padding would not shrink in the sidebar's column), so the rows stay the list's
// only children and the scroll height is that of the whole list.
// Rows are drawn OVERSCAN_PX beyond the view on both sides, and a scroll changes the
// document only once the view comes within EDGE_PX of a drawn end: then rows are added and
// removed at the ends, and the rows between stay as they are. Most wheel steps change
// nothing, and the others touch a few rows.
const ROW_HEIGHT = { group: 32, folder: 28, item: 31 }; // .group-row with its 4px margin, .folder-row, .s-item
const LIST_PAD_TOP = 2;
const LIST_PAD_BOTTOM = 10;
const OVERSCAN_PX = 480;
const EDGE_PX = 160;

let rows = [];                 // { h, make, key, level, expanded } in display order
let tops = new Float64Array(1); // tops[i]: offset of row i; tops[rows.length]: total height
let drawn = new Map();         // row index → element in the document
let drawnFrom = 0;
let drawnTo = 0;
let edgeRows = { first: null, last: null }; // the drawn rows whose margins stand in for the rest
let watching = false;
let filterFrame = 0;

// First row index whose bottom is below y.
function rowAt(y) {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The rows from..to-1 that cover the list from y0 to y1 (list coordinates).
function rowsCovering(y0, y1) {
  return [rowAt(Math.max(0, y0)), Math.min(rows.length, rowAt(y1) + 1)];
}

function nodeOf(i) {
  let node = drawn.get(i);
  if (!node) {
    node = rows[i].make();
    treeItem(node, i);
    drawn.set(i, node);
  }
  return node;
}

function drawWindow(list, scrollTop, viewHeight, force) {
  const view = viewHeight > 0 ? viewHeight : window.innerHeight;
  // A shorter list than before brings the scroll position up to its end.
  scrollTop = Math.min(scrollTop, Math.max(0, LIST_PAD_TOP + tops[rows.length] + LIST_PAD_BOTTOM - view));
  const y0 = scrollTop - LIST_PAD_TOP;
  if (!force && drawnTo > drawnFrom) {
    const [needFrom, needTo] = rowsCovering(y0 - EDGE_PX, y0 + view + EDGE_PX);
    if (needFrom >= drawnFrom && needTo <= drawnTo) return;
  }
  const [from, to] = rowsCovering(y0 - OVERSCAN_PX, y0 + view + OVERSCAN_PX);
  if (!force && from === drawnFrom && to === drawnTo) return;
  for (const node of [edgeRows.first, edgeRows.last]) if (node) node.style.marginTop = node.style.marginBottom = "";
  if (force || to <= drawnFrom || from >= drawnTo) {
    // Nothing kept: the rows are made afresh.
    drawn = new Map();
    const els = [];
    for (let i = from; i < to; i++) els.push(nodeOf(i));
    list.replaceChildren(...els);
  } else {
    // Rows that left the window go, rows that came in are added at their end.
    for (let i = drawnFrom; i < drawnTo; i++) {
      if (i >= from && i < to) continue;
      drawn.get(i).remove();
      drawn.delete(i);
    }
    const above = [];
    for (let i = from; i < drawnFrom; i++) above.push(nodeOf(i));
    if (above.length) list.prepend(...above);
    const below = [];
    for (let i = drawnTo; i < to; i++) below.push(nodeOf(i));
    if (below.length) list.append(...below);
  }
  edgeRows = { first: null, last: null };
  if (to > from) {
    const first = drawn.get(from);
    const last = drawn.get(to - 1);
    // A collection row keeps its own 4px top margin inside its height.
    if (tops[from] > 0) first.style.marginTop = (tops[from] + (first.classList.contains("group-row") ? 4 : 0)) + "px";
    if (tops[rows.length] > tops[to]) last.style.marginBottom = (tops[rows.length] - tops[to]) + "px";
    edgeRows = { first, last };
  }
  drawnFrom = from;
  drawnTo = to;
}

function watchList(list) {
  if (watching) return;
  watching = true;
  wireTreeKeys(list);
  list.addEventListener("scroll", () => drawWindow(list, list.scrollTop, list.clientHeight, false));
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => drawWindow(list, list.scrollTop, list.clientHeight, false)).observe(list);
  }
}

// ---- The tree from the keyboard ----

// The list is one Tab stop (role tree); the row the keyboard is on is its active descendant,
// remembered by key across redraws. Up and Down move between rows, Home and End to the
// first and last; Right opens a closed node or moves into an open one, Left closes an open
// node or moves to the parent; Enter does what a click does (opens a request, opens or
// closes a node). A row the keys move to is scrolled into view (and so drawn).
let currentKey = null;
const ROW_ID = "sbRow";

function rowIdOf(i) { return ROW_ID + i; }

function treeItem(node, i) {
  const row = rows[i];
  node.id = rowIdOf(i);
  node.setAttribute("role", "treeitem");
  node.setAttribute("aria-level", String(row.level));
  if (row.expanded !== undefined) node.setAttribute("aria-expanded", row.expanded ? "true" : "false");
  if (row.key === currentKey) node.classList.add("tree-current");
}

function currentIndex() {
  return currentKey === null ? -1 : rows.findIndex((r) => r.key === currentKey);
}

// Marks the current row (when it is drawn) for the eye and for assistive technology.
function showCurrent(list) {
  for (const node of list.querySelectorAll(".tree-current")) node.classList.remove("tree-current");
  const i = currentIndex();
  const node = i >= 0 ? drawn.get(i) : null;
  if (node) {
    node.classList.add("tree-current");
    list.setAttribute("aria-activedescendant", node.id);
  } else {
    list.removeAttribute("aria-activedescendant");
  }
}

function moveTo(list, i) {
  if (i < 0 || i >= rows.length) return;
  currentKey = rows[i].key;
  const top = LIST_PAD_TOP + tops[i];
  const bottom = LIST_PAD_TOP + tops[i + 1];
  if (top < list.scrollTop) list.scrollTop = top;
  else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
  drawWindow(list, list.scrollTop, list.clientHeight, false);
  showCurrent(list);
}

// The row a key starts from: the current one, else the open request's row or the first
// row in view.
function startIndex(list) {
  const at = currentIndex();
  if (at >= 0) return at;
  for (const [i, node] of drawn) if (node.classList.contains("active")) return i;
  return Math.min(rows.length - 1, rowAt(Math.max(0, list.scrollTop - LIST_PAD_TOP)));
}

function parentIndex(i) {
  for (let k = i - 1; k >= 0; k--) if (rows[k].level < rows[i].level) return k;
  return -1;
}

function onTreeKey(list, e) {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.target !== list || !rows.length) return;
  const i = startIndex(list);
  const row = rows[i];
  const click = () => { moveTo(list, i); const node = drawn.get(i); if (node) node.click(); };
  switch (e.key) {
    case "ArrowDown": moveTo(list, currentIndex() < 0 ? i : Math.min(rows.length - 1, i + 1)); break;
    case "ArrowUp": moveTo(list, currentIndex() < 0 ? i : Math.max(0, i - 1)); break;
    case "Home": moveTo(list, 0); break;
    case "End": moveTo(list, rows.length - 1); break;
    case "ArrowRight":
      if (row.expanded === false) click();
      else if (row.expanded && rows[i + 1] && rows[i + 1].level > row.level) moveTo(list, i + 1);
      else moveTo(list, i);
      break;
    case "ArrowLeft":
      if (row.expanded) click();
      else moveTo(list, parentIndex(i) >= 0 ? parentIndex(i) : i);
      break;
    case "Enter": click(); break;
    default: return;
  }
  e.preventDefault();
}

function wireTreeKeys(list) {
  list.setAttribute("role", "tree");
  list.tabIndex = 0;
  list.addEventListener("keydown", (e) => onTreeKey(list, e));
  // A click puts the keyboard on the clicked row.
  list.addEventListener("click", (e) => {
    const node = /** @type {HTMLElement} */ (e.target).closest('[role="treeitem"]');
    const i = node ? Number(node.id.slice(ROW_ID.length)) : -1;
    if (rows[i] && drawn.get(i) === node) currentKey = rows[i].key;
  }, true);
  list.addEventListener("focus", () => {
    if (currentIndex() < 0 && rows.length) currentKey = rows[startIndex(list)].key;
    showCurrent(list);
  });
}

function collectRows(out, filter) {
  const tab = activeTab();
  const activeId = tab && tab.request ? tab.request.id : null;
  for (const col of state.collections) {
    const colName = String(col.name || "").toLowerCase();
    const allReqs = Array.isArray(col.requests) ? col.requests : [];
    const allFolders = declaredFolders(col);
    const reqs = !filter ? allReqs : allReqs.filter((r) =>
      formatFullRequestPath(r).toLowerCase().includes(filter) ||
      String(r.url || "").toLowerCase().includes(filter) || colName.includes(filter));
    const folders = !filter ? allFolders : allFolders.filter((f) =>
      f.join(" / ").toLowerCase().includes(filter) || colName.includes(filter));
    if (filter && !reqs.length && !folders.length) continue;
    const collapsed = !filter && !!state.collapsedCols[col.id];
    out.push({ h: ROW_HEIGHT.group, make: () => collectionRow(col, collapsed), key: "c:" + col.id, level: 1, expanded: !collapsed });
    if (collapsed) continue;
    const root = buildTree(reqs, folders);
    const startOpen = root.folders.size < 2;
    const activePath = tab && tab.collectionId === col.id && tab.request
      ? getEffectiveFolderAndName(tab.request).folder : null;
    const draw = (node, depth) => {
      for (const child of node.folders.values()) {
        const recorded = state.folderOpenState[folderKey(col.id, child.path)];
        const open = filter ? true
          : recorded !== undefined ? !!recorded
          : (activePath && pathStartsWith(activePath, child.path)) || startOpen;
        out.push({ h: ROW_HEIGHT.folder, make: () => folderRow(col, child, depth, open), key: "f:" + folderKey(col.id, child.path), level: depth + 2, expanded: open });
        if (open) draw(child, depth + 1);
      }
      for (const item of node.requests) {
        out.push({ h: ROW_HEIGHT.item, make: () => requestRow(col, item, depth, activeId), key: "r:" + col.id + ":" + item.req.id, level: depth + 2 });
      }
    };
    draw(root, 0);
  }
}

function historyRow(h) {
  const r = h.request || {};
  const shown = buildDisplayUrlWithParams(r.url || "", r.params || []) || r.name || "";
  const row = el("div", "s-item");
  const label = el("span", "s-label", shown);
  label.title = shown;
  row.append(methodLabel(r.method), label);
  const actions = el("span", "row-actions");
  actions.append(iconButton("trash", "Delete", async () => {
    const result = await rpc.call("/rpc/history/delete", { id: h.id });
    if (result.kind === "network") return rpc.report(result);
    takeLists(result, "history");
    rpc.report(result);
    renderSidebar();
  }, true));
  row.append(actions);
  row.addEventListener("click", () => {
    const copy = structuredClone(r);
    copy.id = uid();
    openRequestInTab(copy, null);
  });
  return row;
}

function collectHistoryRows(out, filter) {
  for (const h of state.history || []) {
    const r = h.request || /** @type {{ url?: string, name?: string }} */ ({});
    if (filter && !String(r.url || "").toLowerCase().includes(filter) && !String(r.name || "").toLowerCase().includes(filter)) continue;
    out.push({ h: ROW_HEIGHT.item, make: () => historyRow(h), key: "h:" + h.id, level: 1 });
  }
}

// The rows the list shows now, the search applied.
function collectAllRows() {
  const filter = String(state.sidebarFilter || "").trim().toLowerCase();
  const next = [];
  if (state.sidebarMode === "history") collectHistoryRows(next, filter);
  else if (state.collections.length) collectRows(next, filter);
  return next;
}

// Whether two row lists draw the same: a row's look follows from its key, depth and whether it is open.
function sameRows(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].key !== b[i].key || a[i].expanded !== b[i].expanded || a[i].level !== b[i].level) return false;
  return true;
}

/** @returns {void} */
function renderSidebar() {
  const sidebar = byId("sidebar");
  sidebar.className = state.sidebarVisible ? "sidebar" : "sidebar hidden";
  byId("sidebarResizer").style.display = state.sidebarVisible ? "" : "none";
  const history = state.sidebarMode === "history";
  markTab(byId("tabColBtn"), !history);
  markTab(byId("tabHistBtn"), history);
  const top = byId("btnSidebarTopAction");
  const topMode = history ? "history" : "collections";
  if (top.dataset.mode !== topMode) {
    top.dataset.mode = topMode;
    top.innerHTML = history ? ICONS.trash : ICONS.plus;
    top.title = history ? "Clear History" : "New Collection";
    top.className = history ? "row-icon-btn danger" : "row-icon-btn";
  }
  top.hidden = history && !(state.history || []).length;
  const list = byId("sidebarList");
  watchList(list);
  list.setAttribute("aria-label", history ? "History" : "Collections");
  // Read before the rows change, so a redraw keeps the scroll position.
  const scrollTop = list.scrollTop;
  const viewHeight = list.clientHeight;
  rows = collectAllRows();
  tops = new Float64Array(rows.length + 1);
  for (let i = 0; i < rows.length; i++) tops[i + 1] = tops[i] + rows[i].h;
  drawn = new Map();
  if (!rows.length) {
    drawnFrom = drawnTo = 0;
    edgeRows = { first: null, last: null };
    // A search that matches no collection shows an empty list.
    if (history || !state.collections.length) list.replaceChildren(emptyState(history ? "No history" : "No collections"));
    else list.replaceChildren();
    showCurrent(list);
    return;
  }
  drawWindow(list, scrollTop, viewHeight, true);
  showCurrent(list);
}

/** @returns {void} */
function toggleSidebar() {
  state.sidebarVisible = !state.sidebarVisible;
  renderSidebar();
}

/**
 * @param {string} mode
 */
function setSidebarMode(mode) {
  state.sidebarMode = mode === "history" ? "history" : "collections";
  renderSidebar();
}

/**
 * @param {string} text
 */
function setSidebarFilter(text) {
  state.sidebarFilter = String(text == null ? "" : text);
  // Keys typed within one frame filter the list once, just before that frame.
  if (filterFrame) return;
  filterFrame = requestAnimationFrame(() => {
    filterFrame = 0;
    // A search that keeps the same rows (a word typed on) leaves the drawn rows as they are.
    const next = collectAllRows();
    if (sameRows(next, rows) && byId("sidebarList").childElementCount) {
      rows = next;
      return;
    }
    renderSidebar();
  });
}

/**
 * Clears the history (no confirmation) and shows the empty list.
 * @returns {Promise<void>}
 */
async function clearHistory() {
  const result = await rpc.call("/rpc/history/clear", {});
  if (rpc.report(result) && result.kind === "network") return;
  setLists(null, "history");
  renderSidebar();
}

export { renderSidebar, toggleSidebar, setSidebarMode, setSidebarFilter, clearHistory };

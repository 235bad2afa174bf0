// Moving requests and folders in the sidebar by dragging them with the pointer (owner of
// state.justFinishedDrag).
import { state } from "../state/state.js";
import { pathStartsWith, moveItem } from "./ops.js";

const DRAG_START_DISTANCE = 6;
const HIGHLIGHTS = ["drop-before", "drop-after", "drop-target-folder"];

/** @type {{ kind: string, colId: string, requestId: string | null, folderPath: string[], label: string, el: HTMLElement, x?: number, y?: number } | null} */
let candidate = null;
let dragging = false;
let target = null;

const list = () => document.getElementById("sidebarList");
const ghost = () => document.getElementById("dndGhost");

function clearHighlights() {
  for (const cls of HIGHLIGHTS) list().querySelectorAll("." + cls).forEach((n) => n.classList.remove(cls));
}

function parsePath(text) {
  try {
    const p = JSON.parse(text || "[]");
    return Array.isArray(p) ? p : [];
  } catch (e) {
    return [];
  }
}

function onPress(e) {
  if (e.button !== 0 || state.sidebarMode !== "collections" || String(state.sidebarFilter || "").trim() !== "") return;
  if (/** @type {HTMLElement} */ (/** @type {Element} */ (e.target).closest("button"))) return;
  const reqRow = /** @type {HTMLElement} */ (/** @type {Element} */ (e.target).closest(".s-item[data-dnd-req]"));
  const folderRow = reqRow ? null : /** @type {HTMLElement} */ (/** @type {Element} */ (e.target).closest(".folder-row"));
  if (reqRow) {
    candidate = { kind: "request", colId: reqRow.dataset.dndReqCol, requestId: reqRow.dataset.dndReq,
      folderPath: parsePath(reqRow.dataset.dndReqFolder), label: reqRow.dataset.dndLabel, el: reqRow };
  } else if (folderRow) {
    candidate = { kind: "folder", colId: folderRow.dataset.dndFolderCol, requestId: null,
      folderPath: parsePath(folderRow.dataset.dndFolder), label: folderRow.dataset.dndLabel, el: folderRow };
  } else {
    return;
  }
  candidate.x = e.clientX;
  candidate.y = e.clientY;
}

// The drop target under the pointer, with its highlight; null when there is none.
function findTarget(x, y) {
  const under = /** @type {HTMLElement} */ (document.elementFromPoint(x, y));
  if (!under || !list().contains(under)) return null;
  const reqRow = /** @type {HTMLElement} */ (under.closest(".s-item[data-dnd-req]"));
  if (reqRow && candidate.kind === "request") {
    if (reqRow.dataset.dndReq === candidate.requestId) return null;
    const r = reqRow.getBoundingClientRect();
    const before = y < r.top + r.height / 2;
    reqRow.classList.add(before ? "drop-before" : "drop-after");
    return { colId: reqRow.dataset.dndReqCol, folderPath: parsePath(reqRow.dataset.dndReqFolder),
      refId: reqRow.dataset.dndReq, before };
  }
  const folderRow = /** @type {HTMLElement} */ (under.closest(".folder-row"));
  if (folderRow) {
    const path = parsePath(folderRow.dataset.dndFolder);
    const colId = folderRow.dataset.dndFolderCol;
    if (candidate.kind === "folder" && colId === candidate.colId && pathStartsWith(path, candidate.folderPath)) return null;
    folderRow.classList.add("drop-target-folder");
    return { colId, folderPath: path, refId: null };
  }
  const colRow = /** @type {HTMLElement} */ (under.closest(".group-row"));
  if (colRow) {
    colRow.classList.add("drop-target-folder");
    return { colId: colRow.dataset.dndCol, folderPath: [], refId: null };
  }
  return null;
}

function onMove(e) {
  if (!candidate) return;
  if (!dragging) {
    if (Math.hypot(e.clientX - candidate.x, e.clientY - candidate.y) < DRAG_START_DISTANCE) return;
    dragging = true;
    candidate.el.classList.add("dragging-src");
    ghost().textContent = candidate.label || "";
    ghost().style.display = "block";
    document.body.classList.add("no-select");
  }
  ghost().style.left = (e.clientX + 12) + "px";
  ghost().style.top = (e.clientY + 12) + "px";
  clearHighlights();
  target = findTarget(e.clientX, e.clientY);
}

// The request the dragged one goes before: the reference itself for its upper half; for the
// lower half the request after it in the collection's flat list, skipping the dragged
// request (which leaves its place), or none at the end.
function beforeRequestId(t, draggedId) {
  if (!t.refId) return null;
  if (t.before) return t.refId;
  const col = state.collections.find((c) => c.id === t.colId);
  const reqs = (col && col.requests) || [];
  const i = reqs.findIndex((r) => r.id === t.refId);
  if (i < 0) return null;
  const next = reqs.slice(i + 1).find((r) => r.id !== draggedId);
  return next ? next.id : null;
}

async function onRelease() {
  const drag = candidate;
  const wasDragging = dragging;
  const drop = target;
  candidate = null;
  dragging = false;
  target = null;
  if (!drag || !wasDragging) return;
  drag.el.classList.remove("dragging-src");
  ghost().style.display = "none";
  clearHighlights();
  document.body.classList.remove("no-select");
  state.justFinishedDrag = true;
  setTimeout(() => { state.justFinishedDrag = false; }, 60);
  if (!drop) return;
  await moveItem(drag, drop, beforeRequestId(drop, drag.requestId));
}

/** @returns {void} */
function setupSidebarDragAndDrop() {
  list().addEventListener("mousedown", onPress);
  document.addEventListener("mousemove", onMove);
  document.addEventListener("mouseup", onRelease);
}

export { setupSidebarDragAndDrop };

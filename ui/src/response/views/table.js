// The table explorer: arrays found in a JSON body shown as a spreadsheet with sorting,
// filtering, windowed drawing of long tables, a cell preview with bind, and CSV copies.
import { showToast } from "../../shell/shell.js";
import { ExactJsonNumber, exactJsonText, exactBindValue, exactJsonArrayItems, exactJsonValueAt } from "../../tools/json-text.js";
import { copyTextWithToast } from "../../tools/clipboard.js";
import { openBindVariableModal } from "../../composer/capture.js";
import { parseSmartJsonQuery, resolveQueryField, compareQuerySort } from "../filter-query.js";
import { bindDebouncedFilter, getNumberTexts } from "../cache.js";
import { esc, textOf, createWindowPainter, setPartText, setPartHtml, setClass, part, pathBarHtml, bodySize } from "./kit.js";
import { formatChildPath, highlightMatchHtml, subtreeMatches, scalarText } from "./json-tree.js";
/** @typedef {import("../../state/state.js").PageTab} PageTab */
/** @typedef {import("../../tools/json-text.js").JsonValue} JsonValue */

const ROW_H = 29;
const WINDOW_ABOVE = 120;
const OVERSCAN_OBJECTS = 14;
const OVERSCAN_SCALARS = 16;
const SOURCE_DEPTH = 4;
const MAX_PILLS = 6;
const WRAP_ABOVE = 44;
// Cells, tooltips and the preview line show bounded text; copies and binds take it whole.
const CELL_TEXT_MAX = 1000;
const TOOLTIP_MAX = 4000;
const PREVIEW_MAX = 2000;
const PREVIEW_HINT = "Click any cell to inspect full value or bind variable";
const hasOwn = Object.prototype.hasOwnProperty;

function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
function isContainer(v) { return v !== null && typeof v === "object" && !(v instanceof ExactJsonNumber); }

/**
 * @param {JsonValue} root
 */
function discoverTableSources(root) {
  const out = [];
  const walk = (v, path, label, depth) => {
    if (v === null || typeof v !== "object" || depth > SOURCE_DEPTH) return;
    if (Array.isArray(v)) {
      if (v.length > 0) out.push({ path, label: label + " (" + v.length + ")", data: v, isArray: true });
      return;
    }
    for (const k of Object.keys(v)) {
      walk(v[k], formatChildPath(path, k, false), depth === 0 ? k : label + "." + k, depth + 1);
    }
  };
  walk(root, "$", "root", 0);
  if (!Array.isArray(root)) out.push({ path: "$", label: "root", data: root, isArray: false });
  return out;
}

/**
 * @param {JsonValue} root
 */
function collectEnvelopePrimitives(root) {
  if (!isObj(root)) return [];
  const pills = [];
  for (const k of Object.keys(root)) {
    const v = root[k];
    if (v === null || typeof v !== "object") pills.push({ name: k, value: v, parent: root, key: k });
    else if (isObj(v)) {
      for (const m of Object.keys(v)) {
        const w = v[m];
        if (w === null || typeof w !== "object") pills.push({ name: k + "." + m, value: w, parent: v, key: m });
      }
    }
  }
  return pills.slice(0, MAX_PILLS);
}

// ---- CSV ----

function csvField(v) {
  let t;
  if (v === null || v === undefined) t = "";
  else if (isContainer(v)) t = exactJsonText(v, "");
  else t = textOf(v);
  return /[",\n\r]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
}

/**
 * @param {Array<Object<string, *>>} data
 */
function convertJsonSourceToCsv(data) {
  const lines = [];
  if (Array.isArray(data) && data.length > 0 && isContainer(data[0])) {
    const cols = [];
    const seen = new Set();
    for (const item of data) {
      if (!isContainer(item)) continue;
      for (const k of Object.keys(item)) if (!seen.has(k)) { seen.add(k); cols.push(k); }
    }
    lines.push(cols.map(csvField).join(","));
    for (const item of data) {
      lines.push(cols.map((c) => (isContainer(item) && hasOwn.call(item, c) ? csvField(item[c]) : "")).join(","));
    }
  } else if (Array.isArray(data)) {
    if (data.length === 0) return "";
    lines.push("value");
    for (const item of data) lines.push(csvField(item));
  } else if (isContainer(data)) {
    lines.push("key,value");
    for (const k of Object.keys(data)) lines.push(csvField(k) + "," + csvField(data[k]));
  } else {
    return csvField(data);
  }
  return lines.join("\n");
}

// ---- cells ----

// What a cell shows: the cell's class, its one span's class, text and tooltip (null for
// none), and whether a search marks the text. `at` names where the value sits in the body
// ({ texts, parent, key }) so numbers show the text they were sent as.
function cellView(value, wrapAllowed, at) {
  const view = { tdCls: "", cls: "j-null", text: "", title: null, marked: false };
  if (value === undefined) view.text = "—";
  else if (value === null) view.text = "null";
  else if (typeof value === "boolean" || typeof value === "number") {
    view.cls = typeof value === "boolean" ? "j-bool" : "j-num";
    view.text = at ? scalarText(value, at.texts, at.parent, at.key) : textOf(value);
    view.marked = true;
  } else if (typeof value === "string") {
    if (wrapAllowed && value.length > WRAP_ABOVE && /\s/.test(value)) view.tdCls = "wrap-cell";
    view.cls = "j-str";
    view.text = value.length > CELL_TEXT_MAX ? value.slice(0, CELL_TEXT_MAX) + "…" : value;
    view.title = value.slice(0, TOOLTIP_MAX);
    view.marked = true;
  } else {
    const n = Array.isArray(value) ? value.length : Object.keys(value).length;
    if (n === 0) {
      view.cls = "j-punc";
      view.text = Array.isArray(value) ? "[]" : "{}";
    } else {
      view.cls = "jtbl-chip";
      view.text = Array.isArray(value) ? "[" + n + " items]" : "{" + n + " keys}";
      view.title = exactJsonText(value, "  ", TOOLTIP_MAX, at && at.texts);
    }
  }
  return view;
}

function cellHtml(value, q, wrapAllowed, extraAttrs, at) {
  const v = cellView(value, wrapAllowed, at);
  return "<td" + (v.tdCls ? ' class="' + v.tdCls + '"' : "") + (extraAttrs || "") + '><span class="' + v.cls + '"' +
    (v.title === null ? "" : ' title="' + esc(v.title) + '"') + ">" +
    (v.marked ? highlightMatchHtml(v.text, q) : esc(v.text)) + "</span></td>";
}

// ---- windowed rows ----

// A drawn row of a long table: its index cell and one value cell per column, kept and
// refilled while the window moves. A cell is rewritten only when its value changed.
function createTableRow(columns) {
  const el = document.createElement("tr");
  const idx = part("td", "sticky-idx");
  el.appendChild(idx.el);
  const cells = [];
  for (let c = 0; c < columns; c++) {
    const td = document.createElement("td");
    td.dataset.c = String(c);
    const span = part("span");
    td.appendChild(span.el);
    el.appendChild(td);
    cells.push({ td, span, tdCls: "", title: null, value: null, text: "", filled: false });
  }
  return { el, idx, cells, pos: -1 };
}

function fillTableRow(row, pos, index) {
  if (row.pos !== pos) {
    row.pos = pos;
    row.el.dataset.r = pos;
  }
  setPartText(row.idx, String(index));
}

function fillCell(cell, value, q, wrapAllowed, at) {
  // (a painter's rows live for one search text; equal numbers may have been sent as
  // different texts, so a number is compared by its text)
  const same = cell.filled && cell.value === value;
  if (same && typeof value !== "number") return;
  const v = cellView(value, wrapAllowed, at);
  if (same && cell.text === v.text) return;
  cell.filled = true;
  cell.value = value;
  cell.text = v.text;
  if (cell.tdCls !== v.tdCls) {
    cell.tdCls = v.tdCls;
    if (v.tdCls) cell.td.className = v.tdCls;
    else cell.td.removeAttribute("class");
  }
  setClass(cell.span, v.cls);
  if (q && v.marked) setPartHtml(cell.span, highlightMatchHtml(v.text, q));
  else setPartText(cell.span, v.text);
  if (cell.title !== v.title) {
    cell.title = v.title;
    if (v.title === null) cell.span.el.removeAttribute("title");
    else cell.span.el.title = v.title;
  }
}

function spacerBody(colspan) {
  const body = document.createElement("tbody");
  body.innerHTML = '<tr class="jtbl-spacer"><td colspan="' + colspan + '"></td></tr>';
  return body;
}

function pillValueHtml(v, text) {
  if (typeof v === "number") return '<span class="j-num">' + esc(text) + "</span>";
  if (typeof v === "boolean") return '<span class="j-bool">' + v + "</span>";
  if (typeof v === "string") return '<span class="j-str">"' + esc(v) + '"</span>';
  return '<span class="j-str">' + esc(textOf(v)) + "</span>";
}

function compactText(v, at) {
  if (typeof v === "string") return v.slice(0, PREVIEW_MAX + 1);
  if (v === undefined) return "";
  if (typeof v === "number" && at) return scalarText(v, at.texts, at.parent, at.key);
  return exactJsonText(v, "", PREVIEW_MAX, at && at.texts);
}

/**
 * @param {HTMLElement} content
 * @param {PageTab} tab
 * @param {JsonValue} parsed
 * @param {HTMLInputElement} filterInput
 */
function mountJsonTableExplorer(content, tab, parsed, filterInput) {
  const resp = tab.response;
  const texts = getNumberTexts(resp);
  const at = (parent, key) => ({ texts, parent, key });
  const sources = discoverTableSources(parsed);
  if (!sources.some((s) => s.path === tab.tableSourcePath)) {
    tab.tableSourcePath = sources.length ? sources[0].path : "$";
  }
  const box = document.createElement("div");
  box.className = "json-explorer-box jtbl-box";
  box.innerHTML =
    '<div class="jtbl-bar"></div><div class="jtbl-scroll selectable"></div>' +
    pathBarHtml("jtblPreviewText", PREVIEW_HINT, [["btnBindTableVar", "Bind Variable"], ["btnCopyCsv", "Copy CSV"]],
      '<span id="jtblMatchCount" class="jpb-count"></span>');
  content.appendChild(box);
  const bar = /** @type {HTMLElement} */ (box.querySelector(".jtbl-bar"));
  const area = /** @type {HTMLElement} */ (box.querySelector(".jtbl-scroll"));
  const previewEl = /** @type {HTMLElement} */ (box.querySelector("#jtblPreviewText"));
  const matchEl = /** @type {HTMLElement} */ (box.querySelector("#jtblMatchCount"));

  let headerSort = null; // { col, asc }
  let selPath = null;
  let selValue;
  let selAt = null;
  let keptRows = null;
  let painter = null;

  const current = () => sources.find((s) => s.path === tab.tableSourcePath) || null;

  function resetSelection() {
    const src = current();
    selPath = src ? src.path : "$";
    selValue = src ? src.data : parsed;
    selAt = null;
  }

  function select(path, value, where) {
    selPath = path;
    selValue = value;
    selAt = where || at(undefined, undefined);
    const text = path + " = " + compactText(value, selAt);
    previewEl.textContent = text.length > PREVIEW_MAX ? text.slice(0, PREVIEW_MAX) + "…" : text;
    previewEl.title = previewEl.textContent;
  }

  function drawBar() {
    const src = current();
    let h = "";
    sources.forEach((s, i) => {
      h += '<button class="jtbl-src-btn' + (s === src ? " active" : "") + '" data-src="' + i + '" type="button">' +
        esc(s.label) + "</button>";
    });
    if (src && src.path !== "$") {
      const pills = collectEnvelopePrimitives(parsed);
      if (pills.length) {
        h += '<span class="jtbl-meta-pills">' + pills.map((p) =>
          '<span class="jtbl-pill">' + esc(p.name) + ": " + pillValueHtml(p.value, scalarText(p.value, texts, p.parent, p.key)) + "</span>").join("") + "</span>";
      }
    }
    bar.innerHTML = h;
  }

  function chooseSource(path) {
    tab.tableSourcePath = path;
    headerSort = null;
    area.scrollTop = 0;
    resetSelection();
    drawBar();
    renderGrid();
  }

  // Long tables draw the rows in the scroll window (plus overscan) between two spacer rows
  // that keep the scroll height; shorter ones are drawn whole, with wrapping allowed.
  // rowAt(pos, wrap) gives a whole row's markup, fillRow(row, pos) refills a kept row.
  function drawBody(table, count, columns, overscan, rowAt, fillRow) {
    const tbody = table.tBodies[0];
    if (count <= WINDOW_ABOVE) {
      let h = "";
      for (let i = 0; i < count; i++) h += rowAt(i, true);
      tbody.innerHTML = h;
      return;
    }
    const above = spacerBody(columns + 1);
    const below = spacerBody(columns + 1);
    tbody.before(above);
    tbody.after(below);
    const aboveCell = above.rows[0].cells[0];
    const belowCell = below.rows[0].cells[0];
    let heights = "";
    painter = createWindowPainter({
      viewport: area, spacer: tbody, rowH: ROW_H, overscan, count: () => count,
      createRow: () => createTableRow(columns), fillRow,
      pad: (top, bottom) => {
        if (heights === top + ":" + bottom) return;
        heights = top + ":" + bottom;
        aboveCell.style.height = top + "px";
        belowCell.style.height = bottom + "px";
      },
    });
    painter.paint(true);
  }

  /** @type {(tr: HTMLElement, td: HTMLElement) => ({ path: string, value: *, at: * } | null)} */
  let cellAt = () => null;

  function renderGrid() {
    area.textContent = "";
    matchEl.textContent = "";
    keptRows = null;
    if (painter) painter.stop();
    painter = null;
    cellAt = () => null;
    const src = current();
    if (!src) return;
    const query = parseSmartJsonQuery(tab.respFilter, texts);
    const q = query.mode === "text" ? query.textQuery : "";
    const expr = query.mode === "expr" ? query : null;
    const data = src.data;
    const table = document.createElement("table");
    table.className = "jtbl";
    table.innerHTML = "<thead></thead><tbody></tbody>";
    const thead = table.tHead;

    if (Array.isArray(data) && data.length === 0) {
      area.innerHTML = '<div class="quiet-empty">Empty array []</div>';
      return;
    }

    if (Array.isArray(data) && data.every(isObj)) {
      const cols = [];
      const seen = new Set();
      for (const item of data) for (const k of Object.keys(item)) if (!seen.has(k)) { seen.add(k); cols.push(k); }
      const sortCol = headerSort ? headerSort.col : expr && expr.sortField ? expr.sortField : null;
      const sortAsc = headerSort ? headerSort.asc : expr ? expr.sortAsc : true;
      let head = '<tr><th class="sticky-idx">#</th>';
      cols.forEach((c, i) => {
        const arrow = c === sortCol ? '<span class="jtbl-sort">' + (sortAsc ? " ↑" : " ↓") + "</span>" : "";
        head += '<th data-col="' + i + '">' + highlightMatchHtml(c, q) + arrow + "</th>";
      });
      thead.innerHTML = head + "</tr>";
      let rows = [];
      for (let i = 0; i < data.length; i++) {
        if (expr ? expr.predicate(data[i], i) : q ? subtreeMatches(i, data[i], q, texts, data) : true) rows.push(i);
      }
      if (headerSort || (expr && expr.sortField)) {
        const keyed = rows.map((i) => ({
          i,
          v: headerSort ? (hasOwn.call(data[i], sortCol) ? data[i][sortCol] : undefined) : resolveQueryField(data[i], sortCol),
        }));
        keyed.sort((a, b) => compareQuerySort(a.v, b.v, sortAsc));
        rows = keyed.map((k) => k.i);
      }
      if (expr && expr.limit) rows = rows.slice(0, expr.limit);
      keptRows = rows;
      if (q || expr) matchEl.textContent = rows.length.toLocaleString() + " / " + data.length.toLocaleString() + " rows";
      if (rows.length === 0) {
        table.tBodies[0].innerHTML = '<tr><td class="jtbl-none" colspan="' + (cols.length + 1) + '">No matching rows</td></tr>';
      } else {
        const rowAt = (pos, wrap) => {
          const idx = rows[pos];
          const item = data[idx];
          let h = '<tr data-r="' + pos + '"><td class="sticky-idx">' + idx + "</td>";
          for (let c = 0; c < cols.length; c++) {
            h += cellHtml(hasOwn.call(item, cols[c]) ? item[cols[c]] : undefined, q, wrap, ' data-c="' + c + '"', at(item, cols[c]));
          }
          return h + "</tr>";
        };
        const fillRow = (row, pos) => {
          const idx = rows[pos];
          const item = data[idx];
          fillTableRow(row, pos, idx);
          for (let c = 0; c < cols.length; c++) {
            fillCell(row.cells[c], hasOwn.call(item, cols[c]) ? item[cols[c]] : undefined, q, false, at(item, cols[c]));
          }
        };
        drawBody(table, rows.length, cols.length, OVERSCAN_OBJECTS, rowAt, fillRow);
      }
      cellAt = (tr, td) => {
        const idx = rows[Number(tr.dataset.r)];
        const col = cols[Number(td.dataset.c)];
        if (idx === undefined || col === undefined) return null;
        return {
          path: formatChildPath(formatChildPath(src.path, idx, true), col, false),
          value: hasOwn.call(data[idx], col) ? data[idx][col] : undefined,
          at: at(data[idx], col),
        };
      };
      thead.addEventListener("click", (ev) => {
        const th = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest("th[data-col]"));
        if (!th) return;
        const col = cols[Number(th.dataset.col)];
        headerSort = headerSort && headerSort.col === col ? { col, asc: !headerSort.asc } : { col, asc: true };
        renderGrid();
      });
    } else if (Array.isArray(data)) {
      thead.innerHTML = '<tr><th class="sticky-idx">#</th><th>Value</th></tr>';
      const rows = [];
      for (let i = 0; i < data.length; i++) if (!q || subtreeMatches(i, data[i], q, texts, data)) rows.push(i);
      // As in object tables, windowed rows do not wrap: the window counts on one row height.
      const rowAt = (pos, wrap) => '<tr data-r="' + pos + '"><td class="sticky-idx">' + rows[pos] + "</td>" +
        cellHtml(data[rows[pos]], q, wrap, ' data-c="0"', at(data, rows[pos])) + "</tr>";
      const fillRow = (row, pos) => {
        fillTableRow(row, pos, rows[pos]);
        fillCell(row.cells[0], data[rows[pos]], q, false, at(data, rows[pos]));
      };
      drawBody(table, rows.length, 1, OVERSCAN_SCALARS, rowAt, fillRow);
      cellAt = (tr) => {
        const idx = rows[Number(tr.dataset.r)];
        return idx === undefined ? null : { path: formatChildPath(src.path, idx, true), value: data[idx], at: at(data, idx) };
      };
    } else {
      thead.innerHTML = '<tr><th class="jtbl-key-head">Key</th><th>Value</th></tr>';
      const isObject = isObj(data);
      const names = isObject ? Object.keys(data).filter((k) => !q || subtreeMatches(k, data[k], q, texts, data)) : [];
      let h = "";
      names.forEach((k, pos) => {
        const v = data[k];
        const linked = Array.isArray(v) && v.length > 0 ? sources.findIndex((s) => s.data === v) : -1;
        h += '<tr data-r="' + pos + '"><td class="jtbl-key">' + highlightMatchHtml(k, q) + "</td>";
        h += linked >= 0
          ? '<td><button class="jtbl-chip jtbl-open" data-src="' + linked + '" type="button">Open Table [' + v.length + " rows] →</button></td>"
          : cellHtml(v, q, true, ' data-c="0"', at(data, k));
        h += "</tr>";
      });
      if (!isObject) h = '<tr data-r="0"><td class="jtbl-key">value</td>' + cellHtml(data, q, true, ' data-c="0"', at(null, null)) + "</tr>";
      table.tBodies[0].innerHTML = h;
      cellAt = (tr) => {
        if (!isObject) return { path: src.path, value: data, at: at(null, null) };
        const k = names[Number(tr.dataset.r)];
        return k === undefined ? null : { path: formatChildPath(src.path, k, false), value: data[k], at: at(data, k) };
      };
    }
    area.appendChild(table);
  }

  bar.addEventListener("click", (ev) => {
    const b = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jtbl-src-btn"));
    if (b) chooseSource(sources[Number(b.dataset.src)].path);
  });

  area.addEventListener("click", (ev) => {
    const open = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jtbl-open"));
    if (open) { chooseSource(sources[Number(open.dataset.src)].path); return; }
    const td = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest("td"));
    const tr = td && td.parentElement;
    if (!td || !tr || tr.dataset.r === undefined || td.classList.contains("sticky-idx")) return;
    const cell = cellAt(tr, td);
    if (!cell) return;
    const chip = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".jtbl-chip"));
    if (chip) {
      ev.stopPropagation();
      select(cell.path, cell.value, cell.at);
      if (!painter) {
        const pre = td.querySelector(".jtbl-chip-json");
        if (pre) { pre.remove(); td.classList.remove("wrap-cell"); } else {
          const block = document.createElement("pre");
          block.className = "jtbl-chip-json";
          block.textContent = exactJsonText(cell.value, "  ", 200000, texts);
          td.appendChild(block);
          td.classList.add("wrap-cell");
        }
      }
      return;
    }
    select(cell.path, cell.value, cell.at);
  });

  box.querySelector("#btnBindTableVar").addEventListener("click", () => {
    openBindVariableModal(selPath, exactBindValue(resp, selPath, selValue));
  });

  box.querySelector("#btnCopyCsv").addEventListener("click", () => {
    const src = current();
    if (!src) return;
    let csv;
    try {
      let data;
      if (keptRows) {
        const exact = exactJsonArrayItems(resp, src.path, keptRows);
        data = keptRows.map((i) => (exact ? exact.get(i) : src.data[i]));
      } else {
        const exact = exactJsonValueAt(resp, src.path);
        data = exact ? exact.value : src.data;
      }
      csv = convertJsonSourceToCsv(data);
    } catch (e) {
      showToast("Copy failed: the table holds values nested too deeply for CSV", true);
      return;
    }
    copyTextWithToast(csv, "Copied table as CSV");
  });

  if (filterInput) {
    bindDebouncedFilter(filterInput, tab, bodySize(resp), () => {
      area.scrollTop = 0;
      renderGrid();
    });
  }
  resetSelection();
  drawBar();
  renderGrid();
}

export { mountJsonTableExplorer, discoverTableSources, collectEnvelopePrimitives, convertJsonSourceToCsv };

// Row grids of the composer: query parameters, headers, URL-encoded and multipart fields.
// Grids are built once per pane render and then updated in place, so fields keep focus.
import { ICONS } from "../shell/shell.js";
import { activeTab } from "../state/state.js";
import { emptyKv, emptyMultipart, normalizeRows } from "../state/request.js";
import { buildDisplayUrlWithParams } from "../state/url.js";
import * as rpc from "../shell/rpc.js";
import { noteEdit, showEdit, renderChromeBar, schedulePreview } from "../state/tabs.js";
import { hooks } from "../shell/hooks.js";
/** @typedef {import("../state/state.js").KvRow} KvRow */
/** @typedef {import("../state/state.js").PageTab} PageTab */

function syncUrlFromParams() {
  const tab = activeTab();
  if (!tab) return;
  const req = tab.request;
  const url = String(req.url || "");
  const q = url.indexOf("?");
  if (q >= 0) req.url = url.slice(0, q);
  /** @type {HTMLInputElement} */ (document.getElementById("urlInput")).value = buildDisplayUrlWithParams(req.url, req.params);
}

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} [className]
 * @param {string} [text]
 * @returns {HTMLElementTagNameMap[K]}
 */
function gridEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

/**
 * @param {Array<string | { text: string, center?: boolean }>} cells
 */
function gridHead(cells) {
  const head = gridEl("div", "grid-head");
  for (const c of cells) {
    const cell = typeof c === "string" ? gridEl("div", "", c) : gridEl("div", c.center ? "center" : "", c.text);
    head.append(cell);
  }
  return head;
}

function gridCheckbox(checked) {
  const cb = gridEl("button", checked ? "cb checked" : "cb");
  cb.type = "button";
  cb.innerHTML = ICONS.check;
  return cb;
}

function gridRemoveButton() {
  const rm = gridEl("button", "kv-rm");
  rm.type = "button";
  rm.title = "Remove";
  rm.innerHTML = ICONS.x;
  return rm;
}

/**
 * @param {*} value
 * @param {string} placeholder
 * @param {boolean} mono
 */
function gridInput(value, placeholder, mono) {
  const input = gridEl("input", mono ? "kv-in mono-in" : "kv-in");
  input.value = value || "";
  input.placeholder = placeholder;
  input.spellcheck = false;
  input.autocomplete = "off";
  return input;
}

/**
 * Shared row-list behaviour: a grid of lines over `rows`, each line built by `buildLine`.
 * `isGhost(row)` tells whether the list's last row is the blank ghost, `needsNewRow(rows)`
 * whether a new blank row must follow an edit (`removeNeedsNewRow` after a removal, when it
 * differs), `makeEmpty` builds it, `after` runs after each change and `onEdit` (default: mark
 * the active tab dirty) before it.
 * @param {HTMLElement} grid
 * @param {Array<Object<string, *>>} rows
 * @param {Object<string, *>} spec
 */
function mountRowGrid(grid, rows, spec) {
  const lines = [];
  const touch = spec.onEdit || (() => noteEdit(activeTab()));
  const refreshGhosts = () => {
    lines.forEach((entry, i) => {
      entry.line.classList.toggle("ghost", i === rows.length - 1 && spec.isGhost(rows[i]));
    });
  };
  const appendIfNeeded = (test) => {
    if (test(rows)) {
      const row = spec.makeEmpty();
      rows.push(row);
      addLine(row);
    }
  };
  const changed = () => {
    refreshGhosts();
    spec.after();
  };
  function addLine(row) {
    const line = gridEl("div", "grid-line");
    const entry = { line, row };
    const api = {
      rowChanged() {
        if (rows[rows.length - 1] === row) appendIfNeeded(spec.needsNewRow);
        touch();
        changed();
      },
      remove() {
        const i = rows.indexOf(row);
        if (i >= 0) rows.splice(i, 1);
        const li = lines.indexOf(entry);
        if (li >= 0) lines.splice(li, 1);
        line.remove();
        appendIfNeeded(spec.removeNeedsNewRow || spec.needsNewRow);
        touch();
        changed();
      },
      isLast() { return rows[rows.length - 1] === row; },
    };
    // The checkbox and the remove button behave alike in every grid.
    api.checkbox = gridCheckbox(row.enabled !== false);
    api.checkbox.addEventListener("click", () => {
      if (line.classList.contains("ghost")) return;
      row.enabled = row.enabled === false;
      api.checkbox.classList.toggle("checked", row.enabled);
      api.rowChanged();
    });
    api.removeButton = gridRemoveButton();
    api.removeButton.addEventListener("click", () => api.remove());
    entry.sync = spec.buildLine(line, row, api);
    lines.push(entry);
    grid.append(line);
  }
  rows.forEach(addLine);
  refreshGhosts();
  return {
    rows,
    // Shows the rows' values again, line by line, writing only what changed (for edits made
    // elsewhere, such as typing in the URL field).
    refresh() {
      lines.forEach((entry) => { if (entry.sync) entry.sync(); });
      refreshGhosts();
    },
    lineCount: () => lines.length,
  };
}

/** @type {WeakMap<Element, { rows: Array<Object<string, *>>, refresh: () => void, lineCount: () => number }>} */
const mountedGrids = new WeakMap();
const KV_FIELDS = ["enabled", "key", "value", "description"];

/**
 * Puts `next`'s values into the query rows `rows` shown by the grid in `container` and updates
 * the grid's fields in place, instead of a new grid; only when the grid shows `rows` and the
 * two lists have the same length (false otherwise, and nothing is changed).
 * @param {HTMLElement} container
 * @param {KvRow[]} rows
 * @param {KvRow[]} next
 * @returns {boolean}
 */
function updateKvRowsInPlace(container, rows, next) {
  const grid = container.querySelector(".kv-grid");
  const mounted = grid && mountedGrids.get(grid);
  if (!mounted || mounted.rows !== rows || rows.length !== next.length || mounted.lineCount() !== rows.length) return false;
  if (!rows.every((r) => Object.keys(r).every((k) => KV_FIELDS.includes(k)))) return false;
  const values = next.map((r) => KV_FIELDS.map((k) => r[k]));
  rows.forEach((r, i) => KV_FIELDS.forEach((k, j) => { r[k] = values[i][j]; }));
  mounted.refresh();
  return true;
}

function kvNeedsNewRow(rows) {
  const last = rows[rows.length - 1];
  return !last || (last.key || "") !== "" || (last.value || "") !== "";
}

/**
 * @param {HTMLElement} container
 * @param {KvRow[]} rows
 * @param {boolean} isQuery
 */
function renderKvGrid(container, rows, isQuery) {
  const grid = gridEl("div", "kv-grid");
  grid.append(gridHead(["", "Key", "Value", "Description", ""]));
  const after = () => {
    if (isQuery) syncUrlFromParams();
    hooks.updateTabCounters();
    renderChromeBar();
    hooks.renderUrlSection();
    schedulePreview();
  };
  mountedGrids.set(grid, mountRowGrid(grid, rows, {
    isGhost: (r) => !r.key && !r.value && !r.description,
    needsNewRow: (list) => {
      const last = list[list.length - 1];
      return !last || !!(last.key || last.value || last.description);
    },
    removeNeedsNewRow: kvNeedsNewRow,
    makeEmpty: emptyKv,
    after,
    buildLine(line, row, api) {
      const cb = api.checkbox;
      const key = gridInput(row.key, "Enter key", true);
      const value = gridInput(row.value, "Enter value", true);
      const desc = gridInput(row.description, "Enter description", false);
      const rm = api.removeButton;
      const onInput = () => {
        row.key = key.value;
        row.value = value.value;
        row.description = desc.value;
        api.rowChanged();
      };
      for (const f of [key, value, desc]) f.addEventListener("input", onInput);
      line.append(cb, key, value, desc, rm);
      return () => {
        for (const [f, v] of [[key, row.key], [value, row.value], [desc, row.description]]) if (f.value !== (v || "")) f.value = v || "";
        if (cb.classList.contains("checked") !== (row.enabled !== false)) cb.classList.toggle("checked", row.enabled !== false);
      };
    },
  }));
  container.append(grid);
}

/**
 * @param {HTMLElement} container
 * @param {PageTab} tab
 */
function renderMultipartGrid(container, tab) {
  normalizeRows(tab.request);
  const rows = tab.request.body.multipart;
  const grid = gridEl("div", "mp-grid");
  grid.append(gridHead(["", "Field", "Type", "Value", ""]));
  mountRowGrid(grid, rows, {
    isGhost: (r) => !r.key && !r.value,
    needsNewRow: kvNeedsNewRow,
    makeEmpty: emptyMultipart,
    after() {
      hooks.updateTabCounters();
      renderChromeBar();
      hooks.renderUrlSection();
      schedulePreview();
    },
    buildLine(line, row, api) {
      const cb = api.checkbox;
      const key = gridInput(row.key, "Enter field", true);
      const type = gridEl("button", "mp-type", row.is_file ? "File" : "Text");
      type.type = "button";
      const valueCell = gridEl("div", "mp-value");
      const value = gridInput(row.value, row.is_file ? "File path" : "Enter value", true);
      const choose = gridEl("button", "ctrl-btn mp-choose", "Choose");
      choose.type = "button";
      choose.hidden = !row.is_file;
      valueCell.append(value, choose);
      const rm = api.removeButton;
      const onInput = () => {
        row.key = key.value;
        row.value = value.value;
        api.rowChanged();
      };
      key.addEventListener("input", onInput);
      value.addEventListener("input", onInput);
      type.addEventListener("click", () => {
        row.is_file = !row.is_file;
        showEdit(tab);
        type.textContent = row.is_file ? "File" : "Text";
        value.placeholder = row.is_file ? "File path" : "Enter value";
        choose.hidden = !row.is_file;
        schedulePreview();
      });
      choose.addEventListener("click", async () => {
        const result = await rpc.call("/rpc/pick-file", {});
        const ans = result.data;
        if (!(ans && ans.cancelled) && rpc.report(result, "Choose file")) {
          // Without a window no dialog can give a path: the path is typed instead.
          if (ans && ans.unavailable) value.focus();
          return;
        }
        if (ans && ans.path) {
          row.value = ans.path;
          value.value = ans.path;
          api.rowChanged();
        }
      });
      line.append(cb, key, type, valueCell, rm);
    },
  });
  container.append(grid);
}

export { gridEl, gridHead, gridInput, mountRowGrid, syncUrlFromParams, renderKvGrid, renderMultipartGrid, updateKvRowsInPlace };

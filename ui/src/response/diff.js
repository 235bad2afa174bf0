// The Diff sub-tab and the compare dialog: one request sent against two environments at once,
// or the current response against a pinned baseline, compared as a structural JSON diff or
// line by line. Every list is bounded, and a comparison cut short says so.
import { escapeHtml, el } from "../shell/shell.js";
import * as dialogs from "../dialogs/dialog.js";
import { state, activeTab } from "../state/state.js";
import { cloneRequestForBackend } from "../state/url.js";
import * as rpc from "../shell/rpc.js";
import { renderAll } from "../state/tabs.js";
import { getParsedJson, getPrettyText } from "./cache.js";
import { formatChildPath } from "./views/json-tree.js";
import { progressText } from "./body-loader.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */
/** @typedef {import("../tools/json-text.js").JsonValue} JsonValue */

const NODE_BUDGET = 30000;
const TABLE_ROWS = 600;
const LINE_LIMIT = 4000;
const LINE_ROWS = 800;


const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

function typeOf(v) {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  return typeof v === "object" ? "object" : typeof v;
}

/**
 * @param {JsonValue} v
 */
function formatDiffValuePreview(v) {
  if (v === undefined) return "—";
  if (Array.isArray(v)) return "[Array(" + v.length + ")]";
  if (v !== null && typeof v === "object") return "{Object(" + Object.keys(v).length + ")}";
  return JSON.stringify(v);
}

// The structural diff in depth-first order with its node budget; `truncated` tells whether
// the budget ran out before everything was compared. Iterative, so depth costs no stack.
/**
 * @typedef {object} DiffEntry
 * @property {string} kind  "add", "rem" or "chg"
 * @property {string} path  JSON path of the value
 * @property {string} left  preview of the left value ("—" when absent)
 * @property {string} right  preview of the right value ("—" when absent)
 */
function diffJsonWithBudget(left, right, budget = NODE_BUDGET) {
  const entries = [];
  let visits = 0;
  /** @type {Array<{ l?: *, r?: *, path?: string, entry?: DiffEntry }>} a pair to compare, or an entry found */
  const stack = [{ l: left, r: right, path: "$" }];
  while (stack.length) {
    if (visits >= budget) return { entries, truncated: true };
    const t = stack.pop();
    if (t.entry) {
      entries.push(t.entry);
      continue;
    }
    visits++;
    const lt = typeOf(t.l);
    const rt = typeOf(t.r);
    if (lt !== rt) {
      entries.push({ kind: "chg", path: t.path, left: formatDiffValuePreview(t.l), right: formatDiffValuePreview(t.r) });
    } else if (lt === "object") {
      const tasks = [];
      const keys = Object.keys(t.l);
      for (const k of Object.keys(t.r)) if (!hasOwn(t.l, k)) keys.push(k);
      for (const k of keys) {
        const path = formatChildPath(t.path, k, false);
        if (!hasOwn(t.l, k)) tasks.push({ entry: { kind: "add", path, left: "—", right: formatDiffValuePreview(t.r[k]) } });
        else if (!hasOwn(t.r, k)) tasks.push({ entry: { kind: "rem", path, left: formatDiffValuePreview(t.l[k]), right: "—" } });
        else tasks.push({ l: t.l[k], r: t.r[k], path });
      }
      for (let i = tasks.length - 1; i >= 0; i--) stack.push(tasks[i]);
    } else if (lt === "array") {
      const tasks = [];
      const n = Math.max(t.l.length, t.r.length);
      for (let i = 0; i < n; i++) {
        const path = formatChildPath(t.path, i, true);
        if (i >= t.l.length) tasks.push({ entry: { kind: "add", path, left: "—", right: formatDiffValuePreview(t.r[i]) } });
        else if (i >= t.r.length) tasks.push({ entry: { kind: "rem", path, left: formatDiffValuePreview(t.l[i]), right: "—" } });
        else tasks.push({ l: t.l[i], r: t.r[i], path });
      }
      for (let i = tasks.length - 1; i >= 0; i--) stack.push(tasks[i]);
    } else {
      const a = JSON.stringify(t.l);
      const b = JSON.stringify(t.r);
      entries.push({ kind: t.l === t.r ? "same" : "chg", path: t.path, left: a, right: b });
    }
  }
  return { entries, truncated: false };
}

/**
 * @param {JsonValue} left
 * @param {JsonValue} right
 */
function computeJsonAstDiff(left, right) {
  return diffJsonWithBudget(left, right).entries;
}

/**
 * Line pairs of two texts: numbered from 1, at most LINE_LIMIT looked at.
 * @param {string} leftText
 * @param {string} rightText
 * @param {boolean} changesOnly
 */
function lineDiff(leftText, rightText, changesOnly) {
  const a = String(leftText).split("\n");
  const b = String(rightText).split("\n");
  const longest = Math.max(a.length, b.length);
  const n = Math.min(longest, LINE_LIMIT);
  const rows = [];
  let more = false;
  for (let i = 0; i < n; i++) {
    const l = i < a.length ? a[i] : "";
    const r = i < b.length ? b[i] : "";
    if (changesOnly && l === r) continue;
    if (rows.length >= LINE_ROWS) { more = true; break; }
    rows.push({ line: i + 1, left: l, right: r, differs: l !== r });
  }
  return { rows, more, truncated: longest > LINE_LIMIT };
}

// ---- compare dialog ----

function envOptions(selectedId) {
  const opts = [["", "No Environment"]].concat(state.environments.map((e) => [e.id, e.name]));
  return opts.map(([id, name]) => '<option value="' + escapeHtml(id) + '"' + (id === (selectedId || "") ? " selected" : "") + ">" +
    escapeHtml(name) + "</option>").join("");
}

/** @returns {void} */
function openCompareModal() {
  const tab = activeTab();
  if (!tab) return;
  const envs = state.environments;
  const active = envs.find((e) => e.id === state.activeEnvId);
  const leftId = active ? active.id : envs.length ? envs[0].id : "";
  const other = envs.find((e) => e.id !== leftId);
  const rightId = other ? other.id : "";
  const body = document.getElementById("compareBody");
  body.innerHTML = '<p class="cmp-help">The current request is dispatched concurrently against two environments by the back end, ' +
    "and a structural JSON diff of the two answers is computed.</p>" +
    '<div class="cmp-grid"><label class="cmp-field">Baseline (Left)<select id="cmpEnvA">' + envOptions(leftId) + "</select></label>" +
    '<label class="cmp-field">Target (Right)<select id="cmpEnvB">' + envOptions(rightId) + "</select></label></div>" +
    '<div class="cmp-actions"><button id="btnRunCompare" class="btn-primary" type="button">Run Parallel Compare</button></div>';
  // The dialog's button stays in the page until the dialog is opened again: it must not keep
  // a tab that is closed meanwhile (and everything that tab held) alive.
  const target = new WeakRef(tab);
  document.getElementById("btnRunCompare").addEventListener("click", () => {
    const t = target.deref();
    if (t && !t.closed) runCompare(t);
  });
  dialogs.openDialog("compareBackdrop");
}

async function runCompare(tab) {
  const a = /** @type {HTMLSelectElement} */ (document.getElementById("cmpEnvA")).value || null;
  const b = /** @type {HTMLSelectElement} */ (document.getElementById("cmpEnvB")).value || null;
  dialogs.closeDialog("compareBackdrop");
  tab.respSubTab = "diff";
  tab.comparingNow = true;
  renderAll();
  const result = await rpc.call("/rpc/compare-envs", { request: cloneRequestForBackend(tab), env_a_id: a, env_b_id: b });
  tab.comparingNow = false;
  tab.compareResult = result.data && result.data.left && result.data.right
    ? result.data
    : { ok: false, error: result.error || (result.data && result.data.error) || "Compare failed" };
  renderAll();
}

// ---- Diff sub-tab ----

function sideText(side) {
  return side.name + ": " + (side.ok ? "OK" : String(side.error == null ? "" : side.error));
}

function metaBar(tab, leftName, left, rightName, right) {
  const bar = el("div", "diff-meta-bar");
  const info = el("div", "diff-meta-info");
  const ld = Number(left.duration_ms) || 0;
  const rd = Number(right.duration_ms) || 0;
  const delta = rd - ld;
  info.innerHTML = "<b>" + escapeHtml(leftName) + "</b> (" + escapeHtml(String(left.status)) + " • " + ld + 'ms) <span class="diff-vs">vs</span> <b>' +
    escapeHtml(rightName) + "</b> (" + escapeHtml(String(right.status)) + " • " + rd + 'ms, <span class="' +
    (delta > 0 ? "diff-slower" : "diff-faster") + '">' + (delta > 0 ? "+" : "") + delta + "ms</span>)";
  const group = el("div", "seg-group");
  for (const [mode, id, label] of [["changes", "diffOnlyChg", "Changes Only"], ["all", "diffShowAll", "All Fields"]]) {
    const b = el("button", (tab.diffFilterMode || "changes") === mode ? "seg-opt active" : "seg-opt", label);
    b.type = "button";
    b.id = id;
    b.addEventListener("click", () => { tab.diffFilterMode = mode; renderAll(); });
    group.append(b);
  }
  const again = el("button", "ctrl-btn", "Compare Env");
  again.type = "button";
  again.id = "btnReCompare";
  again.addEventListener("click", openCompareModal);
  const right2 = el("div", "diff-meta-actions");
  right2.append(group, again);
  bar.append(info, right2);
  return bar;
}

const SIGNS = { add: ["+", "diff-sign add"], rem: ["−", "diff-sign rem"], chg: ["~", "diff-sign chg"], same: ["=", "diff-sign same"] };

function structuralTable(box, leftName, rightName, lv, rv, changesOnly) {
  const { entries, truncated } = diffJsonWithBudget(lv, rv);
  const shown = changesOnly ? entries.filter((e) => e.kind !== "same") : entries;
  if (truncated) box.append(el("div", "diff-note", "The comparison stopped after the first 30,000 nodes; later differences are not listed."));
  if (!shown.length) {
    if (!truncated) box.append(el("div", "diff-identical", "Identical JSON payloads (0 differences)"));
    return;
  }
  let html = '<table class="diff-table selectable"><thead><tr><th style="width:28px"></th><th>JSONPath</th><th>' + escapeHtml(leftName) +
    "</th><th>" + escapeHtml(rightName) + "</th></tr></thead><tbody>";
  for (const e of shown.slice(0, TABLE_ROWS)) {
    const [sign, cls] = SIGNS[e.kind];
    html += '<tr class="' + (e.kind === "same" ? "" : "diff-row-" + e.kind) + '"><td class="' + cls + '">' + sign + '</td><td class="diff-path">' +
      escapeHtml(e.path) + '</td><td class="diff-left">' + escapeHtml(e.left) + '</td><td class="diff-right">' + escapeHtml(e.right) + "</td></tr>";
  }
  html += "</tbody></table>";
  box.insertAdjacentHTML("beforeend", html);
  if (shown.length > TABLE_ROWS) box.append(el("div", "diff-note", "Showing the first 600 of " + shown.length + " rows."));
}

function lineTable(box, leftResp, rightResp, changesOnly) {
  const { rows, more, truncated } = lineDiff(getPrettyText(leftResp), getPrettyText(rightResp), changesOnly);
  if (truncated) box.append(el("div", "diff-note", "The line comparison stopped after the first 4,000 lines."));
  let html = '<table class="diff-table selectable"><tbody>';
  for (const r of rows) {
    html += "<tr" + (r.differs ? ' class="diff-row-chg"' : "") + '><td class="diff-sign">' + r.line + '</td><td class="diff-left">' +
      escapeHtml(r.left) + '</td><td class="diff-right">' + escapeHtml(r.right) + "</td></tr>";
  }
  html += "</tbody></table>";
  box.insertAdjacentHTML("beforeend", html);
  if (more) box.append(el("div", "diff-note", "Showing the first 800 rows."));
}

/**
 * @param {HTMLElement} content
 * @param {PageTab} tab
 */
function renderDiffPane(content, tab) {
  if (tab.comparingNow) {
    const wait = el("div", "quiet-empty");
    wait.append(el("span", "spinner dark"), el("span", "", "Running parallel requests across environments..."));
    content.append(wait);
    return;
  }
  let sides = null;
  const cmp = tab.compareResult;
  if (cmp) {
    if (!cmp.left || !cmp.right) {
      content.append(el("div", "err-banner", String(cmp.error || "Compare failed")));
      return;
    }
    if (!cmp.left.ok || !cmp.right.ok) {
      content.append(el("div", "err-banner", sideText(cmp.left) + "  |  " + sideText(cmp.right)));
      return;
    }
    sides = [cmp.left.name, cmp.left.response, cmp.right.name, cmp.right.response];
  } else if (tab.pinnedResponse && tab.response && tab.response._bodyLoad) {
    // The current body is still coming in: compared once it is whole.
    const wait = el("div", "quiet-empty");
    wait.append(el("span", "spinner dark"), el("span", "", progressText(tab.response._bodyLoad)));
    content.append(wait);
    return;
  } else if (tab.pinnedResponse && tab.response) {
    sides = ["Pinned Baseline", tab.pinnedResponse, "Current Response", tab.response];
  } else {
    const empty = el("div", "quiet-empty");
    const start = el("button", "btn-primary", "Compare Environments...");
    start.type = "button";
    start.id = "btnDiffStartCompare";
    start.addEventListener("click", openCompareModal);
    empty.append(el("span", "", "Compare two environments or pin a baseline response"), start);
    content.append(empty);
    return;
  }
  const [leftName, left, rightName, right] = sides;
  content.append(metaBar(tab, leftName, left, rightName, right));
  const box = el("div", "diff-scroll");
  const changesOnly = (tab.diffFilterMode || "changes") === "changes";
  const lp = getParsedJson(left);
  const rp = getParsedJson(right);
  if (left.is_json && right.is_json && lp.ok && rp.ok) structuralTable(box, leftName, rightName, lp.value, rp.value, changesOnly);
  else lineTable(box, left, right, changesOnly);
  content.append(box);
}

export { openCompareModal, renderDiffPane, computeJsonAstDiff, diffJsonWithBudget, formatDiffValuePreview, lineDiff };

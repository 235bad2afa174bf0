// The response pane: metrics strip, sub-tabs, and for the body a toolbar (view modes, the
// search and query field with its help popover, pin and copy) above the chosen body view.
import { renderDiffPane } from "./diff.js";
import { renderRealtimeStreamPane } from "../streams/streams.js";
import { renderTimingWaterfall } from "./timing.js";
import { IS_MAC, escapeHtml, showToast, el } from "../shell/shell.js";
import { activeTab } from "../state/state.js";
import { copyTextWithToast } from "../tools/clipboard.js";
import { parseSmartJsonQuery, generateSchemaQuerySuggestions } from "./filter-query.js";
import { getParsedJson, getNumberTexts, getPrettyText } from "./cache.js";
import { mountVirtualJsonTree } from "./views/json-tree.js";
import { mountVirtualCodeViewer } from "./views/code-viewer.js";
import { mountJsonTableExplorer } from "./views/table.js";
import { mountJsonGraphExplorer } from "./views/graph.js";
import { progressText } from "./body-loader.js";
import { markTab } from "../shell/tablist.js";

const SEARCH_ICON = '<svg width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"><circle cx="7" cy="7" r="4.5"/><path d="M10.5 10.5L14 14"/></svg>';
const EXPAND_ICON = '<svg width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M4 6l4-4 4 4M4 10l4 4 4-4"/></svg>';
const COLLAPSE_ICON = '<svg width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M4 2l4 4 4-4M4 14l4-4 4 4"/></svg>';
const POPOVER_MARGIN = 8;
const SYNTAX_ROWS = [
  ['a == "x" && b > 10', "AND / OR / parentheses"],
  ['title contains "kw"', "Substring or array item"],
  ["field == null", "Null or missing field"],
  ["sort -count limit 20", "Sort (-desc) & top N"],
];

function byId(id) { return document.getElementById(id); }


function quiet(metrics, counter) {
  metrics.hidden = true;
  metrics.style.display = "";
  counter.textContent = "";
}

function shortcutsPlaceholder() {
  const mod = IS_MAC ? "⌘" : "Ctrl";
  const wrap = el("div", "quiet-empty");
  const grid = el("div", "shortcut-grid");
  for (const [key, label] of [["↵", "Send request"], ["K", "Command palette"], ["S", "Save to collection"], ["T", "New tab"]]) {
    const keys = el("span", "keys");
    keys.append(el("kbd", "", mod), el("kbd", "", key));
    grid.append(keys, el("span", "", label));
  }
  wrap.append(grid);
  return wrap;
}

function fillMetrics(tab, resp, metrics, counter) {
  metrics.hidden = false;
  metrics.style.display = "flex";
  const chain = byId("mChainInfo");
  chain.textContent = "";
  if (tab.lastRefreshedVia) {
    const pill = el("span", "chain-pill ok", "401 Refreshed");
    pill.title = "Token automatically refreshed via " + tab.lastRefreshedVia;
    chain.append(pill);
  }
  const captured = Array.isArray(tab.lastExtractedVars) ? tab.lastExtractedVars : [];
  if (captured.length) {
    const pill = el("span", "chain-pill", "Captured " + captured.length);
    pill.title = "Captured into Environment: " + captured.map((v) => "{{" + v.variable + "}}").join(", ");
    chain.append(pill);
  }
  chain.hidden = chain.childNodes.length === 0;
  chain.style.display = chain.hidden ? "" : "inline-flex";
  const status = byId("mStatus");
  status.textContent = resp.status_text ? resp.status + " " + resp.status_text : String(resp.status);
  status.className = resp.status >= 500 ? "err" : resp.status >= 400 ? "warn" : "";
  byId("mTime").textContent = Math.floor(Number(resp.duration_ms) || 0) + " ms";
  byId("mSize").textContent = resp.human_size || "";
  const headers = Array.isArray(resp.headers) ? resp.headers : [];
  counter.textContent = headers.length ? String(headers.length) : "";
}

function headersTable(resp) {
  const table = el("table", "r-table selectable");
  for (const pair of Array.isArray(resp.headers) ? resp.headers : []) {
    const tr = el("tr");
    tr.append(el("td", "", String(pair[0])), el("td", "mono", String(pair[1])));
    table.append(tr);
  }
  return table;
}

function refreshModeBadge(input, badge, clearBtn, isJson) {
  clearBtn.hidden = input.value.length === 0;
  if (!isJson || input.value.trim() === "") {
    badge.hidden = true;
    input.classList.remove("expr-active", "expr-incomplete");
    return;
  }
  const q = parseSmartJsonQuery(input.value);
  if (q.mode === "expr") {
    badge.hidden = false;
    badge.className = "q-mode-badge";
    badge.textContent = "EXPR";
    badge.title = "Smart Expression Query active";
    input.classList.add("expr-active");
    input.classList.remove("expr-incomplete");
  } else if (q.mode === "incomplete") {
    badge.hidden = false;
    badge.className = "q-mode-badge warn";
    badge.textContent = "…";
    badge.title = q.error || "Continue typing expression...";
    input.classList.add("expr-incomplete");
    input.classList.remove("expr-active");
  } else {
    badge.hidden = true;
    input.classList.remove("expr-active", "expr-incomplete");
  }
}

// A small button that shows its label, or only its icon in a narrow pane.
function subButton(id, label, title, icon) {
  const b = el("button", "ctrl-btn subtle sub-btn");
  b.id = id;
  b.type = "button";
  b.title = title;
  const ico = el("span", "sub-ico");
  ico.innerHTML = icon;
  b.append(ico, el("span", "sub-label", label));
  return b;
}

// The help popover hangs under the filter field, right-aligned with it, and is moved and cut
// to stay inside the window.
function placePopover(pop, field) {
  const f = field.getBoundingClientRect();
  const width = Math.min(pop.offsetWidth || 340, window.innerWidth - 2 * POPOVER_MARGIN);
  const left = Math.max(POPOVER_MARGIN, Math.min(f.right - width, window.innerWidth - POPOVER_MARGIN - width));
  const top = f.bottom + 4;
  pop.style.left = left + "px";
  pop.style.top = top + "px";
  pop.style.maxHeight = Math.max(80, window.innerHeight - top - POPOVER_MARGIN) + "px";
}

window.addEventListener("resize", () => {
  const pop = byId("qPopover");
  const field = pop && pop.classList.contains("open") ? pop.parentElement.querySelector(".q-search-field") : null;
  if (field) placePopover(pop, field);
});

function buildToolbar(tab, resp, isJson, suggestions) {
  const bar = el("div", "subbar");
  const modesGroup = el("div", "subbar-modes");
  const toolsGroup = el("div", "subbar-tools");
  const seg = el("div", "seg-group");
  const modes = (isJson ? [["tree", "Tree"], ["graph", "Graph"], ["table", "Table"]] : [])
    .concat([["pretty", "Pretty"], ["raw", "Raw"]]);
  for (const [mode, label] of modes) {
    const b = el("button", "seg-opt" + (tab.respViewMode === mode ? " active" : ""), label);
    b.type = "button";
    b.dataset.mode = mode;
    b.addEventListener("click", () => { tab.respViewMode = mode; renderResponsePane(); });
    seg.append(b);
  }
  modesGroup.append(seg);
  if (isJson && tab.respViewMode === "tree") {
    modesGroup.append(subButton("btnExpandAll", "Expand", "Expand all nodes", EXPAND_ICON),
      subButton("btnCollapseAll", "Collapse", "Collapse nested nodes", COLLAPSE_ICON));
  }
  bar.append(modesGroup, toolsGroup);

  const group = el("div", "q-filter-group");
  const field = el("label", "search-field q-search-field");
  field.innerHTML = SEARCH_ICON;
  const input = el("input");
  input.id = "respFilter";
  input.value = tab.respFilter || "";
  input.autocomplete = "off";
  input.spellcheck = false;
  input.placeholder = isJson ? "Search or query (id > 10)..." : "Search text...";
  const badge = el("span", "q-mode-badge");
  badge.id = "qModeBadge";
  badge.hidden = true;
  const clearBtn = el("button", "q-clear", "×");
  clearBtn.type = "button";
  clearBtn.title = "Clear filter";
  clearBtn.hidden = true;
  field.append(input, badge, clearBtn);
  group.append(field);
  const refresh = () => refreshModeBadge(input, badge, clearBtn, isJson);
  input.addEventListener("input", refresh);
  clearBtn.addEventListener("click", (ev) => {
    ev.preventDefault();
    input.value = "";
    tab.respFilter = "";
    refresh();
    input.dispatchEvent(new Event("input"));
    input.focus();
  });

  if (isJson) {
    const help = el("button", "q-help-btn", "?");
    help.id = "qHelpBtn";
    help.type = "button";
    help.title = "Smart Query syntax & schema filters";
    field.append(help);
    const pop = el("div", "q-popover");
    pop.id = "qPopover";
    let h = '<div class="q-pop-head"><span>Smart Filter &amp; Query</span><span class="q-pop-hint">Click to apply</span></div>';
    if (suggestions.length) {
      h += '<div class="q-chips">' + suggestions.map((s) => '<button type="button" class="q-chip">' + escapeHtml(s) + "</button>").join("") + "</div>";
    }
    h += '<div class="q-syntax">' + SYNTAX_ROWS.map(([code, caption]) =>
      "<code>" + escapeHtml(code) + "</code><span>" + escapeHtml(caption) + "</span>").join("") + "</div>";
    pop.innerHTML = h;
    group.append(pop);
    help.addEventListener("click", (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      const open = pop.classList.toggle("open");
      help.classList.toggle("active", open);
      if (open) placePopover(pop, field);
    });
    pop.addEventListener("click", (ev) => {
      ev.stopPropagation();
      const chip = /** @type {HTMLElement} */ (/** @type {Element} */ (ev.target).closest(".q-chip"));
      if (!chip) return;
      input.value = chip.textContent;
      tab.respFilter = input.value;
      pop.classList.remove("open");
      help.classList.remove("active");
      refresh();
      input.dispatchEvent(new Event("input"));
    });
  }
  toolsGroup.append(group);

  const pinned = !!tab.pinnedResponse;
  const pin = el("button", "ctrl-btn pin-btn" + (pinned ? " pinned" : ""), pinned ? "Pinned" : "Pin");
  pin.type = "button";
  pin.title = "Pin current response as baseline to compare next run";
  pin.addEventListener("click", () => {
    if (tab.pinnedResponse === resp) {
      tab.pinnedResponse = null;
      showToast("Cleared pinned baseline");
    } else {
      tab.pinnedResponse = resp;
      tab.compareResult = null;
      showToast("Pinned baseline — send again & open Diff tab");
    }
    renderResponsePane();
  });
  const copy = el("button", "ctrl-btn", "Copy");
  copy.type = "button";
  copy.addEventListener("click", () => {
    const text = tab.respViewMode === "raw" ? String(resp.body_raw == null ? "" : resp.body_raw) : getPrettyText(resp);
    copyTextWithToast(text, "Copied response");
  });
  if (resp._partial) {
    // The first look at a body still coming in is not the answer to keep or copy.
    for (const b of [pin, copy]) {
      b.disabled = true;
      b.title = "Available once the whole body is in";
    }
  }
  toolsGroup.append(pin, copy);
  refresh();
  return { bar, input };
}

// A body still coming in: its first elements in the chosen JSON view once they are parsed,
// else a spinner; a progress line either way.
function renderLoadingBody(content, tab, resp, load) {
  const note = el("div", "body-loading", progressText(load));
  note.id = "respBodyLoading";
  note.dataset.loading = "1";
  const mode = tab.respViewMode || (resp.is_json ? "tree" : "pretty");
  if (load.preview && (mode === "tree" || mode === "table" || mode === "graph")) {
    renderBody(content, tab, load.preview);
    content.prepend(note);
    return;
  }
  const wait = el("div", "quiet-empty");
  wait.append(el("span", "spinner dark"), note);
  content.append(wait);
}

function renderBody(content, tab, resp) {
  if (resp._bodyLoad) {
    renderLoadingBody(content, tab, resp, resp._bodyLoad);
    return;
  }
  if (!tab.respViewMode) tab.respViewMode = resp.is_json ? "tree" : "pretty";
  const parsed = getParsedJson(resp);
  const jsonModes = ["tree", "graph", "table"];
  if (!parsed.ok && jsonModes.includes(tab.respViewMode)) tab.respViewMode = "pretty";
  const suggestions = parsed.ok ? generateSchemaQuerySuggestions(parsed.value, getNumberTexts(resp)) : [];
  const { bar, input } = buildToolbar(tab, resp, parsed.ok, suggestions);
  content.append(bar);
  // A body whose content coding was not decoded: said above it, in every view.
  if (resp.decoding_note) {
    const note = el("div", "view-notice", resp.decoding_note);
    note.id = "respDecodingNote";
    content.append(note);
  }
  const mode = tab.respViewMode;
  if (parsed.ok && mode === "graph") mountJsonGraphExplorer(content, tab, parsed.value, input);
  else if (parsed.ok && mode === "table") mountJsonTableExplorer(content, tab, parsed.value, input);
  else if (parsed.ok && mode === "tree") mountVirtualJsonTree(content, bar, tab, resp, parsed.value, input);
  else {
    const box = el("div", "json-explorer-box");
    const viewport = el("div", "json-scroll-viewport selectable");
    box.append(viewport);
    content.append(box);
    const kind = mode === "raw" ? "raw" : parsed.ok ? "pretty-json" : "pretty";
    mountVirtualCodeViewer(viewport, resp, kind, tab, input);
  }
}

/** @returns {void} */
function renderResponsePane() {
  const tab = activeTab();
  const content = byId("respContent");
  const metrics = byId("respMetrics");
  const counter = byId("respHeaderCount");
  content.textContent = "";
  if (!tab) { quiet(metrics, counter); return; }
  byId("respDiffBadge").textContent = tab.compareResult || tab.pinnedResponse ? "•" : "";
  document.querySelectorAll("#respSubTabs .u-tab").forEach((b) => {
    markTab(/** @type {HTMLElement} */ (b), /** @type {HTMLElement} */ (b).dataset.rtab === tab.respSubTab);
  });
  if (tab.respSubTab === "diff") {
    renderDiffPane(content, tab);
    return;
  }
  const method = tab.request && tab.request.method;
  if (tab.streamSession && (method === "SSE" || method === "WS" || tab.streamSession.connected)) {
    quiet(metrics, counter);
    renderRealtimeStreamPane(content, tab);
    return;
  }
  if (tab.inFlightId) {
    quiet(metrics, counter);
    const wait = el("div", "quiet-empty");
    wait.append(el("span", "spinner dark"), el("span", "", "Sending..."));
    content.append(wait);
    return;
  }
  if (tab.lastError) {
    quiet(metrics, counter);
    content.append(el("div", "err-banner", tab.lastError));
    return;
  }
  const resp = tab.response;
  if (!resp) {
    quiet(metrics, counter);
    content.append(shortcutsPlaceholder());
    return;
  }
  fillMetrics(tab, resp, metrics, counter);
  if (tab.respSubTab === "timing") {
    renderTimingWaterfall(content, tab);
    return;
  }
  if (tab.respSubTab === "headers") {
    content.append(headersTable(resp));
    return;
  }
  renderBody(content, tab, resp);
}

export { renderResponsePane };

// The command palette: a fuzzy-searched list of commands, environments and saved requests.
import { openCompareModal } from "../response/diff.js";
import { openImportModal } from "./import.js";
import { openCodegenModal } from "./codegen.js";
import { openUpdateModal } from "./update.js";
import { IS_MAC, FALLBACK_APP_VERSION } from "../shell/shell.js";
import * as dialogs from "./dialog.js";
import { state, activeTab, setActiveEnvId } from "../state/state.js";
import { formatFullRequestPath } from "../state/request.js";
import { renderAll, addNewTab, openRequestInTab } from "../state/tabs.js";
import { exportCollectionAction } from "../sidebar/ops.js";
import { sendCurrentRequest } from "../composer/composer.js";
import { envPost, openEnvModal } from "./environments.js";

const MAX_ROWS = 30;
const WS_ECHO_URL = "wss://echo.websocket.events";

let cmdkItems = [];
let cmdkIdx = 0;

function byId(id) { return document.getElementById(id); }

/**
 * 1 for an empty query; a contained query scores 100 minus its position; otherwise 10 per
 * query character matched in order, or 0 unless all of them match.
 * @param {string} query
 * @param {string} text
 */
function fuzzyScore(query, text) {
  const q = String(query == null ? "" : query).toLowerCase();
  if (q === "") return 1;
  const t = String(text == null ? "" : text).toLowerCase();
  const at = t.indexOf(q);
  if (at >= 0) return 100 - at;
  let qi = 0;
  let score = 0;
  for (let i = 0; i < t.length && qi < q.length; i++) {
    if (t[i] === q[qi]) { qi++; score += 10; }
  }
  return qi === q.length ? score : 0;
}

async function switchEnvironment(id) {
  setActiveEnvId(id);
  await envPost("/rpc/env/select", { env_id: id });
  renderAll();
}

function newStreamTab(method, url) {
  addNewTab((request) => {
    request.method = method;
    if (url !== undefined) request.url = url;
  });
}

/** @returns {Array<{ group: string, label: string, hint: string, action: () => void, method?: string }>} */
function buildCommandPaletteEntries() {
  const mod = IS_MAC ? "⌘" : "Ctrl+";
  const out = [];
  const cmd = (label, hint, action) => out.push({ group: "Commands", label, hint, action });
  cmd("Send / Connect Request", mod + "↵", () => sendCurrentRequest());
  cmd("Compare Request Across Environments", "Diff", () => openCompareModal());
  cmd("New HTTP Request Tab", mod + "T", () => addNewTab());
  cmd("New WebSocket Connection", "WS", () => newStreamTab("WS", WS_ECHO_URL));
  cmd("New SSE Stream", "SSE", () => newStreamTab("SSE"));
  cmd("Import OpenAPI / Swagger (JSON, YAML, URL)", "OpenAPI", () => openImportModal("openapi"));
  cmd("Import cURL / Postman / .env", "Import", () => openImportModal("curl"));
  cmd("Generate Code Snippet (fetch, axios, Python, Go, Dart)", "Code", () => openCodegenModal());
  cmd("Copy Current Request as cURL", "Clipboard", () => byId("btnCopyCurl").click());
  const tab = activeTab();
  if (tab && tab.collectionId) {
    const colId = tab.collectionId;
    cmd("Export Current Collection as Postman v2.1 JSON", "Export", () => exportCollectionAction(colId, "postman", true));
  }
  cmd("Manage Environment Variables", "{x}", () => openEnvModal());
  cmd("Check for App Updates", "v" + (state.appVersion || FALLBACK_APP_VERSION), () => openUpdateModal(true));
  cmd("Toggle Sidebar", "View", () => byId("btnToggleSidebar").click());

  out.push({ group: "Environments", label: "Switch Environment: No Environment", hint: state.activeEnvId ? "" : "Active", action: () => switchEnvironment(null) });
  for (const env of state.environments) {
    out.push({
      group: "Environments",
      label: "Switch Environment: " + env.name,
      hint: env.id === state.activeEnvId ? "Active" : "",
      action: () => switchEnvironment(env.id),
    });
  }
  for (const col of state.collections) {
    for (const req of col.requests || []) {
      out.push({
        group: "Collections",
        label: col.name + " / " + formatFullRequestPath(req),
        hint: req.url || "",
        method: req.method,
        action: () => openRequestInTab(JSON.parse(JSON.stringify(req)), col.id),
      });
    }
  }
  return out;
}

function runEntry(entry) {
  dialogs.closeDialog("cmdkBackdrop");
  entry.action();
}

function paletteRow(entry, idx) {
  const row = document.createElement("div");
  row.className = idx === cmdkIdx ? "cmdk-item active" : "cmdk-item";
  if (entry.method) {
    const m = document.createElement("span");
    m.className = "cmdk-method m-" + entry.method;
    m.textContent = entry.method;
    row.append(m);
  }
  const label = document.createElement("span");
  label.className = "cmdk-label";
  label.textContent = entry.label;
  const hint = document.createElement("span");
  hint.className = "cmdk-sub";
  hint.textContent = entry.hint || "";
  row.append(label, hint);
  row.addEventListener("mouseenter", () => {
    cmdkIdx = idx;
    for (const r of byId("cmdkList").querySelectorAll(".cmdk-item")) r.classList.toggle("active", r === row);
  });
  row.addEventListener("click", () => runEntry(entry));
  return row;
}

/**
 * @param {string} query
 */
function renderCommandPaletteList(query) {
  const q = String(query == null ? "" : query).trim();
  const scored = buildCommandPaletteEntries()
    .map((entry, order) => ({
      entry,
      order,
      score: Math.max(fuzzyScore(q, entry.label), fuzzyScore(q, entry.hint), fuzzyScore(q, entry.method || "")),
    }))
    .filter((s) => s.score > 0);
  if (q) scored.sort((a, b) => b.score - a.score || a.order - b.order);
  cmdkItems = scored.slice(0, MAX_ROWS).map((s) => s.entry);
  if (cmdkIdx >= cmdkItems.length) cmdkIdx = 0;
  const list = byId("cmdkList");
  list.textContent = "";
  if (!cmdkItems.length) {
    const empty = document.createElement("div");
    empty.className = "cmdk-empty";
    empty.textContent = "No matching commands or requests";
    list.append(empty);
    return;
  }
  let group = null;
  cmdkItems.forEach((entry, idx) => {
    if (!q && entry.group !== group) {
      group = entry.group;
      const lbl = document.createElement("div");
      lbl.className = "cmdk-group-lbl";
      lbl.textContent = group;
      list.append(lbl);
    }
    list.append(paletteRow(entry, idx));
  });
}

/** @returns {void} */
function openCommandPalette() {
  const input = /** @type {HTMLInputElement} */ (byId("cmdkInput"));
  input.value = "";
  cmdkIdx = 0;
  renderCommandPaletteList("");
  dialogs.openDialog("cmdkBackdrop");
}

export { fuzzyScore, buildCommandPaletteEntries, renderCommandPaletteList, openCommandPalette };

// Wiring of the static markup, keyboard shortcuts and start-up (owner of state.appVersion).
import { importCurlString } from "./dialogs/curl-import.js";
import { openCodegenModal } from "./dialogs/codegen.js";
import { openImportModal } from "./dialogs/import.js";
import { openCompareModal } from "./response/diff.js";
import { openUpdateModal, checkAppUpdate, updateTopVersionPill, isUpdateDialogLocked } from "./dialogs/update.js";
import { METHODS, ICONS, FALLBACK_APP_VERSION, IS_MAC, showToast } from "./shell/shell.js";
import { closeDialog } from "./dialogs/dialog.js";
import { state, activeTab, setLists, setActiveEnvId } from "./state/state.js";
import { splitUrlIntoBaseAndParams, cloneRequestForBackend } from "./state/url.js";
import * as rpc from "./shell/rpc.js";
import { copyTextWithToast } from "./tools/clipboard.js";
import { noteEdit, closeMenus, renderAll, renderChromeBar, schedulePreview, addNewTab, closeTab, restoreTabs } from "./state/tabs.js";
import { hideContextMenu, finishQuickPrompt, wireMenuKeys } from "./shell/menus.js";
import { wireTablist } from "./shell/tablist.js";
import { createCollection } from "./sidebar/ops.js";
import { renderSidebar, toggleSidebar, setSidebarMode, setSidebarFilter, clearHistory } from "./sidebar/sidebar.js";
import { setupSidebarDragAndDrop } from "./sidebar/drag-and-drop.js";
import { renderUrlSection, renderRequestPane, updateTabCounters, sendCurrentRequest } from "./composer/composer.js";
import { updateKvRowsInPlace } from "./composer/grids.js";
import { saveActiveRequest } from "./dialogs/save.js";
import { openEnvModal } from "./dialogs/environments.js";
import { renderResponsePane } from "./response/pane.js";
import { openCommandPalette, renderCommandPaletteList } from "./dialogs/palette.js";

const CURL_PASTE = /^\s*\$?\s*curl(?:\.exe)?[\s\\]/i;
const CLOSABLE_BACKDROPS = ["importBackdrop", "envBackdrop", "saveBackdrop", "compareBackdrop", "bindVarBackdrop", "cmdkBackdrop", "codegenBackdrop"];

function byId(id) { return document.getElementById(id); }

/** @param {string} id */
function inputValue(id) { return /** @type {HTMLInputElement} */ (byId(id)).value; }

/** @returns {void} */
function setupResizers() {
  let drag = null;
  const start = (el, kind) => el.addEventListener("mousedown", (e) => {
    e.preventDefault();
    drag = { el, kind };
    el.classList.add("dragging");
  });
  start(byId("sidebarResizer"), "sidebar");
  start(byId("paneResizer"), "pane");
  window.addEventListener("mousemove", (e) => {
    if (!drag) return;
    if (drag.kind === "sidebar") {
      byId("sidebar").style.width = Math.min(400, Math.max(190, e.clientX)) + "px";
    } else {
      const box = byId("panesContainer").getBoundingClientRect();
      if (box.width <= 0) return;
      const pct = Math.min(72, Math.max(28, ((e.clientX - box.left) / box.width) * 100));
      byId("paneReq").style.width = pct + "%";
    }
  });
  window.addEventListener("mouseup", () => {
    if (!drag) return;
    drag.el.classList.remove("dragging");
    drag = null;
  });
}

function onUrlInput() {
  const tab = activeTab();
  if (!tab) return;
  const input = /** @type {HTMLInputElement} */ (byId("urlInput"));
  const text = input.value;
  if (CURL_PASTE.test(text)) {
    input.value = "";
    importCurlString(text);
    return;
  }
  const req = tab.request;
  if (/^(ws|wss):\/\//i.test(text.trim()) && req.method !== "WS") {
    req.method = "WS";
    renderRequestPane();
  }
  const split = splitUrlIntoBaseAndParams(text, req.params);
  req.url = split.base;
  // The query grid shown below is updated in place when its rows only change values.
  const inPlace = tab.reqSubTab === "params" && updateKvRowsInPlace(byId("reqContent"), req.params, split.params);
  if (!inPlace) req.params = split.params;
  noteEdit(tab);
  renderChromeBar();
  renderUrlSection();
  if (tab.reqSubTab === "params" && !inPlace) renderRequestPane();
  else updateTabCounters();
  schedulePreview();
}

// The method menu's items, and both popup menus' keys.
function buildMenus() {
  const menu = byId("methodMenu");
  for (const m of METHODS) {
    const b = document.createElement("button");
    b.className = "method-opt m-" + m;
    b.setAttribute("role", "menuitem");
    b.textContent = m;
    b.addEventListener("click", (e) => {
      e.stopPropagation();
      const tab = activeTab();
      if (!tab) return;
      tab.request.method = m;
      noteEdit(tab);
      menu.classList.remove("open");
      renderUrlSection();
      renderChromeBar();
      renderRequestPane();
      renderResponsePane();
      byId("methodTrigger").focus();
    });
    menu.append(b);
  }
  wireMenuKeys(menu, byId("methodTrigger"), () => {
    const tab = activeTab();
    return tab ? METHODS.indexOf(tab.request.method) : -1;
  });
  const envMenu = byId("envMenu");
  wireMenuKeys(envMenu, byId("envTrigger"), () => Array.from(envMenu.querySelectorAll('[role="menuitem"]')).findIndex((b) => b.classList.contains("selected")));
}

function closeQueryPopover() {
  const pop = byId("qPopover");
  if (pop) pop.classList.remove("open");
  const help = byId("qHelpBtn");
  if (help) help.classList.remove("active");
}

async function createCollectionFromForm() {
  const input = /** @type {HTMLInputElement} */ (byId("newFolderInput"));
  const name = input.value.trim();
  if (!name) return;
  if (!(await createCollection(name))) return;
  input.value = "";
  byId("newFolderForm").classList.remove("open");
  renderSidebar();
}

async function copyCurl() {
  const tab = activeTab();
  if (!tab) return;
  const result = await rpc.call("/rpc/curl/export", { request: cloneRequestForBackend(tab) });
  if (rpc.report(result, "Copy failed")) return;
  if (result.data.curl) await copyTextWithToast(result.data.curl, "Copied cURL");
}

// The update dialog stays open while an update installs or is forced.
function updateLocked() { return !!isUpdateDialogLocked(); }

function onGlobalKey(e) {
  const mod = e.ctrlKey || e.metaKey;
  const key = (e.key || "").toLowerCase();
  if (e.key === "Escape") {
    hideContextMenu();
    if (byId("quickPromptBackdrop").classList.contains("open")) finishQuickPrompt(null);
    for (const id of CLOSABLE_BACKDROPS) closeDialog(id);
    if (!updateLocked()) closeDialog("updateBackdrop");
    closeQueryPopover();
    return;
  }
  if (!mod) return;
  if (key === "k") {
    e.preventDefault();
    const cmdk = byId("cmdkBackdrop");
    if (cmdk.classList.contains("open")) closeDialog(cmdk);
    else openCommandPalette();
  } else if (key === "enter") {
    e.preventDefault();
    const tab = activeTab();
    if (tab && tab.request.method === "WS" && tab.streamSession && tab.streamSession.connected) {
      const btn = byId("btnWsSendMsg");
      if (btn) btn.click();
    } else {
      sendCurrentRequest();
    }
  } else if (key === "s") {
    e.preventDefault();
    saveActiveRequest();
  } else if (key === "t") {
    e.preventDefault();
    addNewTab();
  } else if (key === "w") {
    if (state.tabs.length > 1) {
      e.preventDefault();
      closeTab(state.activeTabIdx);
    }
  } else if (key === "l") {
    e.preventDefault();
    const url = /** @type {HTMLInputElement} */ (byId("urlInput"));
    url.focus();
    url.select();
  }
}

function on(id, event, fn) { byId(id).addEventListener(event, fn); }

// Palette keys work on the drawn rows: the highlighted row is the one with `active`, and a
// click on a row closes the palette and runs its entry.
function paletteRows() { return Array.from(/** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("#cmdkList .cmdk-item"))); }

function highlightPaletteRow(rows, idx) {
  rows.forEach((r, i) => r.classList.toggle("active", i === idx));
  if (rows[idx] && rows[idx].scrollIntoView) rows[idx].scrollIntoView({ block: "nearest" });
}

function onPaletteInput() {
  renderCommandPaletteList(inputValue("cmdkInput"));
  const rows = paletteRows();
  if (rows.length) highlightPaletteRow(rows, 0);
}

function onPaletteKey(e) {
  const rows = paletteRows();
  const cur = rows.findIndex((r) => r.classList.contains("active"));
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    if (!rows.length) return;
    const step = e.key === "ArrowDown" ? 1 : -1;
    const next = cur < 0 ? (step > 0 ? 0 : rows.length - 1) : (cur + step + rows.length) % rows.length;
    highlightPaletteRow(rows, next);
  } else if (e.key === "Enter") {
    e.preventDefault();
    if (cur >= 0) rows[cur].click();
  }
}

/** @returns {void} */
function setupEvents() {
  setupResizers();
  setupSidebarDragAndDrop();
  buildMenus();
  document.querySelectorAll(".x-btn").forEach((b) => { b.innerHTML = ICONS.x; });
  on("methodTrigger", "click", (e) => {
    e.stopPropagation();
    byId("envMenu").classList.remove("open");
    byId("methodMenu").classList.toggle("open");
  });
  on("envTrigger", "click", (e) => {
    e.stopPropagation();
    byId("methodMenu").classList.remove("open");
    byId("envMenu").classList.toggle("open");
  });
  document.addEventListener("click", () => {
    closeMenus();
    closeQueryPopover();
    hideContextMenu();
  });
  on("urlInput", "input", onUrlInput);
  on("urlInput", "keydown", (e) => {
    if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && !e.isComposing) {
      e.preventDefault();
      sendCurrentRequest();
    }
  });
  on("btnSend", "click", () => sendCurrentRequest());
  on("btnNewTab", "click", () => addNewTab());
  on("btnToggleSidebar", "click", () => toggleSidebar());
  wireTablist(byId("sidebarModeTabs"), "Sidebar");
  wireTablist(byId("reqSubTabs"), "Request");
  wireTablist(byId("respSubTabs"), "Response");
  on("tabColBtn", "click", () => setSidebarMode("collections"));
  on("tabHistBtn", "click", () => setSidebarMode("history"));
  on("sidebarSearch", "input", () => setSidebarFilter(inputValue("sidebarSearch")));
  on("btnSidebarTopAction", "click", async () => {
    if (state.sidebarMode === "history") {
      await clearHistory();
      return;
    }
    const form = byId("newFolderForm");
    form.classList.toggle("open");
    if (form.classList.contains("open")) byId("newFolderInput").focus();
  });
  on("btnCreateFolder", "click", createCollectionFromForm);
  on("newFolderInput", "keydown", (e) => { if (e.key === "Enter") createCollectionFromForm(); });
  // Escape in the form closes it; focus goes back to the button that opened it.
  on("newFolderForm", "keydown", (e) => {
    if (e.key !== "Escape") return;
    byId("newFolderForm").classList.remove("open");
    byId("btnSidebarTopAction").focus();
  });
  on("reqNameInput", "input", () => {
    const tab = activeTab();
    if (!tab) return;
    tab.request.name = inputValue("reqNameInput");
    noteEdit(tab);
    renderChromeBar();
    renderUrlSection();
  });
  on("btnCopyCurl", "click", copyCurl);
  on("btnOpenCodegen", "click", () => openCodegenModal());
  on("btnCloseQuickPrompt", "click", () => finishQuickPrompt(null));
  on("btnCancelQuickPrompt", "click", () => finishQuickPrompt(null));
  on("btnConfirmQuickPrompt", "click", () => finishQuickPrompt(inputValue("quickPromptInput")));
  on("quickPromptInput", "keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      finishQuickPrompt(inputValue("quickPromptInput"));
    } else if (e.key === "Escape") {
      e.preventDefault();
      finishQuickPrompt(null);
    }
  });
  on("btnSaveReq", "click", () => saveActiveRequest());
  /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("#reqSubTabs .u-tab")).forEach((b) => b.addEventListener("click", () => {
    const tab = activeTab();
    if (!tab) return;
    tab.reqSubTab = b.dataset.tab;
    renderRequestPane();
  }));
  /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("#respSubTabs .u-tab")).forEach((b) => b.addEventListener("click", () => {
    const tab = activeTab();
    if (!tab) return;
    tab.respSubTab = b.dataset.rtab;
    renderResponsePane();
  }));
  // The tab rows of the import and code-snippet dialogs are wired by those dialogs' modules.
  on("btnOpenImport", "click", () => openImportModal("curl"));
  on("btnOpenVars", "click", () => openEnvModal());
  on("btnCompareEnvs", "click", () => openCompareModal());
  on("btnCmdPalette", "click", (e) => { e.stopPropagation(); openCommandPalette(); });
  on("cmdkInput", "input", onPaletteInput);
  on("cmdkInput", "keydown", onPaletteKey);
  const closers = { btnCloseImport: "importBackdrop", btnCloseEnv: "envBackdrop", btnCloseSave: "saveBackdrop",
    btnCloseCompare: "compareBackdrop", btnCloseBindVar: "bindVarBackdrop", btnCloseCodegen: "codegenBackdrop" };
  for (const [btn, backdrop] of Object.entries(closers)) on(btn, "click", () => closeDialog(backdrop));
  for (const id of CLOSABLE_BACKDROPS) {
    on(id, "click", (e) => { if (e.target === e.currentTarget) closeDialog(id); });
  }
  on("quickPromptBackdrop", "click", (e) => { if (e.target === e.currentTarget) finishQuickPrompt(null); });
  window.addEventListener("keydown", onGlobalKey);
}

function relabelKeyCaps() {
  if (IS_MAC) return;
  byId("kbdCmdK").textContent = "Ctrl+K";
  byId("kbdSaveReq").textContent = "Ctrl+S";
  byId("btnCmdPalette").title = "Command Palette (Ctrl+K)";
  byId("btnNewTab").title = "New Request (Ctrl+T)";
}

// Data files the back end could not read at start-up (it left them aside) are listed once.
function showSkippedFiles(boot) {
  const skipped = Array.isArray(boot.skipped_files) ? boot.skipped_files.filter((s) => s && s.file) : [];
  if (!skipped.length) return;
  const list = skipped.map((s) => String(s.file) + (s.reason ? " (" + String(s.reason) + ")" : "")).join("; ");
  showToast((skipped.length === 1 ? "Could not read a data file: " : "Could not read " + skipped.length + " data files: ") + list, true);
}

/**
 * Start-up: wires the page, reads the bootstrap answer and draws the restored tabs. A
 * bootstrap that never reaches the back end stops here (shown); nothing is saved then.
 * @returns {Promise<void>}
 */
async function init() {
  relabelKeyCaps();
  setupEvents();
  on("btnUpdateApp", "click", () => openUpdateModal(false));
  on("btnCloseUpdate", "click", () => { if (!updateLocked()) closeDialog("updateBackdrop"); });
  on("updateBackdrop", "click", (e) => {
    if (e.target === e.currentTarget && !updateLocked()) closeDialog("updateBackdrop");
  });
  const result = await rpc.call("/rpc/bootstrap");
  if (result.kind === "network") {
    rpc.report(result);
    return;
  }
  const boot = result.data || {};
  state.appVersion = boot.app_version || FALLBACK_APP_VERSION;
  updateTopVersionPill();
  setTimeout(() => checkAppUpdate(false), 1200);
  setLists(boot, "collections", "environments", "history");
  setActiveEnvId(boot.active_env_id || null);
  restoreTabs(boot);
  renderAll();
  showSkippedFiles(boot);
  if (window.performance && performance.mark) performance.mark("tarmel:interactive");
}

export { setupResizers, setupEvents, init };

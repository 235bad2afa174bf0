// Wiring of the static markup, keyboard shortcuts and start-up.

(function () {
  "use strict";

  const { FALLBACK_APP_VERSION, IS_MAC, callIfDefined, makeTab, closeMenus, markDirty } = pageKit;

  const CURL_PASTE = /^\s*\$?\s*curl(?:\.exe)?[\s\\]/i;
  const CLOSABLE_BACKDROPS = ["importBackdrop", "envBackdrop", "saveBackdrop", "compareBackdrop", "bindVarBackdrop", "cmdkBackdrop", "codegenBackdrop"];

  function byId(id) { return document.getElementById(id); }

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
    const input = byId("urlInput");
    const text = input.value;
    if (CURL_PASTE.test(text)) {
      input.value = "";
      callIfDefined("importCurlString", text);
      return;
    }
    const req = tab.request;
    if (/^(ws|wss):\/\//i.test(text.trim()) && req.method !== "WS") {
      req.method = "WS";
      renderRequestPane();
    }
    const split = splitUrlIntoBaseAndParams(text, req.params);
    req.url = split.base;
    req.params = split.params;
    markDirty(tab);
    renderChromeBar();
    renderUrlSection();
    if (tab.reqSubTab === "params") renderRequestPane();
    else updateTabCounters();
    schedulePreview();
  }

  function buildMethodMenu() {
    const menu = byId("methodMenu");
    for (const m of METHODS) {
      const b = document.createElement("button");
      b.className = "method-opt m-" + m;
      b.textContent = m;
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        const tab = activeTab();
        if (!tab) return;
        tab.request.method = m;
        markDirty(tab);
        menu.classList.remove("open");
        renderUrlSection();
        renderChromeBar();
        renderRequestPane();
        callIfDefined("renderResponsePane");
      });
      menu.append(b);
    }
  }

  function closeQueryPopover() {
    const pop = byId("qPopover");
    if (pop) pop.classList.remove("open");
    const help = byId("qHelpBtn");
    if (help) help.classList.remove("active");
  }

  function hideCtxMenu() {
    if (typeof window.hideContextMenu === "function") window.hideContextMenu();
    else byId("ctxMenu").style.display = "none";
  }

  async function createCollectionFromForm() {
    const input = byId("newFolderInput");
    const name = input.value.trim();
    if (!name) return;
    const ans = await rpc("/rpc/collection/create", { name });
    state.collections = ans && Array.isArray(ans.collections) ? ans.collections : [];
    if (ans && ans.save_error) showToast(ans.save_error, true);
    input.value = "";
    byId("newFolderForm").classList.remove("open");
    callIfDefined("renderSidebar");
  }

  async function copyCurl() {
    const tab = activeTab();
    if (!tab) return;
    const ans = await rpc("/rpc/curl/export", { request: cloneRequestForBackend(tab) });
    if (ans && ans.curl) await copyTextWithToast(ans.curl, "Copied cURL");
  }

  function updateLocked() {
    return !!(state.updateInstalling || (state.updateInfo && state.updateInfo.force_update));
  }

  function onGlobalKey(e) {
    const mod = e.ctrlKey || e.metaKey;
    const key = (e.key || "").toLowerCase();
    if (e.key === "Escape") {
      hideCtxMenu();
      if (byId("quickPromptBackdrop").classList.contains("open")) callIfDefined("finishQuickPrompt", null);
      for (const id of CLOSABLE_BACKDROPS) byId(id).classList.remove("open");
      if (!updateLocked()) byId("updateBackdrop").classList.remove("open");
      closeQueryPopover();
      return;
    }
    if (!mod) return;
    if (key === "k") {
      e.preventDefault();
      const cmdk = byId("cmdkBackdrop");
      if (cmdk.classList.contains("open")) cmdk.classList.remove("open");
      else callIfDefined("openCommandPalette");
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
      callIfDefined("saveActiveRequest");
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
      const url = byId("urlInput");
      url.focus();
      url.select();
    }
  }

  function on(id, event, fn) { byId(id).addEventListener(event, fn); }

  // Palette keys work on the drawn rows: the highlighted row is the one with `active`, and a
  // click on a row closes the palette and runs its entry.
  function paletteRows() { return Array.from(document.querySelectorAll("#cmdkList .cmdk-item")); }

  function highlightPaletteRow(rows, idx) {
    rows.forEach((r, i) => r.classList.toggle("active", i === idx));
    if (rows[idx] && rows[idx].scrollIntoView) rows[idx].scrollIntoView({ block: "nearest" });
  }

  function onPaletteInput() {
    callIfDefined("renderCommandPaletteList", byId("cmdkInput").value);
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

  function setupEvents() {
    setupResizers();
    callIfDefined("setupSidebarDragAndDrop");
    buildMethodMenu();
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
      hideCtxMenu();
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
    on("btnToggleSidebar", "click", () => {
      state.sidebarVisible = !state.sidebarVisible;
      callIfDefined("renderSidebar");
    });
    on("tabColBtn", "click", () => { state.sidebarMode = "collections"; callIfDefined("renderSidebar"); });
    on("tabHistBtn", "click", () => { state.sidebarMode = "history"; callIfDefined("renderSidebar"); });
    on("sidebarSearch", "input", () => { state.sidebarFilter = byId("sidebarSearch").value; callIfDefined("renderSidebar"); });
    on("btnSidebarTopAction", "click", async () => {
      if (state.sidebarMode === "history") {
        const ans = await rpc("/rpc/history/clear", {});
        if (ans && ans.save_error) showToast(ans.save_error, true);
        state.history = [];
        callIfDefined("renderSidebar");
        return;
      }
      const form = byId("newFolderForm");
      form.classList.toggle("open");
      if (form.classList.contains("open")) byId("newFolderInput").focus();
    });
    on("btnCreateFolder", "click", createCollectionFromForm);
    on("newFolderInput", "keydown", (e) => { if (e.key === "Enter") createCollectionFromForm(); });
    on("reqNameInput", "input", () => {
      const tab = activeTab();
      if (!tab) return;
      tab.request.name = byId("reqNameInput").value;
      markDirty(tab);
      renderChromeBar();
      renderUrlSection();
    });
    on("btnCopyCurl", "click", copyCurl);
    on("btnOpenCodegen", "click", () => callIfDefined("openCodegenModal"));
    document.querySelectorAll("#codegenTabs .u-tab").forEach((b) => b.addEventListener("click", () => {
      state.codegenLang = b.dataset.clng;
      callIfDefined("renderCodegenBody");
    }));
    on("btnCloseQuickPrompt", "click", () => callIfDefined("finishQuickPrompt", null));
    on("btnCancelQuickPrompt", "click", () => callIfDefined("finishQuickPrompt", null));
    on("btnConfirmQuickPrompt", "click", () => callIfDefined("finishQuickPrompt", byId("quickPromptInput").value));
    on("quickPromptInput", "keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        callIfDefined("finishQuickPrompt", byId("quickPromptInput").value);
      } else if (e.key === "Escape") {
        e.preventDefault();
        callIfDefined("finishQuickPrompt", null);
      }
    });
    on("btnSaveReq", "click", () => callIfDefined("saveActiveRequest"));
    document.querySelectorAll("#reqSubTabs .u-tab").forEach((b) => b.addEventListener("click", () => {
      const tab = activeTab();
      if (!tab) return;
      tab.reqSubTab = b.dataset.tab;
      renderRequestPane();
    }));
    document.querySelectorAll("#respSubTabs .u-tab").forEach((b) => b.addEventListener("click", () => {
      const tab = activeTab();
      if (!tab) return;
      tab.respSubTab = b.dataset.rtab;
      callIfDefined("renderResponsePane");
    }));
    on("btnOpenImport", "click", () => callIfDefined("openImportModal", "curl"));
    document.querySelectorAll("#importTabs .u-tab").forEach((b) => b.addEventListener("click", () => {
      state.importTab = b.dataset.itab;
      callIfDefined("renderImportBody");
    }));
    on("btnOpenVars", "click", () => callIfDefined("openEnvModal"));
    on("btnCompareEnvs", "click", () => callIfDefined("openCompareModal"));
    on("btnCmdPalette", "click", (e) => { e.stopPropagation(); callIfDefined("openCommandPalette"); });
    on("cmdkInput", "input", onPaletteInput);
    on("cmdkInput", "keydown", onPaletteKey);
    const closers = { btnCloseImport: "importBackdrop", btnCloseEnv: "envBackdrop", btnCloseSave: "saveBackdrop",
      btnCloseCompare: "compareBackdrop", btnCloseBindVar: "bindVarBackdrop", btnCloseCodegen: "codegenBackdrop" };
    for (const [btn, backdrop] of Object.entries(closers)) on(btn, "click", () => byId(backdrop).classList.remove("open"));
    for (const id of CLOSABLE_BACKDROPS) {
      on(id, "click", (e) => { if (e.target === e.currentTarget) byId(id).classList.remove("open"); });
    }
    on("quickPromptBackdrop", "click", (e) => { if (e.target === e.currentTarget) callIfDefined("finishQuickPrompt", null); });
    window.addEventListener("keydown", onGlobalKey);
  }

  function relabelKeyCaps() {
    if (IS_MAC) return;
    byId("kbdCmdK").textContent = "Ctrl+K";
    byId("kbdSaveReq").textContent = "Ctrl+S";
    byId("btnCmdPalette").title = "Command Palette (Ctrl+K)";
    byId("btnNewTab").title = "New Request (Ctrl+T)";
  }

  function restoreTabs(boot) {
    const saved = Array.isArray(boot.open_tabs) ? boot.open_tabs : [];
    if (saved.length) {
      state.tabs = saved.map((t) => {
        const tab = makeTab(normalizeRows(JSON.parse(JSON.stringify(t.request))), t.collection_id || null, t.req_sub_tab || "params");
        tab.dirty = !!t.dirty;
        tab.respSubTab = t.resp_sub_tab || "body";
        return tab;
      });
      const idx = Number.isInteger(boot.active_tab_idx) && boot.active_tab_idx > 0 ? boot.active_tab_idx : 0;
      state.activeTabIdx = Math.min(idx, state.tabs.length - 1);
      return;
    }
    const first = state.collections[0];
    if (first && Array.isArray(first.requests) && first.requests.length) {
      state.tabs = [makeTab(normalizeRows(JSON.parse(JSON.stringify(first.requests[0]))), first.id, "params")];
    } else {
      state.tabs = [makeTab(createBlankRequest(), null, "params")];
    }
    state.activeTabIdx = 0;
  }

  async function init() {
    relabelKeyCaps();
    setupEvents();
    on("btnUpdateApp", "click", () => callIfDefined("openUpdateModal", false));
    on("btnCloseUpdate", "click", () => { if (!updateLocked()) byId("updateBackdrop").classList.remove("open"); });
    on("updateBackdrop", "click", (e) => {
      if (e.target === e.currentTarget && !updateLocked()) byId("updateBackdrop").classList.remove("open");
    });
    const boot = await rpc("/rpc/bootstrap");
    state.appVersion = boot.app_version || FALLBACK_APP_VERSION;
    if (typeof window.updateTopVersionPill === "function") window.updateTopVersionPill();
    else byId("updateBadgeTxt").textContent = "v" + state.appVersion;
    setTimeout(() => callIfDefined("checkAppUpdate", false), 1200);
    state.collections = Array.isArray(boot.collections) ? boot.collections : [];
    state.environments = Array.isArray(boot.environments) ? boot.environments : [];
    state.history = Array.isArray(boot.history) ? boot.history : [];
    state.activeEnvId = boot.active_env_id || null;
    restoreTabs(boot);
    workspaceReady = true;
    renderAll();
    if (window.performance && performance.mark) performance.mark("tarmel:interactive");
  }
  Object.assign(window, { setupResizers, setupEvents, init });
})();

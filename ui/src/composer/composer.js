// Request composer: URL header, sub-tab counters, the request pane and the send flow.
import { loadResponseBody, dropResponseBody } from "../response/body-loader.js";
import { uid, isBlankText, showToast, writeText, writeClass } from "../shell/shell.js";
import { state, activeTab, setLists, setActiveEnvId } from "../state/state.js";
import { isExtractorBlank } from "../state/request.js";
import { buildDisplayUrlWithParams, cloneRequestForBackend } from "../state/url.js";
import * as rpc from "../shell/rpc.js";
import { renderAll, isTabDirty } from "../state/tabs.js";
import { renderKvGrid } from "./grids.js";
import { renderBodyEditor, renderAuthEditor } from "./body.js";
import { renderCaptureEditor } from "./capture.js";
import { hooks } from "../shell/hooks.js";
import { markTab } from "../shell/tablist.js";

let drawnTab = null;

/** @returns {void} */
function renderUrlSection() {
  const tab = activeTab();
  if (!tab) return;
  const req = tab.request;
  const crumb = document.getElementById("colBreadcrumb");
  const col = tab.collectionId ? state.collections.find((c) => c.id === tab.collectionId) : null;
  if (col) {
    const folder = Array.isArray(req.folder_path) && req.folder_path.length ? " / " + req.folder_path.join(" / ") : "";
    writeText(crumb, col.name + folder + " /");
    crumb.hidden = false;
  } else {
    crumb.hidden = true;
  }
  // A focused field keeps its text while its own tab is edited; after a tab switch it
  // shows the new tab's text even when focused.
  const sameTab = drawnTab === tab;
  drawnTab = tab;
  const name = /** @type {HTMLInputElement} */ (document.getElementById("reqNameInput"));
  if ((document.activeElement !== name || !sameTab) && name.value !== (req.name || "")) name.value = req.name || "";
  writeText(document.getElementById("saveLabel"), tab.collectionId && !isTabDirty(tab) ? "Saved" : "Save");
  const label = document.getElementById("currentMethodLabel");
  writeText(label, req.method);
  writeClass(label, "m-" + req.method);
  const url = /** @type {HTMLInputElement} */ (document.getElementById("urlInput"));
  if (document.activeElement !== url || !sameTab) {
    const shown = buildDisplayUrlWithParams(req.url, req.params);
    if (url.value !== shown) url.value = shown;
  }
  const btn = document.getElementById("btnSend");
  const stream = tab.streamSession;
  if (stream && stream.connected) {
    writeClass(btn, "btn-send cancelling");
    writeText(btn, "Disconnect");
  } else if (tab.inFlightId) {
    if (btn.className !== "btn-send cancelling" || !btn.querySelector(".spinner")) {
      btn.className = "btn-send cancelling";
      btn.innerHTML = '<span class="spinner"></span>Cancel';
    }
  } else {
    writeClass(btn, "btn-send");
    writeText(btn, req.method === "WS" ? "Connect" : req.method === "SSE" ? "Stream" : "Send");
  }
}

function countUsedRows(rows) {
  return (rows || []).filter((r) => r.enabled !== false && (!isBlankText(r.key) || !isBlankText(r.value))).length;
}

/** @returns {void} */
function updateTabCounters() {
  const tab = activeTab();
  if (!tab) return;
  const req = tab.request;
  const set = (id, n) => writeText(document.getElementById(id), n ? String(n) : "");
  set("paramCount", countUsedRows(req.params));
  set("headerCount", countUsedRows(req.headers));
  set("bodyCount", req.body && req.body.body_type && req.body.body_type !== "none" ? "•" : "");
  const authType = req.auth && req.auth.type;
  set("authCount", (authType && authType !== "none") || req.on_401_refresh_request_id ? "•" : "");
  set("captureCount", (req.extractors || []).filter((x) => x.enabled !== false && !isExtractorBlank(x)).length);
}

/** @returns {void} */
function renderRequestPane() {
  const tab = activeTab();
  if (!tab) return;
  updateTabCounters();
  /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("#reqSubTabs .u-tab")).forEach((b) => {
    markTab(b, b.dataset.tab === tab.reqSubTab);
  });
  const content = document.getElementById("reqContent");
  content.textContent = "";
  switch (tab.reqSubTab) {
    case "headers": renderKvGrid(content, tab.request.headers, false); break;
    case "body": renderBodyEditor(content, tab); break;
    case "auth": renderAuthEditor(content, tab); break;
    case "capture": renderCaptureEditor(content, tab); break;
    default: renderKvGrid(content, tab.request.params, true); break;
  }
}

function wrapVars(list) { return list.map((v) => "{{" + v + "}}").join(", "); }

/** @returns {Promise<void>} */
async function sendCurrentRequest() {
  const tab = activeTab();
  if (!tab) return;
  const method = tab.request.method;
  if (method === "SSE" || method === "WS") {
    hooks.toggleRealtimeSession();
    return;
  }
  // An ordinary request from a tab with a live stream ends that stream first.
  hooks.stopLiveSession(tab);
  tab.streamSession = null;
  if (tab.inFlightId) {
    const callId = tab.inFlightId;
    tab.inFlightId = null;
    await rpc.call("/rpc/cancel", { call_id: callId });
    renderAll();
    return;
  }
  const callId = uid();
  tab.inFlightId = callId;
  tab.lastError = null;
  renderUrlSection();
  hooks.renderResponsePane();
  // A large body comes apart from the answer and is read as it arrives.
  const result = await rpc.call("/rpc/send", { call_id: callId, request: cloneRequestForBackend(tab), body_apart: true });
  const ans = result.data || {};
  if (tab.inFlightId !== callId && ans.cancelled) return;
  tab.inFlightId = null;
  if (Array.isArray(ans.history)) setLists(ans, "history");
  if (Array.isArray(ans.environments)) setLists(ans, "environments");
  if ("active_env_id" in ans) setActiveEnvId(ans.active_env_id);
  // The tab was closed meanwhile: its answer is neither kept nor loaded.
  if (tab.closed) {
    if (ans.ok === true && typeof ans.body_ref === "string") dropResponseBody(ans.body_ref);
    renderAll();
    return;
  }
  if (ans.ok === true) {
    tab.response = ans.response;
    tab.lastError = null;
    if (typeof ans.body_ref === "string") loadResponseBody(tab, tab.response, ans.body_ref);
    tab.lastRefreshedVia = ans.refreshed_via || null;
    tab.lastExtractedVars = Array.isArray(ans.extracted_vars) ? ans.extracted_vars : [];
    const label = tab.lastRefreshedVia;
    const vars = tab.lastExtractedVars.map((x) => x.variable);
    if (label && vars.length) showToast("Refreshed via " + label + " • Updated " + wrapVars(vars));
    else if (label) showToast("Auto-refreshed via " + label);
    else if (vars.length) showToast("Updated " + wrapVars(vars));
    rpc.report(result);
  } else if (!ans.cancelled) {
    // The send's own failure is shown in the response pane, not as a toast.
    tab.lastError = ans.error ? String(ans.error)
      : result.kind === "network" ? "Request to the app failed: " + result.error : "Request failed";
    tab.lastRefreshedVia = null;
    tab.lastExtractedVars = [];
  }
  renderAll();
}

export { renderUrlSection, updateTabCounters, renderRequestPane, sendCurrentRequest };

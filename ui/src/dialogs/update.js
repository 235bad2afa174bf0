// The application update: the version button of the chrome bar, the update check (silently
// 1,200 ms after start, or asked for), the update dialog (which cannot be dismissed while an
// update is required or installing) and the install, which restarts the program when it
// could replace it.
import { escapeHtml, showToast, FALLBACK_APP_VERSION } from "../shell/shell.js";
import * as dialogs from "./dialog.js";
import { state } from "../state/state.js";
import * as rpc from "../shell/rpc.js";
import { flushSaves } from "../page-leave.js";

function byId(id) { return document.getElementById(id); }
function backdrop() { return byId("updateBackdrop"); }
function isOpen() { return backdrop().classList.contains("open"); }
function isForced() { return !!(state.updateInfo && state.updateInfo.force_update); }
/** @returns {boolean} */
function isUpdateDialogLocked() { return !!(state.updateInstalling || isForced()); }

// The failure text of a result: the answer's own error, else `fallback`; a call that never
// reached the back end gives its own message.
function failureText(result, fallback) {
  if (result.kind === "network") return result.error;
  const answer = result.data;
  return answer && answer.error ? String(answer.error) : fallback;
}

/**
 * @param {boolean} [manual=false]
 */
async function checkAppUpdate(manual = false) {
  state.updateChecking = true;
  state.updateError = null;
  renderUpdateModalIfOpen();
  const result = await rpc.call("/rpc/update/check");
  state.updateChecking = false;
  if (result.ok && result.data && result.data.info) {
    state.updateInfo = result.data.info;
    // The back end names the host it read the manifest from (the built-in one, or another
    // address it was given).
    state.updateHost = String(result.data.manifest_host || "");
    updateTopVersionPill();
    if (state.updateInfo.force_update) dialogs.openDialog(backdrop());
  } else {
    state.updateError = failureText(result, "Could not check for updates.");
  }
  renderUpdateModalIfOpen();
  const info = state.updateInfo;
  if (manual && info && !info.update_available && !state.updateError) {
    showToast("Tarmel v" + info.current_version + " is up to date");
  }
}

/** @returns {void} */
function updateTopVersionPill() {
  const btn = byId("btnUpdateApp");
  const info = state.updateInfo;
  const available = !!(info && info.update_available);
  btn.classList.toggle("subtle", !available);
  btn.style.background = available ? "#111111" : "";
  btn.style.borderColor = available ? "#111111" : "";
  btn.style.color = available ? "#fff" : "";
  byId("updateBadgeDot").hidden = !available;
  if (available) {
    byId("updateBadgeTxt").textContent = "Update v" + info.latest_version;
    btn.title = "New version v" + info.latest_version + " available — click to update";
  } else {
    byId("updateBadgeTxt").textContent = "v" + (state.appVersion || FALLBACK_APP_VERSION);
    btn.title = "Check for App Updates";
  }
}

/**
 * @param {boolean} [forceCheck=false]
 */
function openUpdateModal(forceCheck = false) {
  dialogs.openDialog(backdrop());
  if (forceCheck || !state.updateInfo) checkAppUpdate(false);
  else renderUpdateModalIfOpen();
}

function sizeText(bytes) {
  return (Number(bytes) / 1048576).toFixed(1) + " MB";
}

function installingHtml(info) {
  return '<div class="update-center"><div class="update-busy-title">Downloading &amp; verifying update…</div>' +
    '<div class="update-busy-sub">Checking cryptographic SHA-256 signature and installing Tarmel v' +
    escapeHtml(info ? info.latest_version : "") + ". The app will restart automatically.</div></div>";
}

function upToDateHtml() {
  const info = state.updateInfo;
  const version = (info && info.current_version) || state.appVersion || FALLBACK_APP_VERSION;
  return '<div class="update-box update-uptodate"><div><div class="update-uptodate-title">You’re up to date</div>' +
    '<div class="update-uptodate-sub">Tarmel v<b>' + escapeHtml(version) + "</b> is currently the newest version available.</div></div>" +
    '<span class="update-chip">v' + escapeHtml(version) + "</span></div>" +
    '<div class="update-foot"><span class="update-via">' + (state.updateHost ? "Verified via " + escapeHtml(state.updateHost) : "") + "</span>" +
    '<button id="btnManualRecheck" class="ctrl-btn">Check Again</button></div>';
}

function availableHtml() {
  const info = state.updateInfo;
  const forced = isForced();
  let html = "";
  if (forced) {
    html += '<div class="update-required">Required Update · Versions below v' + escapeHtml(info.min_supported_version) +
      " are no longer supported.</div>";
  }
  const current = "Current: v" + info.current_version + (Number(info.size_bytes) ? " · " + sizeText(info.size_bytes) : "");
  const notes = info.notes_en || info.notes_vi || "Performance improvements and bug fixes.";
  html += '<div class="update-box"><div class="update-head"><span class="update-latest">Tarmel v' + escapeHtml(info.latest_version) +
    '</span><span class="update-current">' + escapeHtml(current) + "</span></div>" +
    '<div class="update-notes">' + escapeHtml(notes) + "</div></div>";
  if (state.updateResultMsg) html += '<div class="update-result">' + escapeHtml(state.updateResultMsg) + "</div>";
  html += '<div class="update-foot"><span class="update-sha">SHA-256: ' + escapeHtml(String(info.sha256 || "").slice(0, 12)) + "…</span>" +
    '<span class="update-actions">' + (forced ? "" : '<button id="btnLaterUpdate" class="ctrl-btn subtle">Later</button>') +
    '<button id="btnInstallUpdateNow" class="btn-primary">Update &amp; Restart</button></span></div>';
  return html;
}

/** @returns {void} */
function renderUpdateModalIfOpen() {
  if (!isOpen()) return;
  byId("btnCloseUpdate").hidden = isUpdateDialogLocked();
  const body = byId("updateModalBody");
  const info = state.updateInfo;
  if (state.updateInstalling) {
    body.innerHTML = installingHtml(info);
  } else if (state.updateChecking) {
    // Before any check has answered the host is not known yet.
    body.innerHTML = '<div class="update-checking">Checking ' + (state.updateHost ? escapeHtml(state.updateHost) + " " : "") + "for updates…</div>";
  } else if (state.updateError) {
    body.innerHTML = '<div class="update-error">' + escapeHtml(state.updateError) + "</div>" +
      '<div class="update-foot update-foot-end"><button id="btnRetryUpdateCheck" class="ctrl-btn">Try Again</button></div>';
    byId("btnRetryUpdateCheck").addEventListener("click", () => checkAppUpdate(true));
  } else if (!info || !info.update_available) {
    body.innerHTML = upToDateHtml();
    byId("btnManualRecheck").addEventListener("click", () => checkAppUpdate(true));
  } else {
    body.innerHTML = availableHtml();
    const later = byId("btnLaterUpdate");
    if (later) later.addEventListener("click", () => dialogs.closeDialog(backdrop()));
    byId("btnInstallUpdateNow").addEventListener("click", installUpdate);
  }
}

async function installUpdate() {
  const info = state.updateInfo;
  if (!info || state.updateInstalling) return;
  state.updateInstalling = true;
  state.updateError = null;
  state.updateResultMsg = null;
  renderUpdateModalIfOpen();
  // The install ends by restarting the program: a save still waiting goes out first.
  await flushSaves(false);
  const result = await rpc.call("/rpc/update/install", {
    download_url: info.download_url,
    sha256: info.sha256,
    version: info.latest_version,
    size_bytes: Number(info.size_bytes) || 0,
  });
  state.updateInstalling = false;
  if (result.ok) {
    state.updateResultMsg = (result.data && result.data.message) || "Update ready.";
    showToast(state.updateResultMsg);
  } else {
    state.updateError = failureText(result, "Update failed.");
  }
  renderUpdateModalIfOpen();
}

export { checkAppUpdate, updateTopVersionPill, openUpdateModal, renderUpdateModalIfOpen, isUpdateDialogLocked };

// Tree operations of the sidebar (create, rename, duplicate, delete, move, export), and the
// tree's open/closed memory (owner of state.collapsedCols and state.folderOpenState). The open
// tabs follow each change of the stored lists (state/tabs.js).
import { isBlankText, showToast } from "../shell/shell.js";
import { state, takeLists } from "../state/state.js";
import { createBlankRequest } from "../state/request.js";
import * as rpc from "../shell/rpc.js";
import { copyTextWithToast } from "../tools/clipboard.js";
import * as localFiles from "../tools/local-files.js";
import { renderAll, openRequestInTab, setSavedForm } from "../state/tabs.js";
import { openQuickPrompt } from "../shell/menus.js";
import { hooks } from "../shell/hooks.js";
/** @typedef {import("../state/state.js").ApiRequest} ApiRequest */
/** @typedef {import("../shell/rpc.js").RpcResult} RpcResult */

/**
 * @param {string} colId
 * @param {string[]} path
 */
function folderKey(colId, path) { return colId + "::" + path.join("/"); }

/**
 * @param {string[]} path
 * @param {string[]} prefix
 */
function pathStartsWith(path, prefix) {
  if (path.length < prefix.length) return false;
  return prefix.every((seg, i) => path[i] === seg);
}

/**
 * @param {string} colId
 * @param {boolean} collapsed
 */
function setCollapsed(colId, collapsed) { state.collapsedCols[colId] = !!collapsed; }

/**
 * @param {string} colId
 * @param {string[]} path
 * @param {boolean} open
 */
function setFolderOpen(colId, path, open) { state.folderOpenState[folderKey(colId, path)] = !!open; }

/**
 * Takes the collection list of a call's result and shows a failure. True when the change
 * was made and stored.
 * @param {RpcResult} result
 */
function takeCollections(result) {
  takeLists(result, "collections");
  return !rpc.report(result);
}

// A change the back end answered (stored, or not written and so not kept): its list is taken
// and a failure shown. False when the back end refused it or was not reached (shown too).
function changed(result) {
  takeCollections(result);
  return result.ok || result.kind === "save";
}

function okToast(result, text) {
  if (result.ok) showToast(text);
}

/**
 * @param {string} colId
 * @param {string[]} path
 */
function openPath(colId, path) {
  setCollapsed(colId, false);
  for (let i = 1; i <= path.length; i++) setFolderOpen(colId, path.slice(0, i), true);
}

/**
 * @param {string | null} collectionId
 * @param {string[]} folderPath
 */
async function createNewRequestInLocation(collectionId, folderPath) {
  const request = createBlankRequest();
  request.folder_path = folderPath.slice();
  const result = await rpc.call("/rpc/collection/save-request", { collection_id: collectionId, new_collection_name: null, request });
  if (!changed(result)) return;
  openPath(collectionId, folderPath);
  openRequestInTab(request, collectionId);
  document.getElementById("urlInput").focus();
}

/**
 * @param {string | null} collectionId
 * @param {string[]} parentPath
 */
async function promptCreateFolder(collectionId, parentPath) {
  const sub = parentPath.length > 0;
  const name = await openQuickPrompt(
    sub ? "New Subfolder" : "New Folder",
    sub ? "Inside \"" + parentPath.join(" / ") + "\"" : "Folder name",
    "", "e.g. users or v1/auth", "Create");
  if (name == null) return;
  const result = await rpc.call("/rpc/collection/create-folder", { collection_id: collectionId, parent_path: parentPath, name: name.trim() });
  if (!changed(result)) return;
  const ans = result.data;
  const path = Array.isArray(ans.folder_path) ? ans.folder_path : [];
  const stored = result.ok;
  openPath(collectionId, path);
  hooks.renderSidebar();
  if (stored) showToast("Created folder " + (path.length ? path[path.length - 1] : name.trim()));
}

/**
 * @param {Object<string, *>} col
 */
async function promptRenameCollection(col) {
  const name = await openQuickPrompt("Rename Collection", "Collection name", col.name || "", "", "Rename");
  if (name == null || isBlankText(name) || name.trim() === col.name) return;
  const result = await rpc.call("/rpc/collection/rename", { id: col.id, name: name.trim() });
  if (!changed(result)) return;
  okToast(result, "Renamed collection");
  renderAll();
}

/**
 * @param {string} id
 */
async function duplicateCollectionAction(id) {
  const result = await rpc.call("/rpc/collection/duplicate", { id });
  if (!changed(result)) return;
  okToast(result, "Duplicated collection");
  hooks.renderSidebar();
}

/**
 * @param {string} id
 */
async function deleteCollectionAction(id) {
  const result = await rpc.call("/rpc/collection/delete", { id });
  if (!changed(result)) return;
  // Their requests are saved nowhere now.
  for (const tab of state.tabs) {
    if (tab.collectionId !== id) continue;
    tab.collectionId = null;
    setSavedForm(tab, null);
  }
  renderAll();
}

/**
 * @param {string | null} collectionId
 * @param {string[]} folderPath
 * @param {string} current
 */
async function promptRenameFolder(collectionId, folderPath, current) {
  const name = await openQuickPrompt("Rename Folder", "Folder name", current, "", "Rename");
  if (name == null || isBlankText(name) || name.trim() === current) return;
  const result = await rpc.call("/rpc/collection/rename-folder", { collection_id: collectionId, folder_path: folderPath, new_name: name.trim() });
  if (!changed(result)) return;
  okToast(result, "Renamed folder");
  const ans = result.data;
  if (Array.isArray(ans.new_folder_path)) setFolderOpen(collectionId, ans.new_folder_path, true);
  renderAll();
}

/**
 * @param {string | null} collectionId
 * @param {string[]} folderPath
 */
async function duplicateFolderAction(collectionId, folderPath) {
  const result = await rpc.call("/rpc/collection/duplicate-folder", { collection_id: collectionId, folder_path: folderPath });
  if (!changed(result)) return;
  okToast(result, "Duplicated folder");
  const ans = result.data;
  if (Array.isArray(ans.folder_path)) setFolderOpen(collectionId, ans.folder_path, true);
  hooks.renderSidebar();
}

/**
 * @param {string | null} collectionId
 * @param {string[]} folderPath
 */
async function deleteFolderAction(collectionId, folderPath) {
  const result = await rpc.call("/rpc/collection/delete-folder", { collection_id: collectionId, folder_path: folderPath });
  if (!changed(result)) return;
  renderAll();
}

/**
 * @param {string | null} collectionId
 * @param {ApiRequest} request
 * @param {string} current
 */
async function promptRenameRequest(collectionId, request, current) {
  const name = await openQuickPrompt("Rename Request", "Request name", current, "", "Rename");
  if (name == null || isBlankText(name) || name.trim() === current) return;
  const newName = name.trim();
  const result = await rpc.call("/rpc/collection/rename-request", { collection_id: collectionId, request_id: request.id, new_name: newName });
  if (!changed(result)) return;
  okToast(result, "Renamed request");
  renderAll();
}

/**
 * @param {string | null} collectionId
 * @param {string} requestId
 */
async function duplicateRequestAction(collectionId, requestId) {
  const result = await rpc.call("/rpc/collection/duplicate-request", { collection_id: collectionId, request_id: requestId });
  if (!changed(result)) return;
  okToast(result, "Duplicated request");
  const ans = result.data;
  if (ans.request) openRequestInTab(ans.request, collectionId);
  else hooks.renderSidebar();
}

/**
 * @param {string | null} collectionId
 * @param {string} requestId
 */
async function deleteRequestAction(collectionId, requestId) {
  const result = await rpc.call("/rpc/collection/delete-request", { collection_id: collectionId, request_id: requestId });
  // An open tab of it holds the only copy now: it shows as unsaved.
  if (changed(result)) renderAll();
}

/**
 * @param {string | null} collectionId
 * @param {string} format
 * @param {boolean} saveToFile
 */
async function exportCollectionAction(collectionId, format, saveToFile) {
  let result = await rpc.call("/rpc/export/collection", { collection_id: collectionId, format, save_to_file: !!saveToFile });
  if (saveToFile && localFiles.isUnavailable(result)) {
    // No window, so no save dialog: the page offers the text as a download.
    result = await rpc.call("/rpc/export/collection", { collection_id: collectionId, format, save_to_file: false });
    if (rpc.report(result, "Export failed")) return;
    localFiles.downloadText(result.data.content + "\n", result.data.filename);
    showToast("Downloaded " + (result.data.filename || ""));
    return;
  }
  const ans = result.data;
  if (ans && ans.cancelled) return;
  if (rpc.report(result, "Export failed")) return;
  if (saveToFile) {
    showToast("Saved " + (ans.filename || ""));
    return;
  }
  if (!ans.content) return;
  await copyTextWithToast(ans.content, "Copied Postman JSON to clipboard");
}

/**
 * Moves a request or a folder (a drop in the sidebar); the drop's folder is opened.
 * @param {Object<string, *>} drag
 * @param {Object<string, *>} drop
 * @param {string | null} beforeRequestId
 */
async function moveItem(drag, drop, beforeRequestId) {
  const result = await rpc.call("/rpc/collection/move-item", {
    item_type: drag.kind,
    source_collection_id: drag.colId,
    request_id: drag.kind === "request" ? drag.requestId : null,
    folder_path: drag.kind === "folder" ? drag.folderPath : [],
    target_collection_id: drop.colId,
    target_folder_path: drop.folderPath,
    before_request_id: beforeRequestId,
  });
  if (!changed(result)) return;
  openPath(drop.colId, drop.folderPath);
  renderAll();
}

/**
 * Creates a collection from the sidebar's form; gives true when the back end answered.
 * @param {string} name
 */
async function createCollection(name) {
  const result = await rpc.call("/rpc/collection/create", { name });
  takeCollections(result);
  return result.kind !== "network";
}

export { folderKey, pathStartsWith, setCollapsed, setFolderOpen, takeCollections, openPath, moveItem, createCollection, createNewRequestInLocation, promptCreateFolder, promptRenameCollection, duplicateCollectionAction, deleteCollectionAction, promptRenameFolder, duplicateFolderAction, deleteFolderAction, promptRenameRequest, duplicateRequestAction, deleteRequestAction, exportCollectionAction };

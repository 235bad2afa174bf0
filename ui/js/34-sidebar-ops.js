// Tree operations of the sidebar (create, rename, duplicate, delete, move, export), re-linking
// open tabs, and the tree's open/closed memory (owner of state.collapsedCols and
// state.folderOpenState).

Tarmel.define("sidebarOps", ["shell", "state", "request", "rpc", "clipboard", "tabs", "menus"], (shell, pageState, request, rpc, clipboard, tabs, menus) => {
  "use strict";

  const { isBlankText, showToast, late } = shell;
  const { state, takeLists } = pageState;
  const { createBlankRequest } = request;
  const { copyTextWithToast } = clipboard;
  const { renderAll, openRequestInTab } = tabs;
  const { openQuickPrompt } = menus;

  const renderSidebar = late("renderSidebar");

  function folderKey(colId, path) { return colId + "::" + path.join("/"); }

  function pathStartsWith(path, prefix) {
    if (path.length < prefix.length) return false;
    return prefix.every((seg, i) => path[i] === seg);
  }

  function setCollapsed(colId, collapsed) { state.collapsedCols[colId] = !!collapsed; }

  function setFolderOpen(colId, path, open) { state.folderOpenState[folderKey(colId, path)] = !!open; }

  // Takes the collection list of a call's result and shows a failure. True when the change
  // was made and stored.
  function takeCollections(result) {
    takeLists(result, "collections");
    return !rpc.report(result);
  }

  // A change that was made (stored or not): its list is taken and a failure shown. False when
  // the back end refused it or was not reached (shown too).
  function changed(result) {
    takeCollections(result);
    return result.ok || result.kind === "save";
  }

  function okToast(result, text) {
    if (result.ok) showToast(text);
  }

  function openPath(colId, path) {
    setCollapsed(colId, false);
    for (let i = 1; i <= path.length; i++) setFolderOpen(colId, path.slice(0, i), true);
  }

  function syncOpenTabsWithCollections() {
    for (const tab of state.tabs) {
      if (!tab.collectionId || !tab.request) continue;
      for (const col of state.collections) {
        const found = (col.requests || []).find((r) => r.id === tab.request.id);
        if (!found) continue;
        tab.collectionId = col.id;
        tab.request.folder_path = Array.isArray(found.folder_path) ? found.folder_path.slice() : [];
        if (!tab.dirty) tab.request.name = found.name;
        break;
      }
    }
  }

  async function createNewRequestInLocation(collectionId, folderPath) {
    const request = createBlankRequest();
    request.folder_path = folderPath.slice();
    const result = await rpc.call("/rpc/collection/save-request", { collection_id: collectionId, new_collection_name: null, request });
    if (!changed(result)) return;
    openPath(collectionId, folderPath);
    openRequestInTab(request, collectionId);
    document.getElementById("urlInput").focus();
  }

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
    renderSidebar();
    if (stored) showToast("Created folder " + (path.length ? path[path.length - 1] : name.trim()));
  }

  async function promptRenameCollection(col) {
    const name = await openQuickPrompt("Rename Collection", "Collection name", col.name || "", "", "Rename");
    if (name == null || isBlankText(name) || name.trim() === col.name) return;
    const result = await rpc.call("/rpc/collection/rename", { id: col.id, name: name.trim() });
    if (!changed(result)) return;
    okToast(result, "Renamed collection");
    renderAll();
  }

  async function duplicateCollectionAction(id) {
    const result = await rpc.call("/rpc/collection/duplicate", { id });
    if (!changed(result)) return;
    okToast(result, "Duplicated collection");
    renderSidebar();
  }

  async function deleteCollectionAction(id) {
    const result = await rpc.call("/rpc/collection/delete", { id });
    if (!changed(result)) return;
    for (const tab of state.tabs) if (tab.collectionId === id) tab.collectionId = null;
    renderAll();
  }

  async function promptRenameFolder(collectionId, folderPath, current) {
    const name = await openQuickPrompt("Rename Folder", "Folder name", current, "", "Rename");
    if (name == null || isBlankText(name) || name.trim() === current) return;
    const result = await rpc.call("/rpc/collection/rename-folder", { collection_id: collectionId, folder_path: folderPath, new_name: name.trim() });
    if (!changed(result)) return;
    okToast(result, "Renamed folder");
    const ans = result.data;
    if (Array.isArray(ans.new_folder_path)) setFolderOpen(collectionId, ans.new_folder_path, true);
    syncOpenTabsWithCollections();
    renderAll();
  }

  async function duplicateFolderAction(collectionId, folderPath) {
    const result = await rpc.call("/rpc/collection/duplicate-folder", { collection_id: collectionId, folder_path: folderPath });
    if (!changed(result)) return;
    okToast(result, "Duplicated folder");
    const ans = result.data;
    if (Array.isArray(ans.folder_path)) setFolderOpen(collectionId, ans.folder_path, true);
    renderSidebar();
  }

  async function deleteFolderAction(collectionId, folderPath) {
    const result = await rpc.call("/rpc/collection/delete-folder", { collection_id: collectionId, folder_path: folderPath });
    if (!changed(result)) return;
    renderAll();
  }

  async function promptRenameRequest(collectionId, request, current) {
    const name = await openQuickPrompt("Rename Request", "Request name", current, "", "Rename");
    if (name == null || isBlankText(name) || name.trim() === current) return;
    const newName = name.trim();
    const result = await rpc.call("/rpc/collection/rename-request", { collection_id: collectionId, request_id: request.id, new_name: newName });
    if (!changed(result)) return;
    okToast(result, "Renamed request");
    for (const tab of state.tabs) if (tab.request && tab.request.id === request.id) tab.request.name = newName;
    renderAll();
  }

  async function duplicateRequestAction(collectionId, requestId) {
    const result = await rpc.call("/rpc/collection/duplicate-request", { collection_id: collectionId, request_id: requestId });
    if (!changed(result)) return;
    okToast(result, "Duplicated request");
    const ans = result.data;
    if (ans.request) openRequestInTab(ans.request, collectionId);
    else renderSidebar();
  }

  async function deleteRequestAction(collectionId, requestId) {
    const result = await rpc.call("/rpc/collection/delete-request", { collection_id: collectionId, request_id: requestId });
    if (!changed(result)) return;
    renderSidebar();
  }

  async function exportCollectionAction(collectionId, format, saveToFile) {
    const result = await rpc.call("/rpc/export/collection", { collection_id: collectionId, format, save_to_file: !!saveToFile });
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

  // Moves a request or a folder (a drop in the sidebar); the drop's folder is opened.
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
    syncOpenTabsWithCollections();
    renderAll();
  }

  // Creates a collection from the sidebar's form; gives true when the back end answered.
  async function createCollection(name) {
    const result = await rpc.call("/rpc/collection/create", { name });
    takeCollections(result);
    return result.kind !== "network";
  }

  return {
    folderKey,
    pathStartsWith,
    setCollapsed,
    setFolderOpen,
    takeCollections,
    openPath,
    moveItem,
    createCollection,
    syncOpenTabsWithCollections,
    createNewRequestInLocation,
    promptCreateFolder,
    promptRenameCollection,
    duplicateCollectionAction,
    deleteCollectionAction,
    promptRenameFolder,
    duplicateFolderAction,
    deleteFolderAction,
    promptRenameRequest,
    duplicateRequestAction,
    deleteRequestAction,
    exportCollectionAction,
  };
});

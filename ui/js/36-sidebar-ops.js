// Tree operations of the sidebar (create, rename, duplicate, delete, export) and re-linking open tabs.

(function () {
  "use strict";

  const { folderKey, isBlankText } = pageKit;

  // Posts a route; a failed exchange shows its reason and gives null.
  async function post(path, body) {
    try {
      return await rpc(path, body);
    } catch (err) {
      showToast("Request to the app failed: " + (err && err.message ? err.message : String(err)), true);
      return null;
    }
  }

  // Takes the answer's collection list; a failed write is shown as an error. True when the change was stored.
  function takeCollections(ans) {
    state.collections = ans && Array.isArray(ans.collections) ? ans.collections : [];
    if (ans && ans.save_error) {
      showToast(ans.save_error, true);
      return false;
    }
    return true;
  }

  function okToast(ans, text) {
    if (takeCollections(ans)) showToast(text);
  }

  function openPath(colId, path) {
    state.collapsedCols[colId] = false;
    for (let i = 1; i <= path.length; i++) state.folderOpenState[folderKey(colId, path.slice(0, i))] = true;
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

  function openRequestInNewTab(request, collectionId) {
    normalizeRows(request);
    const bodyType = request.body && request.body.body_type;
    state.tabs.push(pageKit.makeTab(request, collectionId, bodyType && bodyType !== "none" ? "body" : "params"));
    state.activeTabIdx = state.tabs.length - 1;
    renderAll();
  }

  async function createNewRequestInLocation(collectionId, folderPath) {
    const request = createBlankRequest();
    request.folder_path = folderPath.slice();
    const ans = await post("/rpc/collection/save-request", { collection_id: collectionId, new_collection_name: null, request });
    if (!ans) return;
    takeCollections(ans);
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
    const ans = await post("/rpc/collection/create-folder", { collection_id: collectionId, parent_path: parentPath, name: name.trim() });
    if (!ans) return;
    if (!ans.ok) {
      showToast(ans.error || "Could not create folder", true);
      return;
    }
    const path = Array.isArray(ans.folder_path) ? ans.folder_path : [];
    const stored = takeCollections(ans);
    openPath(collectionId, path);
    renderSidebar();
    if (stored) showToast("Created folder " + (path.length ? path[path.length - 1] : name.trim()));
  }

  async function promptRenameCollection(col) {
    const name = await openQuickPrompt("Rename Collection", "Collection name", col.name || "", "", "Rename");
    if (name == null || isBlankText(name) || name.trim() === col.name) return;
    const ans = await post("/rpc/collection/rename", { id: col.id, name: name.trim() });
    if (!ans || !ans.ok) return;
    okToast(ans, "Renamed collection");
    renderAll();
  }

  async function duplicateCollectionAction(id) {
    const ans = await post("/rpc/collection/duplicate", { id });
    if (!ans || !ans.ok) return;
    okToast(ans, "Duplicated collection");
    renderSidebar();
  }

  async function deleteCollectionAction(id) {
    const ans = await post("/rpc/collection/delete", { id });
    if (!ans) return;
    takeCollections(ans);
    for (const tab of state.tabs) if (tab.collectionId === id) tab.collectionId = null;
    renderAll();
  }

  async function promptRenameFolder(collectionId, folderPath, current) {
    const name = await openQuickPrompt("Rename Folder", "Folder name", current, "", "Rename");
    if (name == null || isBlankText(name) || name.trim() === current) return;
    const ans = await post("/rpc/collection/rename-folder", { collection_id: collectionId, folder_path: folderPath, new_name: name.trim() });
    if (!ans || !ans.ok) return;
    okToast(ans, "Renamed folder");
    if (Array.isArray(ans.new_folder_path)) state.folderOpenState[folderKey(collectionId, ans.new_folder_path)] = true;
    syncOpenTabsWithCollections();
    renderAll();
  }

  async function duplicateFolderAction(collectionId, folderPath) {
    const ans = await post("/rpc/collection/duplicate-folder", { collection_id: collectionId, folder_path: folderPath });
    if (!ans || !ans.ok) return;
    okToast(ans, "Duplicated folder");
    if (Array.isArray(ans.folder_path)) state.folderOpenState[folderKey(collectionId, ans.folder_path)] = true;
    renderSidebar();
  }

  async function deleteFolderAction(collectionId, folderPath) {
    const ans = await post("/rpc/collection/delete-folder", { collection_id: collectionId, folder_path: folderPath });
    if (!ans) return;
    takeCollections(ans);
    renderAll();
  }

  async function promptRenameRequest(collectionId, request, current) {
    const name = await openQuickPrompt("Rename Request", "Request name", current, "", "Rename");
    if (name == null || isBlankText(name) || name.trim() === current) return;
    const newName = name.trim();
    const ans = await post("/rpc/collection/rename-request", { collection_id: collectionId, request_id: request.id, new_name: newName });
    if (!ans || !ans.ok) return;
    okToast(ans, "Renamed request");
    for (const tab of state.tabs) if (tab.request && tab.request.id === request.id) tab.request.name = newName;
    renderAll();
  }

  async function duplicateRequestAction(collectionId, requestId) {
    const ans = await post("/rpc/collection/duplicate-request", { collection_id: collectionId, request_id: requestId });
    if (!ans || !ans.ok) return;
    okToast(ans, "Duplicated request");
    if (ans.request) openRequestInTab(ans.request, collectionId);
    else renderSidebar();
  }

  async function deleteRequestAction(collectionId, requestId) {
    const ans = await post("/rpc/collection/delete-request", { collection_id: collectionId, request_id: requestId });
    if (!ans) return;
    takeCollections(ans);
    renderSidebar();
  }

  async function exportCollectionAction(collectionId, format, saveToFile) {
    let ans = null;
    try {
      ans = await rpc("/rpc/export/collection", { collection_id: collectionId, format, save_to_file: !!saveToFile });
    } catch (err) {
      ans = null;
    }
    if (ans && ans.cancelled) return;
    if (!ans || !ans.ok) {
      showToast((ans && ans.error) || "Export failed", true);
      return;
    }
    if (saveToFile) {
      showToast("Saved " + (ans.filename || ""));
      return;
    }
    if (!ans.content) return;
    const copied = await post("/rpc/clipboard/write", { text: ans.content });
    if (copied && copied.ok === false) showToast(copied.error || "Could not copy", true);
    else if (copied) showToast("Copied Postman JSON to clipboard");
  }

  Object.assign(pageKit, { sidebarPost: post, takeCollections, openPath });
  Object.assign(window, {
    syncOpenTabsWithCollections, openRequestInNewTab, createNewRequestInLocation, promptCreateFolder,
    promptRenameCollection, duplicateCollectionAction, deleteCollectionAction, promptRenameFolder,
    duplicateFolderAction, deleteFolderAction, promptRenameRequest, duplicateRequestAction,
    deleteRequestAction, exportCollectionAction,
  });
})();

// The page's one state object. Every field is declared here with the module that owns it: only
// the owner writes the field (through its own functions); every other module only reads it.
// Renderers read `state` and rebuild their region; nothing else holds page data.
Tarmel.define("state", [], () => {
  "use strict";

  const state = {
    // Lists as last answered by the back end; replaced whole (owner: this module, setLists).
    collections: [], // Collection list, sorted by the back end
    environments: [], // Environment list
    history: [], // HistoryEntry list, newest first
    activeEnvId: null, // id of the active environment, or null (owner: this module, setActiveEnvId)
    // Open tabs (owner: 30-tabs.js).
    tabs: [], // PageTab list in strip order
    activeTabIdx: 0, // index of the shown tab
    // Sidebar (owner: 34-sidebar-ops.js for the tree's open/closed memory, 36-sidebar.js for the rest).
    collapsedCols: {}, // collection id → true while its tree is collapsed
    folderOpenState: {}, // folder key ("<collection id>::<a/b>") → whether that folder row is open
    sidebarVisible: true, // sidebar shown
    sidebarMode: "collections", // "collections" or "history"
    sidebarFilter: "", // sidebar search text
    justFinishedDrag: false, // true for 60 ms after a sidebar drag ends (owner: 37-sidebar-dnd.js)
    // Dialogs (owner: 58-env-dialog.js).
    editingEnvId: null, // environment shown in the environments dialog
    // Code snippet dialog (owner: 57-codegen-dialog.js).
    codegenLang: "fetch", // language key of the shown snippet
    codegenResolveVars: true, // resolve the active environment's variables in the snippet
    codegenTargetReq: null, // the request the dialog was opened for (a copy), or null
    // Start-up (owner: 90-events.js).
    appVersion: "__APP_VERSION__", // the back end's version text
    // Application update (owner: 57-update.js).
    updateInfo: null, // the last update check's result (UpdateCheckResult), or null before one answered
    updateHost: "", // host the last answered check read the manifest from, or "" before one answered
    updateChecking: false, // an update check is running
    updateError: null, // text of the last failed check or install, or null
    updateInstalling: false, // an install is running
    updateResultMsg: null, // message of the last successful install, or null
  };

  function activeTab() { return state.tabs[state.activeTabIdx]; }

  // Takes the lists an answer carries; a named list the answer lacks becomes empty.
  function setLists(answer, ...keys) {
    const listOf = (key) => (answer && Array.isArray(answer[key]) ? answer[key] : []);
    for (const key of keys) {
      if (key === "collections") state.collections = listOf(key);
      else if (key === "environments") state.environments = listOf(key);
      else if (key === "history") state.history = listOf(key);
      else throw new Error("no list " + key);
    }
  }

  // Takes the named lists from an RPC result: after a change that was made (ok, or made but
  // not written: save_error) every named list, empty when the answer lacks it; after a failed
  // call only the lists the answer carries, so an error answer does not blank the page.
  function takeLists(result, ...keys) {
    const answer = result && result.data;
    if (!answer) return;
    const made = result.ok || result.kind === "save";
    setLists(answer, ...keys.filter((k) => made || Array.isArray(answer[k])));
  }

  function setActiveEnvId(id) { state.activeEnvId = id == null ? null : id; }

  return { state, activeTab, setLists, takeLists, setActiveEnvId };
});

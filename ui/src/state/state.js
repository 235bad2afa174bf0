// The page's one state object. Every field is declared here with the module that owns it: only
// the owner writes the field (through its own functions); every other module only reads it.
// Renderers read `state` and rebuild their region; nothing else holds page data.
import { hooks } from "../shell/hooks.js";
/** @typedef {import("../shell/rpc.js").RpcResult} RpcResult */

/**
 * A key/value row of a grid (query parameters, headers, form fields); `value` is a file path
 * when a multipart row's `is_file` is set.
 * @typedef {object} KvRow
 * @property {boolean} enabled
 * @property {string} key
 * @property {string} value
 * @property {string} [description]
 * @property {boolean} [is_file]
 */

/**
 * A rule that copies a value of the response into an environment variable.
 * @typedef {object} Extractor
 * @property {boolean} enabled
 * @property {string} source  "body", "header" or "status"
 * @property {string} path
 * @property {string} variable
 * @property {boolean} secret
 */

/**
 * A request in its editing form (the back end's shape, with a blank trailing row per grid).
 * @typedef {object} ApiRequest
 * @property {string} id
 * @property {string} name
 * @property {string} method  one of METHODS
 * @property {string} url
 * @property {KvRow[]} params
 * @property {KvRow[]} headers
 * @property {{ type: string, [field: string]: * }} auth
 * @property {{ body_type: string, raw: string, url_encoded: KvRow[], multipart: KvRow[], [field: string]: * }} body
 * @property {Extractor[]} extractors
 * @property {string[]} [folder_path]
 * @property {string | null} [on_401_refresh_request_id]
 */

/**
 * A response as the back end answers /rpc/send (a large body comes apart: `body_ref`).
 * @typedef {object} ResponseData
 * @property {number} status
 * @property {string} [status_text]
 * @property {{ key: string, value: string }[]} headers
 * @property {string} body_raw
 * @property {string} [body_pretty]
 * @property {boolean} is_json
 * @property {number} [size_bytes]
 * @property {string} [human_size]
 * @property {number} [duration_ms]
 * @property {string} [body_ref]
 * @property {string} [decoding_note]  why the body is shown as the bytes that came
 * @property {Object<string, *>} [timing]  phase durations in ms (dns_ms, connect_ms, …, total_ms)
 * The page's caches, kept on the response as hidden properties (response/cache.js):
 * @property {*} [_parsed]  the body's parsed JSON
 * @property {boolean} [_parseOk]
 * @property {boolean} [_jsonCached]
 * @property {*} [_numberTexts]  the body's number texts (NumberTexts)
 * @property {*} [_lazyPretty]  the pretty text, made on first use
 * @property {*} [_prettyModel]  the pretty text's line model
 * @property {*} [_bodyLoad]  the large-body load in progress (response/body-loader.js)
 */

/**
 * A request's form, as a save sent it or a tab opened it: the revision of the tab it was
 * taken at, the request as JSON text without the body's text, and that text.
 * @typedef {{ rev: number, text: string, raw: string }} SavedForm
 */

/**
 * An open tab. Its fields are written by the handlers that edit the tab.
 * @typedef {object} PageTab
 * @property {ApiRequest} request  the request being edited
 * @property {string | null} collectionId  the collection it was opened from, or null
 * @property {SavedForm | null} saved  for a tab of no collection, its request as opened (null: saved
 *   nowhere); a tab of a collection compares with the form held for its stored request
 *   (isTabDirty in state/tabs.js)
 * @property {number} rev  counts the edits of the request
 * @property {{ rev: number, form: SavedForm, value: boolean } | null} unsavedAt  whether it differed
 *   from that form, at that revision
 * @property {string} reqSubTab  the request pane's tab ("params", "headers", "body", …)
 * @property {string} respSubTab  the response pane's tab ("body", "headers", "timing", …)
 * @property {string | null} inFlightId  call id of the send in flight, or null
 * @property {ResponseData | null} response  the last response, or null
 * @property {string | null} lastError  the last send's failure text, or null
 * @property {string} respFilter  the response search or query text
 * @property {string} [respViewMode]  the body view ("tree", "table", "graph", "pretty", "raw")
 * @property {ResponseData | null} [pinnedResponse]  the response pinned for comparison
 * @property {object | null} [streamSession]  the live SSE or WebSocket session (streams/streams.js)
 * @property {string} [wsDraft]  the WebSocket message being written
 * @property {string} [lastRefreshedVia]  name of the request that refreshed the token, if one did
 * @property {object[]} [lastExtractedVars]  variables the last response set
 * @property {Set<string>} [graphCollapsedSet]  collapsed branches of the graph view
 * @property {string} [tableSourcePath]  the array the table view shows
 * @property {object | null} [compareResult]  the environments comparison's result
 * @property {string} [diffFilterMode]  which differences the comparison shows
 * @property {boolean} [comparingNow]  a comparison is running
 * @property {*} [_treeExpanded]  the tree view's open nodes (kept off the saved workspace)
 * @property {*} [_treeRespRef]  the response the tree's open nodes belong to
 * @property {boolean} [closed]  the tab has been closed: answers that come later are dropped
 */

/**
 * The page's state; every field has one owner (see the comments below).
 * @typedef {object} PageState
 * @property {Array<{ id: string, name: string, requests: ApiRequest[], [field: string]: * }>} collections
 * @property {Array<{ id: string, name: string, variables: KvRow[], [field: string]: * }>} environments
 * @property {Array<{ id: string, request: ApiRequest, [field: string]: * }>} history
 * @property {string | null} activeEnvId
 * @property {PageTab[]} tabs
 * @property {number} activeTabIdx
 * @property {Object<string, boolean>} collapsedCols
 * @property {Object<string, boolean>} folderOpenState
 * @property {boolean} sidebarVisible
 * @property {string} sidebarMode
 * @property {string} sidebarFilter
 * @property {boolean} justFinishedDrag
 * @property {string | null} editingEnvId
 * @property {string} codegenLang
 * @property {boolean} codegenResolveVars
 * @property {ApiRequest | null} codegenTargetReq
 * @property {string} appVersion
 * @property {object | null} updateInfo
 * @property {string} updateHost
 * @property {boolean} updateChecking
 * @property {string | null} updateError
 * @property {boolean} updateInstalling
 * @property {string | null} updateResultMsg
 */

/** @type {PageState} */
const state = {
  // Lists as last answered by the back end; replaced whole (owner: this module, setLists).
  collections: [], // Collection list, sorted by the back end
  environments: [], // Environment list
  history: [], // HistoryEntry list, newest first
  activeEnvId: null, // id of the active environment, or null (owner: this module, setActiveEnvId)
  // Open tabs (owner: state/tabs.js).
  tabs: [], // PageTab list in strip order
  activeTabIdx: 0, // index of the shown tab
  // Sidebar (owner: sidebar/ops.js for the tree's open/closed memory, sidebar/sidebar.js for the rest).
  collapsedCols: {}, // collection id → true while its tree is collapsed
  folderOpenState: {}, // folder key ("<collection id>::<a/b>") → whether that folder row is open
  sidebarVisible: true, // sidebar shown
  sidebarMode: "collections", // "collections" or "history"
  sidebarFilter: "", // sidebar search text
  justFinishedDrag: false, // true for 60 ms after a sidebar drag ends (owner: sidebar/drag-and-drop.js)
  // Dialogs (owner: dialogs/environments.js).
  editingEnvId: null, // environment shown in the environments dialog
  // Code snippet dialog (owner: dialogs/codegen.js).
  codegenLang: "fetch", // language key of the shown snippet
  codegenResolveVars: true, // resolve the active environment's variables in the snippet
  codegenTargetReq: null, // the request the dialog was opened for (a copy), or null
  // Start-up (owner: events.js).
  appVersion: "__APP_VERSION__", // the back end's version text
  // Application update (owner: dialogs/update.js).
  updateInfo: null, // the last update check's result (UpdateCheckResult), or null before one answered
  updateHost: "", // host the last answered check read the manifest from, or "" before one answered
  updateChecking: false, // an update check is running
  updateError: null, // text of the last failed check or install, or null
  updateInstalling: false, // an install is running
  updateResultMsg: null, // message of the last successful install, or null
};

/** @returns {PageTab | undefined} the shown tab */
function activeTab() { return state.tabs[state.activeTabIdx]; }

/**
 * Takes the lists an answer carries; a named list the answer lacks becomes empty. The tabs
 * follow a new collection list at once.
 * @param {Object<string, *>} answer
 * @param {...string} keys
 */
function setLists(answer, ...keys) {
  const listOf = (key) => (answer && Array.isArray(answer[key]) ? answer[key] : []);
  for (const key of keys) {
    if (key === "collections") {
      state.collections = listOf(key);
      // The open tabs follow what is stored now.
      hooks.collectionsTaken();
    } else if (key === "environments") state.environments = listOf(key);
    else if (key === "history") state.history = listOf(key);
    else throw new Error("no list " + key);
  }
}

/**
 * Takes the named lists from an RPC result: after a change the back end answered (ok, or not
 * written: save_error, the lists then being what the disk holds) every named list, empty when
 * the answer lacks it; after a failed call only the lists the answer carries, so an error
 * answer does not blank the page.
 * @param {RpcResult} result
 * @param {...string} keys
 */
function takeLists(result, ...keys) {
  const answer = result && result.data;
  if (!answer) return;
  const made = result.ok || result.kind === "save";
  setLists(answer, ...keys.filter((k) => made || Array.isArray(answer[k])));
}

/**
 * @param {string} id
 */
function setActiveEnvId(id) { state.activeEnvId = id == null ? null : id; }

export { state, activeTab, setLists, takeLists, setActiveEnvId };

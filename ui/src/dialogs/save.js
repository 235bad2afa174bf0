// Saving the active tab's request: straight into its collection when it has one, otherwise
// through the save dialog (an existing collection, or a new one by name).
import { showToast } from "../shell/shell.js";
import * as dialogs from "./dialog.js";
import { state, activeTab } from "../state/state.js";
import { cloneRequestForBackend } from "../state/url.js";
import * as rpc from "../shell/rpc.js";
import { renderChromeBar, schedulePreview, requestForm, setSavedForm } from "../state/tabs.js";
import { hooks } from "../shell/hooks.js";
import { takeCollections } from "../sidebar/ops.js";
import { gridEl } from "../composer/grids.js";

function byId(id) { return document.getElementById(id); }

// Saves of one request go one at a time, in the order they were made: a save made while one
// of the same request is on its way waits for its answer and is then sent with the text it
// was made with; a later one made meanwhile takes its place (only the newest text waiting is
// sent). So the text stored last is the text saved last, whatever order answers could take.
/** @type {Map<string, { next: SaveJob | null }>} request id → the save waiting, if one is */
const saving = new Map();

/**
 * @typedef {object} SaveJob
 * @property {import("../state/state.js").PageTab} tab
 * @property {Object<string, *>} body  what is posted
 * @property {import("../state/state.js").SavedForm} sent  the tab's form when it was made
 * @property {(res: SaveOutcome) => void} done
 */
/** @typedef {{ ans: Object<string, *> | null, stored: boolean, refused: boolean }} SaveOutcome */

// Posts the request; gives { ans, stored } (`stored` false when the back end reports the
// save as failed, shown as an error toast, never as saved), or { refused } when nothing was
// saved: `refused` true when the back end answered no (an unknown collection, a bad
// request), false when it was not reached or a newer save of the request took its place. A
// stored save makes what it sent the saved form of the request: text typed while it was on
// its way leaves the tab unsaved.
function postSave(tab, collectionId, newName) {
  return new Promise((done) => {
    /** @type {SaveJob} */
    const job = {
      tab,
      body: { collection_id: collectionId, new_collection_name: newName, request: cloneRequestForBackend(tab) },
      sent: requestForm(tab),
      done,
    };
    const id = tab.request.id;
    const lane = saving.get(id);
    if (!lane) {
      saving.set(id, { next: null });
      sendInOrder(id, job);
      return;
    }
    if (lane.next) lane.next.done({ ans: null, stored: false, refused: false });
    lane.next = job;
  });
}

async function sendInOrder(id, first) {
  const lane = saving.get(id);
  let job = first;
  try {
    while (job) {
      job.done(await sendSave(job));
      job = lane.next;
      lane.next = null;
    }
  } finally {
    saving.delete(id);
  }
}

/**
 * @param {SaveJob} job
 * @returns {Promise<SaveOutcome>}
 */
async function sendSave(job) {
  const result = await rpc.call("/rpc/collection/save-request", job.body);
  const stored = takeCollections(result);
  if (!result.ok && result.kind !== "save") return { ans: null, stored: false, refused: result.kind !== "network" };
  // The tab belongs to the collection that holds the request now; a save that could not be
  // written leaves it unsaved.
  const tab = job.tab;
  if (result.data && result.data.collection_id) tab.collectionId = result.data.collection_id;
  setSavedForm(tab, stored ? job.sent : null);
  return { ans: result.data, stored, refused: false };
}

// After a save's answer: what it changes is drawn again (the unsaved marks, the save label and
// the breadcrumb, the sidebar's lists), and the tabs are saved with their new marks. The
// request pane is left as it is, so a field being typed in keeps the keys.
function redrawSaved() {
  renderChromeBar();
  hooks.renderSidebar();
  hooks.renderUrlSection();
  schedulePreview();
}

async function saveIntoCollection(tab, collectionId, newName, label) {
  const res = await postSave(tab, collectionId, newName);
  if (!res.ans) {
    // Nothing was saved: the dialog stays open on a fresh list.
    if (byId("saveBackdrop").classList.contains("open")) renderSaveBody(tab);
    return;
  }
  dialogs.closeDialog("saveBackdrop");
  redrawSaved();
  if (res.stored) showToast("Saved to " + label);
}

function renderSaveBody(tab) {
  const body = byId("saveBody");
  body.textContent = "";
  const list = gridEl("div", "save-col-list");
  for (const col of state.collections) {
    const b = gridEl("button", "save-col-btn");
    b.type = "button";
    b.dataset.colId = col.id;
    const name = gridEl("span", "save-col-name", col.name);
    const count = gridEl("span", "save-col-count", String((col.requests || []).length));
    b.append(name, count);
    b.addEventListener("click", () => saveIntoCollection(tab, col.id, null, col.name));
    list.append(b);
  }
  body.append(list);

  const row = gridEl("div", "f-row save-new-row");
  row.append(gridEl("label", "f-label", "New Collection"));
  const line = gridEl("div", "save-new-line");
  const input = gridEl("input", "f-input");
  input.id = "saveNewColInput";
  input.placeholder = "Collection name";
  input.spellcheck = false;
  input.autocomplete = "off";
  const create = gridEl("button", "btn-primary save-create-btn", "Create");
  create.type = "button";
  create.id = "btnSaveNewCol";
  create.addEventListener("click", () => {
    const name = input.value.trim() || "Collection";
    saveIntoCollection(tab, null, name, name);
  });
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") { e.preventDefault(); create.click(); }
  });
  line.append(input, create);
  row.append(line);
  body.append(row);
}

/** @returns {Promise<void>} */
async function saveActiveRequest() {
  const tab = activeTab();
  if (!tab) return;
  if (tab.collectionId) {
    const res = await postSave(tab, tab.collectionId, null);
    redrawSaved();
    if (res.stored) showToast("Saved");
    // The back end did not take it (its collection is gone, say): the error stays shown and
    // the user picks where to save it.
    if (res.refused && tab === activeTab()) openSaveDialog(tab);
    return;
  }
  openSaveDialog(tab);
}

function openSaveDialog(tab) {
  renderSaveBody(tab);
  dialogs.openDialog("saveBackdrop");
}

export { saveActiveRequest };

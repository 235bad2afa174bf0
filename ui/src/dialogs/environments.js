// The environments dialog (owner of state.editingEnvId): list, create, rename, activate, export and delete environments and
// edit their variables. The dialog edits its own copy of the shown environment and sends that
// whole copy on every save, so the last save to arrive carries every edit made before it.
import { uid, showToast } from "../shell/shell.js";
import * as dialogs from "./dialog.js";
import { state, takeLists, setActiveEnvId } from "../state/state.js";
import * as rpc from "../shell/rpc.js";
import * as localFiles from "../tools/local-files.js";
import { renderChromeBar, schedulePreview } from "../state/tabs.js";
import { gridEl, gridHead, gridInput, mountRowGrid } from "../composer/grids.js";

const VAR_SAVE_DELAY_MS = 220;

// The copy being edited: { id, env } for `state.editingEnvId`.
let editing = null;
// The typed save waiting for the pause after the last keystroke: { timer, env }, or null.
// Switching the shown environment and closing the dialog send it at once; deleting the
// environment drops it, so a late save cannot bring the environment back.
let pendingSave = null;
// The last save sent, per environment id, so a delete goes out only after it was answered.
const savesInFlight = new Map();
let closeWatcher = null;

function emptyEnvVar() { return { enabled: true, key: "", value: "", secret: false }; }

function varNeedsNewRow(vars) {
  const last = vars[vars.length - 1];
  return !last || (last.key || "") !== "" || (last.value || "") !== "";
}

function byId(id) { return document.getElementById(id); }

function cloneEnv(env) {
  const copy = JSON.parse(JSON.stringify(env));
  if (!Array.isArray(copy.variables)) copy.variables = [];
  return copy;
}

// The copy of the shown environment, made fresh when another environment is shown.
function shownEnv() {
  const id = state.editingEnvId;
  if (!id) return null;
  if (editing && editing.id === id) return editing.env;
  const env = state.environments.find((e) => e.id === id);
  if (!env) return null;
  editing = { id, env: cloneEnv(env) };
  return editing.env;
}

/**
 * Posts a route and shows a failure; gives the call's result.
 * @param {string} path
 * @param {Object<string, *>} body
 * @param {{ keepalive?: boolean }} [options]
 */
async function envPost(path, body, options) {
  const result = await rpc.call(path, body, options);
  rpc.report(result);
  return result;
}

async function sendEnv(env, keepalive) {
  const result = await envPost("/rpc/env/save", { id: env.id, name: env.name, variables: env.variables }, { keepalive });
  takeLists(result, "environments");
  renderChromeBar();
  schedulePreview();
  return result;
}

function persistEnv(env, keepalive = false) {
  if (pendingSave && pendingSave.env === env) cancelPendingSave();
  const sent = sendEnv(env, keepalive);
  savesInFlight.set(env.id, sent);
  sent.then(() => { if (savesInFlight.get(env.id) === sent) savesInFlight.delete(env.id); });
  return sent;
}

function saveSoon(env) {
  cancelPendingSave();
  const timer = setTimeout(() => {
    if (pendingSave && pendingSave.timer === timer) pendingSave = null;
    persistEnv(env);
  }, VAR_SAVE_DELAY_MS);
  pendingSave = { timer, env };
}

function cancelPendingSave() {
  if (!pendingSave) return;
  clearTimeout(pendingSave.timer);
  pendingSave = null;
}

/**
 * Sends a typed save waiting for its pause at once (`keepalive` when the page is going
 * away); resolves when every save sent has been answered.
 * @param {boolean} [keepalive]
 * @returns {Promise<*>}
 */
function flushPendingSave(keepalive = false) {
  if (pendingSave) persistEnv(pendingSave.env, keepalive);
  return Promise.all(savesInFlight.values());
}

// Closing the dialog (its button, the backdrop, Escape) sends a typed save at once.
function watchClosing() {
  if (closeWatcher) return;
  const backdrop = byId("envBackdrop");
  closeWatcher = new MutationObserver(() => {
    if (!backdrop.classList.contains("open")) flushPendingSave();
  });
  closeWatcher.observe(backdrop, { attributes: true, attributeFilter: ["class"] });
}

// Shows another environment; a typed save of the one shown before goes out first.
function showEnv(id) {
  flushPendingSave();
  state.editingEnvId = id;
  editing = null;
}

/** @returns {void} */
function openEnvModal() {
  const active = state.environments.find((e) => e.id === state.activeEnvId);
  const first = state.environments[0];
  watchClosing();
  showEnv(active ? active.id : first ? first.id : null);
  renderEnvBody();
  dialogs.openDialog("envBackdrop");
}

async function createEnvironment() {
  flushPendingSave();
  const env = { id: uid(), name: "Env " + (state.environments.length + 1), variables: [emptyEnvVar()] };
  await persistEnv(env);
  showEnv(env.id);
  setActiveEnvId(env.id);
  await envPost("/rpc/env/select", { env_id: env.id });
  renderChromeBar();
  renderEnvBody();
}

async function setActive(id) {
  setActiveEnvId(id);
  await envPost("/rpc/env/select", { env_id: id });
  renderChromeBar();
  renderEnvBody();
  schedulePreview();
}

async function deleteEnvironment(id) {
  if (pendingSave && pendingSave.env.id === id) cancelPendingSave();
  const sending = savesInFlight.get(id);
  if (sending) await sending;
  const result = await envPost("/rpc/env/delete", { id });
  takeLists(result, "environments");
  const ans = result.data;
  setActiveEnvId(ans && ans.active_env_id ? ans.active_env_id : null);
  state.editingEnvId = state.environments.length ? state.environments[0].id : null;
  editing = null;
  renderChromeBar();
  renderEnvBody();
  schedulePreview();
}

async function exportEnvironment(env, format) {
  await persistEnv(env);
  const result = await rpc.call("/rpc/export/env", { env_id: env.id, format, save_to_file: true });
  if (localFiles.isUnavailable(result)) {
    // No window, so no save dialog: the page offers the text as a download.
    const text = await rpc.call("/rpc/export/env", { env_id: env.id, format, save_to_file: false });
    if (rpc.report(text, "Export failed")) return;
    localFiles.downloadText(text.data.content, text.data.filename);
    showToast("Downloaded " + (text.data.filename || ""));
    return;
  }
  if (result.data && result.data.cancelled) return;
  if (!rpc.report(result, "Export failed")) showToast("Saved " + (result.data.filename || ""));
}

function button(id, className, text, title) {
  const b = gridEl("button", className, text);
  b.type = "button";
  if (id) b.id = id;
  if (title) b.title = title;
  return b;
}

function renderEnvBar(body) {
  const bar = gridEl("div", "env-bar");
  const seg = gridEl("div", "seg-group env-seg");
  for (const env of state.environments) {
    const opt = button(null, env.id === state.editingEnvId ? "seg-opt active" : "seg-opt", env.name);
    opt.dataset.envId = env.id;
    opt.addEventListener("click", () => {
      showEnv(env.id);
      renderEnvBody();
    });
    seg.append(opt);
  }
  const add = button("btnNewEnv", "ctrl-btn env-new-btn", "New Environment");
  add.addEventListener("click", createEnvironment);
  bar.append(seg, add);
  body.append(bar);
}

function renderEnvHead(body, env) {
  const row = gridEl("div", "env-head");
  const name = gridEl("input", "env-name-field");
  name.id = "envNameField";
  name.value = env.name || "";
  name.spellcheck = false;
  name.autocomplete = "off";
  name.addEventListener("change", async () => {
    const text = name.value.trim();
    env.name = text || "Environment";
    await persistEnv(env);
    renderEnvBody();
  });
  row.append(name);
  if (env.id === state.activeEnvId) {
    row.append(gridEl("span", "env-active-label", "Active"));
  } else {
    const set = button("btnSetActiveEnv", "ctrl-btn", "Set Active");
    set.addEventListener("click", () => setActive(env.id));
    row.append(set);
  }
  const tools = gridEl("div", "env-tools");
  const dotenv = button("btnExportEnvDotenv", "ctrl-btn subtle", "Export .env", "Save as .env file");
  dotenv.addEventListener("click", () => exportEnvironment(env, "dotenv"));
  const postman = button("btnExportEnvPostman", "ctrl-btn subtle", "Export JSON", "Save as Postman Environment JSON");
  postman.addEventListener("click", () => exportEnvironment(env, "postman"));
  const del = button("btnDeleteEnv", "ctrl-btn subtle env-delete", "Delete");
  del.addEventListener("click", () => deleteEnvironment(env.id));
  tools.append(dotenv, postman, del);
  row.append(tools);
  body.append(row);
}

function renderVarGrid(body, env) {
  // A rebuild keeps a pending typed save: it still saves the copy it was made for.
  const saveNow = () => persistEnv(env);
  const grid = gridEl("div", "env-grid");
  grid.append(gridHead(["", "Variable", "Value", { text: "Secret", center: true }, ""]));
  mountRowGrid(grid, env.variables, {
    isGhost: (v) => !v.key && !v.value,
    needsNewRow: varNeedsNewRow,
    makeEmpty: emptyEnvVar,
    onEdit: () => {},
    after: () => {},
    buildLine(line, v, api) {
      const key = gridInput(v.key, "base_url", true);
      const value = gridInput(v.value, "Value", true);
      value.type = v.secret ? "password" : "text";
      const secretCell = gridEl("label", "env-secret");
      const secret = gridEl("input");
      secret.type = "checkbox";
      secret.checked = !!v.secret;
      secret.title = "Secret";
      secretCell.append(secret);
      const onInput = () => {
        v.key = key.value;
        v.value = value.value;
        api.rowChanged();
        saveSoon(env);
      };
      key.addEventListener("input", onInput);
      value.addEventListener("input", onInput);
      secret.addEventListener("change", () => {
        v.secret = secret.checked;
        value.type = v.secret ? "password" : "text";
        saveNow();
      });
      api.checkbox.addEventListener("click", () => { if (!line.classList.contains("ghost")) saveNow(); });
      api.removeButton.addEventListener("click", saveNow);
      line.append(api.checkbox, key, value, secretCell, api.removeButton);
    },
  });
  body.append(grid);
}

/** @returns {void} */
function renderEnvBody() {
  const body = byId("envBody");
  body.textContent = "";
  renderEnvBar(body);
  const env = shownEnv();
  if (!env) return;
  if (varNeedsNewRow(env.variables)) env.variables.push(emptyEnvVar());
  renderEnvHead(body, env);
  renderVarGrid(body, env);
}

export { envPost, openEnvModal, renderEnvBody, flushPendingSave };

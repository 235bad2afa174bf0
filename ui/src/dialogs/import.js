// The import dialog: cURL commands, OpenAPI / Swagger documents (address, file or text),
// Postman collections and environments (dotenv or Postman). Owns its tab choice (kept while
// the page lives); every opening builds the body afresh. Without a window, "Choose File..."
// reads the file in the page and sends its text.
import { importCurlString } from "./curl-import.js";
import { showToast, el, uid } from "../shell/shell.js";
import * as dialogs from "./dialog.js";
import { state, setLists, setActiveEnvId } from "../state/state.js";
import * as rpc from "../shell/rpc.js";
import { readClipboardText } from "../tools/clipboard.js";
import * as localFiles from "../tools/local-files.js";
import { renderAll, openRequestInTab, openImportedRequest } from "../state/tabs.js";
import { setSidebarMode } from "../sidebar/sidebar.js";
import { markTab, wireTablist } from "../shell/tablist.js";

const TABS = ["curl", "openapi", "postman", "dotenv"];
let importTab = "curl"; // the tab shown; kept between openings
let wired = false;

const CURL_PLACEHOLDER = "curl -X POST https://httpbin.org/post -H 'Content-Type: application/json' -d '{\"hello\":\"world\"}'";
const CURL_EXAMPLE = [
  "curl -X POST 'https://httpbin.org/post?env=dev' \\",
  "  -H 'Authorization: Bearer sample-token-123' \\",
  "  -H 'Content-Type: application/json' \\",
  "  -d '{\"service\":\"quellon\",\"ok\":true}'",
].join("\n");
const OPENAPI_EXAMPLE = [
  "openapi: 3.0.3",
  "info:",
  "  title: Users & Orders API",
  "  version: 1.0.0",
  "servers:",
  "  - url: https://httpbin.org",
  "components:",
  "  securitySchemes:",
  "    bearerAuth:",
  "      type: http",
  "      scheme: bearer",
  "  schemas:",
  "    CreateUserRequest:",
  "      type: object",
  "      properties:",
  "        email:",
  "          type: string",
  "          format: email",
  "        role:",
  "          type: string",
  "          enum: [admin, member]",
  "paths:",
  "  /get:",
  "    get:",
  "      tags: [Users]",
  "      summary: List Users",
  "      parameters:",
  "        - name: page",
  "          in: query",
  "          schema:",
  "            type: integer",
  "            default: 1",
  "  /post:",
  "    post:",
  "      tags: [Users]",
  "      summary: Create User",
  "      security:",
  "        - bearerAuth: []",
  "      requestBody:",
  "        content:",
  "          application/json:",
  "            schema:",
  "              $ref: '#/components/schemas/CreateUserRequest'",
  "",
].join("\n");

function byId(id) { return document.getElementById(id); }


function button(id, className, text) {
  const b = el("button", className, text);
  b.type = "button";
  if (id) b.id = id;
  return b;
}

function textArea(id, minHeight, placeholder) {
  const area = el("textarea", "editor-area");
  area.id = id;
  area.spellcheck = false;
  area.placeholder = placeholder;
  area.style.minHeight = minHeight + "px";
  area.style.width = "100%";
  area.style.boxSizing = "border-box";
  return area;
}

function fileBar(label, ...buttons) {
  const bar = el("div", "file-bar");
  const text = el("span", "", label);
  text.style.flex = "1";
  text.style.fontSize = "12px";
  bar.append(text, ...buttons);
  return bar;
}

// A flex box with a 10px gap; `style` adds to it.
function flexBox(style, children) {
  const box = el("div", "");
  Object.assign(box.style, { display: "flex", gap: "10px" }, style);
  box.append(...children);
  return box;
}
const footer = (...children) => flexBox({ alignItems: "center", justifyContent: "flex-end" }, children);
const column = (...children) => flexBox({ flexDirection: "column" }, children);

function closeImport() { dialogs.closeDialog("importBackdrop"); }

// ---- the three back-end imports ----

// The answer of an import call: a dismissed dialog is silent, a failure an error toast
// (the answer's error, else `fallback`). Gives the answer on success, also when a file
// behind it could not be written (save_error: the import stands), else null.
function importAnswer(result, fallback) {
  const ans = result.data;
  if (ans && ans.cancelled) return null;
  if (!result.ok && result.kind !== "save") {
    showToast(ans && ans.error ? String(ans.error) : fallback, true);
    return null;
  }
  return ans;
}

async function postImport(path, body, fallback) {
  return importAnswer(await rpc.call(path, body), fallback);
}

// "Choose File...": the back end's dialog, or (without a window) the page's own picker
// with the file's text sent as content.
async function chooseAndImport(path, pickBody, textBody, fallback, accept) {
  const result = await rpc.call(path, pickBody);
  if (localFiles.isUnavailable(result)) {
    const file = await localFiles.pickLocalFile(accept);
    if (!file) return null;
    if (file.error !== undefined) {
      showToast("Không đọc được file: " + file.error, true);
      return null;
    }
    return postImport(path, textBody(file), fallback);
  }
  return importAnswer(result, fallback);
}

// The toast that ends an import: `text`, or the failed save when a file was not written.
function importedToast(ans, text) {
  if (ans.save_error) showToast(String(ans.save_error), true);
  else showToast(text);
}

// A stored collection: the lists taken, its first request opened with `open`, the
// dialog closed, the toast shown.
function afterCollection(ans, open, toast) {
  setLists(ans, "collections");
  setSidebarMode("collections");
  const col = state.collections.find((c) => c.id === ans.collection_id);
  if (col && Array.isArray(col.requests) && col.requests.length) {
    open(JSON.parse(JSON.stringify(col.requests[0])), col.id);
  }
  closeImport();
  renderAll();
  importedToast(ans, toast);
}

function afterOpenApi(ans) {
  if (!ans) return;
  if (Array.isArray(ans.environments)) setLists(ans, "environments");
  if ("active_env_id" in ans) setActiveEnvId(ans.active_env_id);
  let toast = "Imported " + ans.name + " (" + ans.count + " endpoints)";
  // The document's samples passed the import's limit: later ones were left short.
  if (ans.samples_cut) toast += "; samples cut at the 8 MiB limit in " + ans.samples_cut + " of them";
  afterCollection(ans, openRequestInTab, toast);
}

// Unlike the OpenAPI import, an untouched saved request without a response is replaced too.
function afterPostman(ans) {
  if (!ans) return;
  afterCollection(ans, openImportedRequest, "Imported " + ans.name + " (" + ans.count + ")");
}

function afterEnvironment(ans) {
  if (!ans) return;
  setLists(ans, "environments");
  setActiveEnvId(ans.active_env_id);
  closeImport();
  renderAll();
  importedToast(ans, "Imported " + ans.name);
}

// ---- the tabs ----

function renderCurlTab(body) {
  const head = el("div", "");
  head.style.display = "flex";
  head.style.alignItems = "center";
  head.style.gap = "8px";
  const label = el("span", "", "Paste a cURL command below");
  label.style.flex = "1";
  label.style.fontSize = "12px";
  label.style.color = "var(--text-2)";
  const paste = button("btnClipPaste", "ctrl-btn", "Paste Clipboard");
  const example = button("btnCurlExample", "ctrl-btn subtle", "Example");
  for (const b of [paste, example]) b.style.height = "25px";
  head.append(label, paste, example);
  const area = textArea("curlInputArea", 165, CURL_PLACEHOLDER);
  const run = button("btnRunCurlImport", "btn-primary", "Import");
  run.style.height = "32px";
  run.style.minWidth = "84px";
  paste.addEventListener("click", async () => {
    const text = await readClipboardText();
    if (!text) return;
    area.value = text;
    area.focus();
  });
  example.addEventListener("click", () => { area.value = CURL_EXAMPLE; });
  run.addEventListener("click", async () => {
    if ((await importCurlString(area.value)) === true) closeImport();
  });
  body.append(column(head, area, footer(run)));
  setTimeout(() => area.focus(), 10);
}

function renderOpenApiTab(body) {
  const row = el("div", "f-row");
  row.append(el("label", "f-label", "Import from Swagger / OpenAPI URL (FastAPI, Spring, NestJS, ASP.NET, ...)"));
  const line = el("div", "");
  line.style.display = "flex";
  line.style.gap = "8px";
  const address = el("input", "f-input");
  address.id = "openapiUrlInput";
  address.placeholder = "http://localhost:8000/openapi.json";
  address.spellcheck = false;
  address.autocomplete = "off";
  address.style.fontFamily = "var(--mono, monospace)";
  address.style.height = "31px";
  const fetchButton = button("btnFetchOpenApiUrl", "btn-primary", "Fetch URL");
  fetchButton.style.height = "31px";
  fetchButton.style.minWidth = "96px";
  line.append(address, fetchButton);
  row.append(line);

  const example = button("btnOpenApiExample", "ctrl-btn subtle", "Example");
  const choose = button("btnPickOpenApiFile", "ctrl-btn", "Choose File...");
  const area = textArea("openapiText", 132, "Or paste OpenAPI / Swagger JSON or YAML here...");
  const check = el("input", "");
  check.type = "checkbox";
  check.id = "chkOpenApiUseEnv";
  check.checked = true;
  const checkLabel = el("label", "");
  checkLabel.style.display = "flex";
  checkLabel.style.alignItems = "center";
  checkLabel.style.gap = "6px";
  checkLabel.style.marginRight = "auto";
  checkLabel.style.fontSize = "12px";
  checkLabel.append(check, document.createTextNode("Create Environment with "), el("code", "", "{{base_url}}"));
  const run = button("btnImportOpenApiText", "btn-primary", "Import");
  run.style.height = "32px";

  // The call id of the fetch under way: meanwhile the button cancels it, as Send does a send.
  let fetching = null;
  fetchButton.addEventListener("click", async () => {
    if (fetching) {
      const callId = fetching;
      fetching = null;
      fetchButton.textContent = "Fetch URL";
      await rpc.call("/rpc/cancel", { call_id: callId });
      return;
    }
    const url = address.value.trim();
    if (!url) {
      showToast("Enter an OpenAPI URL", true);
      return;
    }
    const callId = uid();
    fetching = callId;
    fetchButton.textContent = "Cancel";
    try {
      afterOpenApi(await postImport("/rpc/import/openapi",
        { pick_file: false, url, content: null, use_env_var: check.checked, call_id: callId }, "Failed to import OpenAPI URL"));
    } finally {
      if (fetching === callId) {
        fetching = null;
        fetchButton.textContent = "Fetch URL";
      }
    }
  });
  address.addEventListener("keydown", (e) => {
    if (e.key === "Enter") { e.preventDefault(); fetchButton.click(); }
  });
  example.addEventListener("click", () => { area.value = OPENAPI_EXAMPLE; });
  choose.addEventListener("click", async () => {
    afterOpenApi(await chooseAndImport("/rpc/import/openapi",
      { pick_file: true, url: null, content: null, use_env_var: check.checked },
      (file) => ({ pick_file: false, url: null, content: file.text, use_env_var: check.checked }),
      "Import failed", ".json,.yaml,.yml"));
  });
  run.addEventListener("click", async () => {
    afterOpenApi(await postImport("/rpc/import/openapi",
      { pick_file: false, url: null, content: area.value, use_env_var: check.checked }, "Invalid OpenAPI / Swagger spec"));
  });
  body.append(column(row, fileBar("OpenAPI 3.x / Swagger 2.0 (.json, .yaml, .yml)", example, choose), area, footer(checkLabel, run)));
}

function renderPostmanTab(body) {
  const choose = button("btnPickPostman", "ctrl-btn", "Choose File...");
  const area = textArea("postmanText", 140, "Or paste collection JSON...");
  const run = button("btnImportPostmanJson", "btn-primary", "Import");
  run.style.height = "32px";
  choose.addEventListener("click", async () => {
    afterPostman(await chooseAndImport("/rpc/import/collection", { pick_file: true, name: null, content: null },
      (file) => ({ pick_file: false, name: null, content: file.text }), "Import failed", ".json,application/json"));
  });
  run.addEventListener("click", async () => {
    afterPostman(await postImport("/rpc/import/collection", { pick_file: false, name: null, content: area.value }, "Invalid JSON"));
  });
  body.append(column(fileBar("Postman Collection v2.0 / v2.1 (.json)", choose), area, footer(run)));
}

function renderEnvTab(body) {
  const choose = button("btnPickEnv", "ctrl-btn", "Choose File...");
  const name = el("input", "f-input");
  name.id = "impEnvName";
  name.value = "Staging";
  name.placeholder = "Environment name";
  name.style.maxWidth = "240px";
  name.style.flex = "none";
  const area = textArea("impEnvText", 120, "BASE_URL=https://api.example.com\nTOKEN=sample");
  const run = button("btnImpEnvConfirm", "btn-primary", "Import");
  run.style.height = "32px";
  choose.addEventListener("click", async () => {
    afterEnvironment(await chooseAndImport("/rpc/import/env", { pick_file: true, name: null, content: null },
      (file) => ({ pick_file: false, name: file.name, content: file.text }), "Import failed", ""));
  });
  run.addEventListener("click", async () => {
    afterEnvironment(await postImport("/rpc/import/env", { pick_file: false, name: name.value, content: area.value }, "Invalid .env content"));
  });
  body.append(column(fileBar("Load from .env or Postman Environment (.json)", choose), name, area, footer(run)));
}

/** @returns {void} */
function renderImportBody() {
  for (const b of /** @type {NodeListOf<HTMLElement>} */ (byId("importTabs").querySelectorAll("[data-itab]"))) {
    markTab(b, b.dataset.itab === importTab);
  }
  const body = byId("importBody");
  body.textContent = "";
  if (importTab === "openapi") renderOpenApiTab(body);
  else if (importTab === "postman") renderPostmanTab(body);
  else if (importTab === "dotenv") renderEnvTab(body);
  else renderCurlTab(body);
}

function wireTabs() {
  if (wired) return;
  wired = true;
  wireTablist(byId("importTabs"), "Import from");
  for (const b of /** @type {NodeListOf<HTMLElement>} */ (byId("importTabs").querySelectorAll("[data-itab]"))) {
    b.addEventListener("click", () => {
      importTab = b.dataset.itab;
      renderImportBody();
    });
  }
}

/**
 * @param {string} tab
 */
function openImportModal(tab) {
  wireTabs();
  importTab = TABS.includes(tab) ? tab : "curl";
  renderImportBody();
  dialogs.openDialog("importBackdrop");
}

export { openImportModal, renderImportBody };

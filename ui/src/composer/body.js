// Body editor (with the WebSocket message editor) and the authorisation editor.
import { showToast } from "../shell/shell.js";
import { state } from "../state/state.js";
import { normalizeRows, formatFullRequestPath, isExtractorBlank } from "../state/request.js";
import { formatJsonText } from "../tools/json-text.js";
import * as rpc from "../shell/rpc.js";
import { noteEdit, showEdit, renderChromeBar, schedulePreview } from "../state/tabs.js";
import { createSmartCodeEditor } from "../editor/editor.js";
import { gridEl, renderKvGrid, renderMultipartGrid } from "./grids.js";
import { hooks } from "../shell/hooks.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */

const BODY_MODES = [["none", "None"], ["json", "JSON"], ["form_url_encoded", "URL Encoded"], ["multipart", "Multipart"], ["raw_text", "Raw"]];
const JSON_BODY_PLACEHOLDER = '{\n  "key": "value"\n}';
const RAW_BODY_PLACEHOLDER = "<request>\n  \n</request>";
const WS_DEFAULT_DRAFT = '{\n  "type": "ping"\n}';
const WS_PLACEHOLDER = '{\n  "action": "subscribe"\n}';

function segmentedControl(options, current, onPick) {
  const group = gridEl("div", "seg-group");
  for (const [value, label] of options) {
    const b = gridEl("button", value === current ? "seg-opt active" : "seg-opt", label);
    b.type = "button";
    b.dataset.value = value;
    b.addEventListener("click", () => onPick(value));
    group.append(b);
  }
  return group;
}

function quietEmpty(text) { return gridEl("div", "quiet-empty", text); }

/**
 * @param {HTMLElement} container
 * @param {PageTab} tab
 */
function renderBodyEditor(container, tab) {
  const req = tab.request;
  if (!req.body) normalizeRows(req);
  if (req.method === "WS") {
    renderWsMessageEditor(container, tab);
    return;
  }
  const body = req.body;
  const bar = gridEl("div", "body-bar");
  bar.append(segmentedControl(BODY_MODES, body.body_type || "none", (mode) => {
    body.body_type = mode;
    noteEdit(tab);
    hooks.renderRequestPane();
    renderChromeBar();
    hooks.renderUrlSection();
  }));
  if (body.body_type === "json") {
    const fmt = gridEl("button", "ctrl-btn btn-small", "Format");
    fmt.type = "button";
    fmt.addEventListener("click", () => {
      const formatted = formatJsonText(body.raw);
      if (formatted === null) {
        showToast("Invalid JSON", true);
        return;
      }
      body.raw = formatted;
      edited(tab);
      hooks.renderRequestPane();
    });
    bar.append(fmt);
  }
  container.append(bar);
  switch (body.body_type) {
    case "json":
    case "raw_text":
      container.append(createSmartCodeEditor({
        value: body.raw || "",
        mode: body.body_type === "json" ? "json" : "raw",
        placeholder: body.body_type === "json" ? JSON_BODY_PLACEHOLDER : RAW_BODY_PLACEHOLDER,
        onChange(text) {
          body.raw = text;
          showEdit(tab, true);
          schedulePreview();
        },
      }));
      break;
    case "form_url_encoded":
      renderKvGrid(container, body.url_encoded, false);
      break;
    case "multipart":
      renderMultipartGrid(container, tab);
      break;
    default:
      container.append(quietEmpty("No body"));
  }
}

// A button changed the text (Format): the mark and what shows it are drawn again.
function edited(tab) {
  noteEdit(tab);
  renderChromeBar();
  hooks.renderUrlSection();
  schedulePreview();
}

function wsDraftOf(tab) {
  if (tab.wsDraft !== undefined && tab.wsDraft !== null) return tab.wsDraft;
  // Untouched, the editor shows the default draft: that is what a send sends.
  return tab.request.body && tab.request.body.raw ? tab.request.body.raw : WS_DEFAULT_DRAFT;
}

function renderWsMessageEditor(container, tab) {
  const body = tab.request.body;
  const connected = !!(tab.streamSession && tab.streamSession.connected);
  const bar = gridEl("div", "body-bar");
  const fmt = gridEl("button", "ctrl-btn btn-small", "Format JSON");
  fmt.id = "btnWsFmt";
  fmt.type = "button";
  const send = gridEl("button", connected ? "btn-primary btn-ws-send" : "btn-primary btn-ws-send disabled", "Send Frame");
  send.id = "btnWsSendMsg";
  send.type = "button";
  bar.append(gridEl("span", "caption", "WebSocket Message Payload"), gridEl("span", "grow"), fmt, send);
  container.append(bar);
  container.append(createSmartCodeEditor({
    value: wsDraftOf(tab),
    mode: "json",
    placeholder: WS_PLACEHOLDER,
    onChange(text) {
      tab.wsDraft = text;
      body.raw = text;
      showEdit(tab, true);
      schedulePreview();
    },
  }));
  fmt.addEventListener("click", () => {
    const formatted = formatJsonText(wsDraftOf(tab));
    if (formatted === null) {
      showToast("Invalid JSON", true);
      return;
    }
    tab.wsDraft = formatted;
    body.raw = formatted;
    edited(tab);
    hooks.renderRequestPane();
  });
  send.addEventListener("click", async () => {
    const stream = tab.streamSession;
    if (!stream || !stream.connected) {
      showToast("Connect WebSocket first", true);
      return;
    }
    rpc.report(await rpc.call("/rpc/stream/send", { session_id: stream.id, message: wsDraftOf(tab) }), "Send failed");
  });
}

function emptyAuth(type) {
  switch (type) {
    case "bearer": return { type, token: "" };
    case "basic": return { type, username: "", password: "" };
    case "api_key": return { type, key: "X-API-Key", value: "", add_to: "header" };
    default: return { type: "none" };
  }
}

function authField(labelText, input) {
  const label = gridEl("label");
  label.append(labelText, input);
  return label;
}

/**
 * @param {HTMLElement} container
 * @param {PageTab} tab
 */
function renderAuthEditor(container, tab) {
  const req = tab.request;
  const auth = req.auth || (req.auth = { type: "none" });
  container.append(segmentedControl([["none", "None"], ["bearer", "Bearer"], ["basic", "Basic"], ["api_key", "API Key"]], auth.type || "none", (type) => {
    req.auth = emptyAuth(type);
    noteEdit(tab);
    hooks.renderRequestPane();
    renderChromeBar();
    hooks.renderUrlSection();
    schedulePreview();
  }));
  const bind = (input, field) => {
    input.value = auth[field] || "";
    input.addEventListener("input", () => {
      auth[field] = input.value;
      showEdit(tab);
      schedulePreview();
    });
    return input;
  };
  const textInput = (type, mono, placeholder) => {
    const i = gridEl("input", mono ? "mono-in" : "");
    i.type = type;
    i.spellcheck = false;
    i.autocomplete = "off";
    if (placeholder) i.placeholder = placeholder;
    return i;
  };
  if (!auth.type || auth.type === "none") {
    container.append(quietEmpty("No authentication"));
  } else {
    const form = gridEl("div", "auth-form");
    if (auth.type === "bearer") {
      form.append(authField("Token", bind(textInput("text", true, "Bearer token or {{variable}}"), "token")));
    } else if (auth.type === "basic") {
      form.append(authField("Username", bind(textInput("text", false), "username")));
      form.append(authField("Password", bind(textInput("password", false), "password")));
    } else if (auth.type === "api_key") {
      form.append(authField("Key", bind(textInput("text", true), "key")));
      form.append(authField("Value", bind(textInput("text", true), "value")));
      const sel = gridEl("select");
      for (const [v, l] of [["header", "Header"], ["query", "Query Params"]]) {
        const o = gridEl("option", "", l);
        o.value = v;
        sel.append(o);
      }
      sel.value = auth.add_to === "query" ? "query" : "header";
      sel.addEventListener("change", () => {
        auth.add_to = sel.value;
        showEdit(tab);
        schedulePreview();
      });
      form.append(authField("Add to", sel));
    }
    container.append(form);
  }
  container.append(renderRefreshCard(tab));
}

function renderRefreshCard(tab) {
  const req = tab.request;
  const card = gridEl("div", "auth-chain-card");
  const sel = gridEl("select");
  sel.id = "authRefreshReqSelect";
  const none = gridEl("option", "", "Disabled");
  none.value = "";
  sel.append(none);
  let matched = false;
  for (const col of state.collections) {
    for (const r of col.requests || []) {
      if (r.id === req.id) continue;
      let text = "[" + r.method + "] " + col.name + " / " + formatFullRequestPath(r);
      const vars = (r.extractors || []).filter((x) => x.enabled !== false && !isExtractorBlank(x))
        .map((x) => "{{" + String(x.variable || "").trim() + "}}");
      if (vars.length) text += "  → " + vars.join(", ");
      const o = gridEl("option", "", text);
      o.value = r.id;
      if (r.id === req.on_401_refresh_request_id) { o.selected = true; matched = true; }
      sel.append(o);
    }
  }
  if (!matched) none.selected = true;
  sel.addEventListener("change", () => {
    req.on_401_refresh_request_id = sel.value || null;
    noteEdit(tab);
    hooks.updateTabCounters();
    renderChromeBar();
    hooks.renderUrlSection();
  });
  card.append(authField("Auto-Refresh (401)", sel));
  const caption = gridEl("div", "auth-chain-caption");
  const code = (t) => gridEl("code", "", t);
  caption.append("Runs the selected saved request automatically if a referenced ", code("{{variable}}"),
    " is empty or if this API returns ", code("401 Unauthorized"), ", updates captured variables, and retries once.");
  card.append(caption);
  return card;
}

export { renderBodyEditor, renderAuthEditor };

// Page-wide constants, the single state object, request rows and the small shared helpers.

const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "SSE", "WS"];
const ICONS = {
  trash: '<svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 4.5h11M6.5 4.5V3h3v1.5M4 4.5l.7 8.5h6.6l.7-8.5"/></svg>',
  plus: '<svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"><path d="M8 3v10M3 8h10"/></svg>',
  chevronDown: '<svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M4 6l4 4 4-4"/></svg>',
  chevronRight: '<svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M6 4l4 4-4 4"/></svg>',
  folder: '<svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round"><path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3l1.5 1.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z"/></svg>',
  more: '<svg width="13" height="13" viewBox="0 0 16 16" fill="currentColor"><circle cx="3.5" cy="8" r="1.3"/><circle cx="8" cy="8" r="1.3"/><circle cx="12.5" cy="8" r="1.3"/></svg>',
  check: '<svg width="9" height="9" viewBox="0 0 12 12" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 6.2l2.3 2.3 4.7-4.8"/></svg>',
  x: '<svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"><path d="M4 4l8 8M12 4l-8 8"/></svg>',
};
const pageKit = {};

const state = {
  collections: [],
  collapsedCols: {},
  folderOpenState: {},
  environments: [],
  history: [],
  activeEnvId: null,
  sidebarVisible: true,
  sidebarMode: "collections",
  sidebarFilter: "",
  tabs: [],
  activeTabIdx: 0,
  editingEnvId: null,
  importTab: "curl",
  codegenLang: "fetch",
  codegenResolveVars: true,
  codegenTargetReq: null,
  appVersion: "__APP_VERSION__",
};
let workspaceReady = false;

(function () {
  "use strict";

  const FALLBACK_APP_VERSION = "__APP_VERSION__";
  const IS_MAC = /Mac/.test(navigator.userAgent);




  function uid() {
    if (window.crypto && typeof window.crypto.randomUUID === "function") return window.crypto.randomUUID();
    return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (c) => {
      const r = Math.floor(Math.random() * 16);
      return (c === "x" ? r : (r & 3) | 8).toString(16);
    });
  }

  function emptyKv() { return { enabled: true, key: "", value: "", description: "" }; }
  function emptyMultipart() { return { enabled: true, key: "", value: "", is_file: false }; }
  function emptyExtractor() { return { enabled: true, source: "body", path: "", variable: "", secret: false }; }

  function isBlankText(s) { return String(s == null ? "" : s).trim() === ""; }

  function isExtractorBlank(rule) {
    if (!rule) return true;
    return isBlankText(rule.variable) && (rule.source === "status" || isBlankText(rule.path));
  }

  function createBlankRequest() {
    return {
      id: uid(),
      name: "Untitled",
      method: "GET",
      url: "",
      params: [emptyKv()],
      headers: [{ enabled: true, key: "Accept", value: "*/*" }, emptyKv()],
      auth: { type: "none" },
      body: { body_type: "none", raw: "", url_encoded: [emptyKv()], multipart: [emptyMultipart()] },
      extractors: [emptyExtractor()],
      on_401_refresh_request_id: null,
    };
  }

  // A list needs a new trailing row when it is empty or its last row holds a key or a value.
  function padRows(list, makeEmpty) {
    const rows = Array.isArray(list) ? list : [];
    const last = rows[rows.length - 1];
    if (!last || (last.key || "") !== "" || (last.value || "") !== "") rows.push(makeEmpty());
    return rows;
  }

  function normalizeRows(req) {
    if (!req) return req;
    req.params = padRows(req.params, emptyKv);
    req.headers = padRows(req.headers, emptyKv);
    if (!req.body || typeof req.body !== "object") {
      req.body = { body_type: "none", raw: "", url_encoded: [emptyKv()], multipart: [emptyMultipart()] };
    }
    req.body.url_encoded = padRows(req.body.url_encoded, emptyKv);
    req.body.multipart = padRows(req.body.multipart, emptyMultipart);
    if (!Array.isArray(req.extractors)) req.extractors = [];
    if (!req.extractors.length || !isExtractorBlank(req.extractors[req.extractors.length - 1])) req.extractors.push(emptyExtractor());
    if (!Array.isArray(req.folder_path)) req.folder_path = [];
    if (!("on_401_refresh_request_id" in req)) req.on_401_refresh_request_id = null;
    return req;
  }

  function getEffectiveFolderAndName(req) {
    const name = (req && req.name) || "";
    const url = (req && req.url) || "";
    const folder = req && Array.isArray(req.folder_path) ? req.folder_path : [];
    if (folder.length) return { folder: folder.slice(), name: name || url || "Untitled" };
    if (name.includes(" / ")) {
      const pieces = name.split(" / ").map((p) => p.trim()).filter((p) => p !== "");
      if (pieces.length >= 2) return { folder: pieces.slice(0, -1), name: pieces[pieces.length - 1] };
    }
    const leaf = name !== "" && name !== "Untitled" ? name : url || "Untitled";
    return { folder: [], name: leaf };
  }

  function formatFullRequestPath(req) {
    const fn = getEffectiveFolderAndName(req);
    return fn.folder.concat([fn.name]).join(" / ");
  }

  function activeTab() { return state.tabs[state.activeTabIdx]; }

  function escapeHtml(value) {
    if (value === undefined || value === null) return "";
    return String(value)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  async function rpc(path, body) {
    const init = {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Quellon-Token": SESSION_TOKEN, "Content-Type": "application/json" },
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const res = await fetch(path, init);
    const text = await res.text();
    return JSON.parse(text);
  }

  let toastTimer = null;
  function showToast(message, isError = false) {
    const el = document.getElementById("toast");
    el.textContent = message == null ? "" : String(message);
    el.className = isError ? "toast show err" : "toast show";
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.className = "toast"; toastTimer = null; }, 2200);
  }

  // Calls a function another part of the page provides, when it is present.
  function callIfDefined(name, ...args) {
    const fn = window[name];
    return typeof fn === "function" ? fn(...args) : undefined;
  }

  Object.assign(pageKit, { FALLBACK_APP_VERSION, IS_MAC, isBlankText, callIfDefined });
  Object.assign(window, { uid, emptyKv, emptyMultipart, emptyExtractor, isExtractorBlank, createBlankRequest, normalizeRows, getEffectiveFolderAndName, formatFullRequestPath, activeTab, escapeHtml, rpc, showToast });
})();

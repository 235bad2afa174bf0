// Requests in their editing form: empty rows, the blank request, padding a request for the
// grids, and the folder path and leaf name the sidebar and the tabs show.
import { uid, isBlankText } from "../shell/shell.js";
/** @typedef {import("./state.js").ApiRequest} ApiRequest */
/** @typedef {import("./state.js").KvRow} KvRow */
/** @typedef {import("./state.js").Extractor} Extractor */

/** @returns {KvRow} */
function emptyKv() { return { enabled: true, key: "", value: "", description: "" }; }
/** @returns {KvRow} */
function emptyMultipart() { return { enabled: true, key: "", value: "", is_file: false }; }
/** @returns {Extractor} */
function emptyExtractor() { return { enabled: true, source: "body", path: "", variable: "", secret: false }; }

/**
 * @param {Extractor} rule
 */
function isExtractorBlank(rule) {
  if (!rule) return true;
  return isBlankText(rule.variable) && (rule.source === "status" || isBlankText(rule.path));
}

/** @returns {ApiRequest} */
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

/**
 * @param {ApiRequest} req
 */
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

/**
 * @param {ApiRequest} req
 */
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

/**
 * @param {ApiRequest} req
 */
function formatFullRequestPath(req) {
  const fn = getEffectiveFolderAndName(req);
  return fn.folder.concat([fn.name]).join(" / ");
}

export { emptyKv, emptyMultipart, emptyExtractor, isExtractorBlank, createBlankRequest, normalizeRows, getEffectiveFolderAndName, formatFullRequestPath };

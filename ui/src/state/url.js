// The two-way link between the URL text and the query rows.
import { isBlankText } from "../shell/shell.js";
import { emptyKv } from "./request.js";
/** @typedef {import("./state.js").KvRow} KvRow */
/** @typedef {import("./state.js").PageTab} PageTab */

/**
 * @param {string} text
 */
function safeDecode(text) {
  const s = text == null ? "" : String(text);
  if (s.includes("{{")) return s;
  try {
    return decodeURIComponent(s.replace(/\+/g, " "));
  } catch (e) {
    return s;
  }
}

function encodeQueryPart(text) {
  const s = text == null ? "" : String(text);
  if (s.includes("{{")) return s;
  try {
    return encodeURIComponent(s);
  } catch (e) {
    // A lone surrogate cannot be encoded as UTF-8; keep it as typed.
    return s;
  }
}

/**
 * @param {string} url
 * @param {KvRow[]} rows
 */
function buildDisplayUrlWithParams(url, rows) {
  const text = url == null ? "" : String(url);
  const q = text.indexOf("?");
  const base = q >= 0 ? text.slice(0, q) : text;
  const used = (rows || []).filter((r) => r && r.enabled !== false && (!isBlankText(r.key) || !isBlankText(r.value)));
  if (!used.length) return base;
  const pieces = used.map((r) => {
    const key = encodeQueryPart(r.key);
    return (r.value || "") === "" ? key : key + "=" + encodeQueryPart(r.value);
  });
  return base + "?" + pieces.join("&");
}

/**
 * @param {string} text
 * @param {KvRow[]} currentRows
 */
function splitUrlIntoBaseAndParams(text, currentRows) {
  const full = text == null ? "" : String(text);
  const kept = (currentRows || []).filter((r) => r && r.enabled === false && ((r.key || "") !== "" || (r.value || "") !== ""));
  const q = full.indexOf("?");
  if (q < 0) return { base: full, params: kept.concat([emptyKv()]) };
  const parsed = full.slice(q + 1).split("&").map((piece) => {
    if (piece === "") return emptyKv();
    const eq = piece.indexOf("=");
    const key = eq >= 0 ? piece.slice(0, eq) : piece;
    const value = eq >= 0 ? piece.slice(eq + 1) : "";
    return { enabled: true, key: safeDecode(key), value: safeDecode(value), description: "" };
  });
  return { base: full.slice(0, q), params: [...parsed, ...kept, emptyKv()] };
}

/**
 * @param {PageTab} tab
 */
function cloneRequestForBackend(tab) {
  // The body's text is shared, not copied through JSON: it may be megabytes, and a string
  // cannot change.
  const body = tab.request && tab.request.body;
  const raw = body && typeof body.raw === "string" ? body.raw : null;
  const req = JSON.parse(JSON.stringify(raw === null ? tab.request : Object.assign({}, tab.request, { body: Object.assign({}, body, { raw: "" }) })));
  if (raw !== null) req.body.raw = raw;
  const url = req.url == null ? "" : String(req.url);
  const q = url.indexOf("?");
  if (q >= 0) req.url = url.slice(0, q);
  return req;
}

export { safeDecode, buildDisplayUrlWithParams, splitUrlIntoBaseAndParams, cloneRequestForBackend };

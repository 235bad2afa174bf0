// The RPC client: the one place that calls the back end, and the one place that shows a
// failed call to the user.
//
// call(path, body) never rejects. It resolves to one result shape:
//   { ok: true,  data: answer, error: "",   kind: "ok" }
//   { ok: false, data: answer or null, error: text, kind }   with kind one of
//     "network"  no connection, or the answer was not JSON (data is null)
//     "http"     the back end answered 4xx/5xx (a 404 means the route is not there yet)
//     "refused"  the answer says ok: false or carries an error
//     "save"     the change could not be written to disk (save_error) and was not kept;
//                data holds the answer's lists as usual (what the disk holds)
// With no body the call is a GET; with one (even {}) a POST of its JSON text (a body given
// as a string is that text already). With { keepalive: true } the request outlives the page
// (a save sent as the page goes away); the browser carries such requests only up to 64 KiB
// in all, so a larger one is sent as usual, and one the browser refuses is sent again
// without it.
import { SESSION_TOKEN } from "./session.js";
import { showToast } from "./shell.js";

/**
 * What every call resolves to.
 * @typedef {object} RpcResult
 * @property {boolean} ok  the back end did it
 * @property {*} data  the answer (null when none was read)
 * @property {string} error  the failure text ("" when ok)
 * @property {"ok" | "network" | "http" | "refused" | "save"} kind
 */

function failure(kind, error, data) {
  return { ok: false, data: data === undefined ? null : data, error: error || "failed", kind };
}

const KEEPALIVE_BYTES = 60 * 1024;

/**
 * Whether a body of this JSON text can go out with keepalive.
 * @param {string} text
 * @returns {boolean}
 */
function fitsKeepalive(text) {
  // (UTF-8 takes 1 to 3 bytes for each UTF-16 unit)
  if (text.length * 3 <= KEEPALIVE_BYTES) return true;
  return text.length <= KEEPALIVE_BYTES && new TextEncoder().encode(text).length <= KEEPALIVE_BYTES;
}

/**
 * @param {string} path
 * @param {Object<string, *> | string} [body]
 * @param {{ keepalive?: boolean }} [options]
 */
async function call(path, body, options) {
  /** @type {RequestInit} */
  const init = {
    method: body === undefined ? "GET" : "POST",
    headers: { "X-Quellon-Token": SESSION_TOKEN, "Content-Type": "application/json" },
  };
  if (body !== undefined) init.body = typeof body === "string" ? body : JSON.stringify(body);
  const keepalive = !!(options && options.keepalive) && fitsKeepalive(String(init.body || ""));
  let res;
  let answer;
  try {
    res = keepalive ? await fetch(path, Object.assign({ keepalive }, init)).catch(() => fetch(path, init)) : await fetch(path, init);
    answer = JSON.parse(await res.text());
  } catch (err) {
    return failure("network", err && err.message ? err.message : String(err));
  }
  const obj = answer !== null && typeof answer === "object" ? answer : {};
  if (res.status === 404) return failure("http", "not available yet", answer);
  if (!res.ok) return failure("http", obj.error ? String(obj.error) : "HTTP " + res.status, answer);
  if (obj.ok === false || obj.error) return failure("refused", obj.error ? String(obj.error) : "", answer);
  if (obj.save_error) return failure("save", String(obj.save_error), answer);
  return { ok: true, data: answer, error: "", kind: "ok" };
}

/**
 * Shows a failed result as an error toast: "<context>: <reason>", or the reason alone; a
 * call that never reached the back end reads "Request to the app failed: <reason>".
 * Gives true when the result was a failure.
 * @param {RpcResult} result
 * @param {string} [context]
 */
function report(result, context) {
  if (!result || result.ok) return false;
  const prefix = context || (result.kind === "network" ? "Request to the app failed" : "");
  showToast(prefix ? prefix + ": " + result.error : result.error, true);
  return true;
}

export { call, report, fitsKeepalive };

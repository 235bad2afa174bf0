// A large response body comes apart from the send's answer and is read as it arrives: a
// JSON body is built piece by piece between short pauses (the page keeps answering input),
// the first elements are shown at once, and the whole body replaces them when it is in.
//
// Two roads for the body. In the program's own window (WebKitGTK; its start address carries
// view=window) a fetched body reaches the page in pieces of a few kilobytes, each one handled
// on the page's thread, and while the page is busy they pile up into stalls of a few hundred
// milliseconds: there the body comes over a WebSocket, read in a worker, in messages of up to
// a megabyte. In other browsers (on the headless address) the fetched stream is the faster
// road, and their WebSocket the slower one.
import { SESSION_TOKEN } from "../shell/session.js";
import { createJsonAssembler } from "../tools/json-stream.js";
import { setHiddenProp, adoptParsedJson } from "./cache.js";
import { hooks } from "../shell/hooks.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */
/** @typedef {import("../state/state.js").ResponseData} ResponseData */

// Work between two pauses, and the least time between two progress redraws.
const SLICE_MS = 8;
const PROGRESS_MS = 200;
// A piece is decoded up to this many bytes at a time. Every decoded text is a string the
// browser made, whose release costs the page's thread a little at a later garbage
// collection, and all of them are released together: in Chromium, 50 MB decoded 128 KB at a
// time held the page 200-550 ms there. A megabyte at a time makes a few dozen strings.
const DECODE_BYTES = 1048576;

// A pause that lets the page handle input and paint.
function pause() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// The socket is read in a worker, which hands each message over whole and without a copy,
// however busy the page is.
const SOCKET_WORKER = `onmessage = (e) => {
  const ws = new WebSocket(e.data);
  ws.binaryType = "arraybuffer";
  ws.onmessage = (m) => postMessage({ bytes: m.data }, [m.data]);
  ws.onclose = (c) => postMessage({ code: c.code, reason: c.reason });
};`;
let socketWorkerUrl = null;

function inOwnWindow() {
  return new URLSearchParams(location.search).get("view") === "window";
}

// The body kept under `ref`, fetched, as a reader of its stream.
async function openBodyFetch(ref) {
  const res = await fetch("/rpc/response-body", {
    method: "POST",
    headers: { "X-Quellon-Token": SESSION_TOKEN, "Content-Type": "application/json" },
    body: JSON.stringify({ ref }),
  });
  if (!res.ok || !res.body) {
    const why = await res.json().then((answer) => answer && answer.error, () => "");
    throw new Error(why || "HTTP " + res.status);
  }
  const reader = res.body.getReader();
  return {
    read: () => reader.read(),
    cancel() {
      reader.cancel().catch(() => {});
    },
  };
}

// The body kept under `ref`, over a WebSocket, as a reader: read() gives the next message's
// bytes, or done after a normal close; any other close is an error with the back end's text.
function openBodySocket(ref) {
  if (!socketWorkerUrl) socketWorkerUrl = URL.createObjectURL(new Blob([SOCKET_WORKER], { type: "text/javascript" }));
  const worker = new Worker(socketWorkerUrl);
  const queue = [];
  let head = 0;
  let closed = null;
  let wake = null;
  // Resumes a read() waiting for the next message or the close.
  const poke = () => {
    const w = wake;
    wake = null;
    if (w) w();
  };
  const end = (why) => {
    if (closed === null) closed = why;
    worker.terminate();
    poke();
  };
  worker.onmessage = (e) => {
    if (e.data.bytes) {
      queue.push(new Uint8Array(e.data.bytes));
      poke();
    } else {
      end(e.data.code === 1000 ? "" : e.data.reason || "the connection closed (" + e.data.code + ")");
    }
  };
  worker.onerror = () => end("the reader stopped");
  worker.postMessage("ws://" + location.host + "/rpc/response-body?ref=" + encodeURIComponent(ref) +
    "&t=" + encodeURIComponent(SESSION_TOKEN));
  return {
    async read() {
      while (head === queue.length && closed === null) await new Promise((resolve) => { wake = resolve; });
      if (head < queue.length) {
        const value = queue[head];
        queue[head++] = null;
        return { done: false, value };
      }
      if (closed) throw new Error(closed);
      return { done: true, value: undefined };
    },
    cancel() {
      end("cancelled");
    },
  };
}

function megabytes(bytes) { return (bytes / 1048576).toFixed(1) + " MB"; }

/**
 * "Loading body… 12.3 MB of 50.0 MB" while a body comes in.
 * @param {Object<string, *>} load
 */
function progressText(load) {
  return "Loading body… " + megabytes(load.received) + (load.total ? " of " + megabytes(load.total) : "");
}

function showProgress(load) {
  const note = document.getElementById("respBodyLoading");
  if (note) note.textContent = progressText(load);
}

/**
 * Reads the body kept under `ref` into `resp` (tab.response, whose body_raw is empty until
 * then). While it loads, resp._bodyLoad holds the progress and, once the first elements are
 * parsed, a `preview` response the views can show. When the body is in, tab.response becomes
 * a copy of resp with the body (so every view starts afresh) and the pane is drawn again.
 * @param {PageTab} tab
 * @param {ResponseData} resp
 * @param {string} ref
 */
async function loadResponseBody(tab, resp, ref) {
  const load = { received: 0, total: Number(resp.size_bytes) || 0, preview: null };
  setHiddenProp(resp, "_bodyLoad", load);
  // The first elements, drawn as soon as they are parsed.
  const showPreview = (assembler) => {
    const text = assembler.previewText();
    if (text === null) return false;
    const preview = Object.assign({}, resp, { body_raw: text });
    adoptParsedJson(preview, JSON.parse(text));
    setHiddenProp(preview, "_partial", true);
    load.preview = preview;
    hooks.renderResponsePane();
    return true;
  };
  const current = () => tab.response === resp;
  let error = "";
  let full = null;
  try {
    const reader = inOwnWindow() ? openBodySocket(ref) : await openBodyFetch(ref);
    // True (and the read cancelled) once the tab shows another response.
    const dropped = () => {
      if (current()) return false;
      reader.cancel();
      return true;
    };
    // The text as the back end holds it: a leading byte-order mark stays.
    const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
    const assembler = resp.is_json ? createJsonAssembler() : null;
    const parts = [];
    const take = (text) => { if (assembler) assembler.push(text); else parts.push(text); };
    let sliceEnd = performance.now() + SLICE_MS;
    let shown = performance.now();
    // Lets the page run once the slice is over; true when the tab moved on meanwhile.
    const breathe = async () => {
      if (performance.now() < sliceEnd) return false;
      await pause();
      sliceEnd = performance.now() + SLICE_MS;
      return dropped();
    };
    for (;;) {
      // A piece already waiting in the stream comes at once, without letting the page run
      // (a promise, not a task): the slice goes on across reads, and a pause is the only
      // place where the page gets its turn.
      const { done, value } = await reader.read();
      if (dropped()) return;
      if (done) break;
      load.received += value.length;
      // A piece can be several megabytes: it is decoded a part at a time and scanned in
      // slices.
      for (let at = 0; at < value.length; at += DECODE_BYTES) {
        take(decoder.decode(value.subarray(at, at + DECODE_BYTES), { stream: true }));
        while (assembler && assembler.busy()) {
          assembler.step(sliceEnd);
          if (!load.preview && assembler.previewReady()) {
            showPreview(assembler);
            shown = performance.now();
          }
          if (await breathe()) return;
        }
        if (await breathe()) return;
      }
      if (performance.now() - shown >= PROGRESS_MS) {
        showProgress(load);
        shown = performance.now();
      }
    }
    take(decoder.decode());
    while (assembler && assembler.busy()) assembler.step(Infinity);
    const result = assembler ? assembler.finish() : { text: parts.join(""), ok: false };
    full = Object.assign({}, resp, { body_raw: result.text });
    if (result.ok) adoptParsedJson(full, result.value, !result.inexactNumbers);
  } catch (e) {
    error = e && e.message ? e.message : String(e);
  }
  if (!current()) return;
  if (full) {
    tab.response = full;
  } else {
    setHiddenProp(resp, "_bodyLoad", null);
    tab.response = null;
    tab.lastError = "Could not read the response body: " + error;
  }
  hooks.renderResponsePane();
}

/**
 * Lets the body kept under `ref` go at once, unread (its tab closed before the read began):
 * asked for, it leaves the back end's keeping, and the read is cancelled.
 * @param {string} ref
 */
function dropResponseBody(ref) {
  openBodyFetch(ref).then((reader) => reader.cancel(), () => {});
}

export { loadResponseBody, dropResponseBody, progressText };

// Line models of the code viewer over one text, without a string per line: typed arrays of
// offsets, so a body of millions of lines costs a few bytes per line and one pass to index.
import { setHiddenProp, getPrettyText } from "../cache.js";
/** @typedef {import("../../state/state.js").ResponseData} ResponseData */

const CHUNK_W = 420;

function isBlankCode(c) { return c === 32 || c === 9 || c === 13; }

// Offsets where each line starts, plus one past the end: line i is [starts[i], starts[i+1] - 1).
function lineStarts(text) {
  let n = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) n++;
  const starts = new Uint32Array(n + 1);
  let i = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) starts[i++] = at + 1;
  starts[n] = text.length + 1;
  return starts;
}

/**
 * Pretty JSON lines and their bracket blocks: closeOf[i] is the closing line of the block
 * that line i opens, or -1. Counts the lines, then walks them once with a stack of open lines: a line whose
 * first non-blank character closes the bracket on top of the stack pops it, then a line
 * whose last non-blank character is "{" or "[" is pushed. A closer that does not match the
 * top is ignored.
 * @param {string} text
 */
function buildPrettyModel(text) {
  let lineCount = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lineCount++;
  const starts = new Uint32Array(lineCount + 1);
  const closeOf = new Int32Array(lineCount).fill(-1);
  const stack = [];
  const braces = [];
  let start = 0;
  for (let i = 0; i < lineCount; i++) {
    const nl = i + 1 < lineCount ? text.indexOf("\n", start) : text.length;
    starts[i] = start;
    let a = start;
    let z = nl - 1;
    start = nl + 1;
    while (a <= z && isBlankCode(text.charCodeAt(a))) a++;
    if (a > z) continue;
    while (isBlankCode(text.charCodeAt(z))) z--;
    const first = text.charCodeAt(a);
    if ((first === 125 || first === 93) && stack.length && (first === 125) === braces[braces.length - 1]) {
      closeOf[stack.pop()] = i;
      braces.pop();
    }
    const last = text.charCodeAt(z);
    if (last === 123 || last === 91) {
      stack.push(i);
      braces.push(last === 123);
    }
  }
  starts[lineCount] = text.length + 1;
  return {
    text, starts, lineCount, closeOf, lower: null,
    line(i) { return text.slice(starts[i], starts[i + 1] - 1); },
    // The block line i opens: {closeIdx, openCh, closeCh, comma, countLines}, or null.
    block(i) {
      const closeIdx = closeOf[i];
      if (closeIdx < 0) return null;
      const close = this.line(closeIdx).replace(/[ \t\r]+$/, "");
      const closeCh = close.trimStart()[0];
      return {
        closeIdx, openCh: closeCh === "}" ? "{" : "[", closeCh, comma: close.endsWith(","), countLines: closeIdx - i - 1,
      };
    },
  };
}

/**
 * @param {ResponseData} resp
 */
function getPrettyCodeModel(resp) {
  if (!resp._prettyModel) setHiddenProp(resp, "_prettyModel", buildPrettyModel(getPrettyText(resp)));
  return resp._prettyModel;
}

/**
 * Plain lines cut into pieces of at most 420 characters: piece i is [starts[i], ends[i]) and
 * lineNos[i] is its line number from 1, or 0 for a continuation piece.
 * @param {string} text
 */
function buildChunkModel(text) {
  const lines = lineStarts(text);
  const lineCount = lines.length - 1;
  let n = 0;
  for (let l = 0; l < lineCount; l++) n += Math.max(1, Math.ceil((lines[l + 1] - 1 - lines[l]) / CHUNK_W));
  const starts = new Uint32Array(n);
  const ends = new Uint32Array(n);
  const lineNos = new Uint32Array(n);
  let k = 0;
  for (let l = 0; l < lineCount; l++) {
    const a = lines[l];
    const z = lines[l + 1] - 1;
    let at = a;
    do {
      starts[k] = at;
      ends[k] = Math.min(z, at + CHUNK_W);
      lineNos[k] = at === a ? l + 1 : 0;
      k++;
      at += CHUNK_W;
    } while (at < z);
  }
  return {
    text, starts, ends, lineNos, count: n, lower: null,
    chunk(i) { return text.slice(starts[i], ends[i]); },
  };
}

/**
 * @param {ResponseData} resp
 * @param {string} kind
 */
function getPlainChunkedLines(resp, kind) {
  const field = kind === "raw" ? "_rawChunkedLines" : "_plainChunkedLines";
  if (!resp[field]) {
    const text = kind === "raw" ? String(resp.body_raw == null ? "" : resp.body_raw) : getPrettyText(resp);
    setHiddenProp(resp, field, buildChunkModel(text));
  }
  return resp[field];
}

/**
 * Indexes of the pieces [startAt(i), endAt(i)) of `model.text` whose lower-cased text holds
 * `needle` (already lower-cased), in order. Lower-cases the whole text once and searches it
 * when that gives each piece's own lower-case form (same length, and no capital sigma, whose
 * lower form depends on the next letter); otherwise tests piece by piece.
 * @param {Object<string, *>} model
 * @param {number} count
 * @param {(i: number) => number} startAt
 * @param {(i: number) => number} endAt
 * @param {string} needle
 */
function findPieces(model, count, startAt, endAt, needle) {
  const out = [];
  const text = model.text;
  if (needle.includes("\n")) return out;
  if (model.lower === null) {
    const lower = text.toLowerCase();
    model.lower = lower.length === text.length && !text.includes("\u03A3") ? lower : false;
  }
  const lower = model.lower;
  if (lower === false) {
    for (let i = 0; i < count; i++) {
      if (text.slice(startAt(i), endAt(i)).toLowerCase().includes(needle)) out.push(i);
    }
    return out;
  }
  let i = 0;
  let from = count > 0 ? startAt(0) : 0;
  while (i < count) {
    const at = lower.indexOf(needle, from);
    if (at < 0) break;
    while (i < count && endAt(i) <= at) i++;
    if (i >= count) break;
    if (startAt(i) <= at && at + needle.length <= endAt(i)) {
      out.push(i);
      i++;
      if (i < count) from = startAt(i);
    } else if (startAt(i) > at) {
      from = startAt(i);
    } else {
      from = at + 1; // the match runs past this piece's end: look further inside it
    }
  }
  return out;
}

export { buildPrettyModel, buildChunkModel, findPieces, getPrettyCodeModel, getPlainChunkedLines };

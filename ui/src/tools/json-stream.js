// Reading a JSON text that arrives in pieces: the value is built while the text comes in, in
// steps the caller times, so a body of tens of megabytes never holds the page in one parse.
//
// The text is cut at the elements of its outer containers (the root array or object, and the
// arrays and objects that are direct members of a root object, as in {"data": [...]}); runs
// of whole elements are parsed together by JSON.parse and added to containers the assembler
// made. Values deeper down are parsed whole, so the result equals JSON.parse of the whole
// text (member order and repeated names included). A text that is not JSON, or anything the
// cutting cannot follow, falls back to JSON.parse of the whole text at the end.
import { CHAR, mayHoldInexactNumbers } from "./json-text.js";

const C_QUOTE = CHAR.QUOTE;
const C_BACKSLASH = CHAR.BACKSLASH;
const C_COMMA = CHAR.COMMA;
const C_LBRACK = CHAR.LBRACK;
const C_RBRACK = CHAR.RBRACK;
const C_LBRACE = CHAR.LBRACE;
const C_RBRACE = CHAR.RBRACE;
// Elements are parsed in runs of about this many characters; the first run is short, so
// the first elements are ready early.
const RUN_CHARS = 262144;
const FIRST_RUN_CHARS = 32768;
// How much scanning goes between two looks at the clock.
const SCAN_STRIDE = 65536;
// A preview is made from at most this much of the text's start.
const PREVIEW_MAX_CHARS = 262144;
const BLOCK_CHARS = 1 << 20;

function setMember(obj, key, value) {
  // A member named __proto__ is an own property, as JSON.parse makes it.
  Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
}

function createJsonAssembler() {
  // Every piece, for the whole text at the end: pieces are joined into blocks of about
  // BLOCK_CHARS as they come, and the blocks are only concatenated at the end (a string the
  // engine flattens when it is first read, not here).
  const blocks = [];
  let pending = [];
  let pendingChars = 0;
  let received = 0;
  // The pieces still needed (from the oldest open run on), each with its start position.
  const queue = [];
  let queueHead = 0;
  let scanAt = 0; // absolute position of the next character to scan
  let depth = 0;
  let inString = false;
  let escaped = false;
  let failed = false;
  let done = false; // the root value has closed
  let root;
  let rootSet = false;
  let stray = false; // something beside the root value
  // Open containers the assembler builds: { value, isArray, depth, from, lastComma }.
  const frames = [];
  let flushed = false;
  let inexact = false; // a number that may print differently was seen
  // A prefix of the text that is whole JSON once the recorded closers are added.
  let cleanEnd = 0;
  let cleanClosers = "";

  // The text in [from, to), from the kept pieces.
  function slice(from, to) {
    let out = "";
    for (let k = queueHead; k < queue.length; k++) {
      const p = queue[k];
      const end = p.start + p.text.length;
      if (end <= from) continue;
      if (p.start >= to) break;
      out += p.text.slice(Math.max(0, from - p.start), Math.min(p.text.length, to - p.start));
    }
    return out;
  }

  function closers() {
    let s = "";
    for (let i = frames.length - 1; i >= 0; i--) s += frames[i].isArray ? "]" : "}";
    return s;
  }

  function markClean(at) {
    if (at > PREVIEW_MAX_CHARS) return;
    cleanEnd = at;
    cleanClosers = closers();
  }

  // Parses the elements of `frame` written in [from, to) and adds them.
  function flush(frame, from, to) {
    let text = slice(from, to).trim();
    if (text.charCodeAt(0) === C_COMMA) text = text.slice(1).trim();
    if (text === "") return;
    if (!inexact) inexact = mayHoldInexactNumbers(text);
    if (frame.isArray) {
      const items = JSON.parse("[" + text + "]");
      const target = frame.value;
      for (let i = 0; i < items.length; i++) target.push(items[i]);
    } else {
      const members = JSON.parse("{" + text + "}");
      for (const key of Object.keys(members)) setMember(frame.value, key, members[key]);
    }
    flushed = true;
  }

  // Lets go of the pieces no open run needs any more.
  function dropParsed() {
    const keep = frames.length ? Math.min(frames[frames.length - 1].from, scanAt) : scanAt;
    while (queueHead < queue.length && queue[queueHead].start + queue[queueHead].text.length <= keep) {
      queue[queueHead] = null;
      queueHead++;
    }
    if (queueHead > 1024) {
      queue.splice(0, queueHead);
      queueHead = 0;
    }
  }

  function open(isArray, at, depth) {
    const value = isArray ? [] : {};
    if (depth === 0) {
      if (rootSet) throw new Error("a second value");
      root = value;
      rootSet = true;
    } else {
      // A container member of the root object: the members before it are parsed now, then
      // its name, and the container is added in its place.
      const parent = frames[0];
      const before = parent.lastComma > parent.from ? parent.lastComma : parent.from;
      flush(parent, parent.from, before);
      let name = slice(before, at).trim();
      if (name.charCodeAt(0) === C_COMMA) name = name.slice(1).trim();
      if (!name.endsWith(":")) throw new Error("no member name");
      setMember(parent.value, JSON.parse(name.slice(0, -1).trim()), value);
    }
    frames.push({ value, isArray, depth: depth + 1, from: at + 1, lastComma: -1 });
    markClean(at + 1);
  }

  function close(at) {
    const frame = frames.pop();
    flush(frame, frame.from, at);
    if (frames.length) {
      const parent = frames[frames.length - 1];
      parent.from = at + 1;
      parent.lastComma = -1;
    } else {
      done = true;
    }
    markClean(at + 1);
  }

  // Scans what has come in, until `deadline` (a performance.now() time).
  function step(deadline) {
    if (failed) { scanAt = received; return; }
    try {
      let k = queueHead;
      while (scanAt < received) {
        while (queue[k].start + queue[k].text.length <= scanAt) k++;
        const piece = queue[k];
        const text = piece.text;
        const base = piece.start;
        let i = scanAt - base;
        const last = Math.min(text.length, i + SCAN_STRIDE);
        // The scan state in locals while the loop runs (much faster than closure variables).
        let inStr = inString;
        let esc = escaped;
        let dep = depth;
        try {
          for (; i < last; i++) {
            const c = text.charCodeAt(i);
            if (inStr) {
              if (esc) esc = false;
              else if (c === C_BACKSLASH) esc = true;
              else if (c === C_QUOTE) inStr = false;
              continue;
            }
            if (dep === 0 && c !== C_LBRACK && c !== C_LBRACE && c !== 32 && c !== 10 && c !== 13 && c !== 9) stray = true;
            if (c === C_QUOTE) {
              inStr = true;
            } else if (c === C_LBRACK || c === C_LBRACE) {
              if (dep === 0 || (dep === 1 && frames.length === 1 && !frames[0].isArray)) open(c === C_LBRACK, base + i, dep);
              dep++;
            } else if (c === C_RBRACK || c === C_RBRACE) {
              if (frames.length && frames[frames.length - 1].depth === dep) close(base + i);
              dep--;
            } else if (c === C_COMMA) {
              const frame = frames[frames.length - 1];
              if (frame && frame.depth === dep) {
                const at = base + i;
                frame.lastComma = at;
                if (at - frame.from >= (flushed ? RUN_CHARS : FIRST_RUN_CHARS)) {
                  flush(frame, frame.from, at);
                  frame.from = at + 1;
                  markClean(at);
                }
              }
            }
          }
        } finally {
          inString = inStr;
          escaped = esc;
          depth = dep;
        }
        scanAt = base + i;
        if (performance.now() >= deadline) break;
      }
      dropParsed();
    } catch (e) {
      failed = true;
      scanAt = received;
    }
  }

  return {
    push(text) {
      if (text === "") return;
      pending.push(text);
      pendingChars += text.length;
      if (pendingChars >= BLOCK_CHARS) {
        blocks.push(pending.join(""));
        pending = [];
        pendingChars = 0;
      }
      queue.push({ text, start: received });
      received += text.length;
    },
    // True while pushed text waits to be scanned.
    busy() { return scanAt < received; },
    step,
    // Whether previewText has something to give.
    previewReady() { return !failed && flushed && cleanEnd > 0; },
    // The start of the text made whole (for a first look while the rest comes), or null.
    previewText() {
      if (!this.previewReady()) return null;
      let text = "";
      for (const part of blocks.concat(pending)) {
        if (text.length >= cleanEnd) break;
        text += part;
      }
      return text.slice(0, cleanEnd) + cleanClosers;
    },
    // The whole text, and the value when it could be built on the way: { text, ok, value,
    // inexactNumbers }; inexactNumbers is false when every number prints as it was written.
    finish() {
      let text = blocks.length ? blocks[0] : "";
      for (let k = 1; k < blocks.length; k++) text += blocks[k];
      text += pending.join("");
      if (!failed && done && !stray && frames.length === 0) {
        return { text, ok: true, value: root, inexactNumbers: inexact };
      }
      return { text, ok: false, value: undefined, inexactNumbers: true };
    },
  };
}

export { createJsonAssembler };

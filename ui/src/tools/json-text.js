// JSON text tools that never re-encode what the user or a server wrote: the exact-number type,
// the one re-indenter (12345678901234567890 and 1.50 stay as written), a lossless reader, and
// reading single nodes of a response body from its own text, so everything the page copies,
// binds or exports keeps the server's number texts.
/** @typedef {import("../state/state.js").ResponseData} ResponseData */


/**
 * A value read from JSON text: null, a boolean, number, string, array or plain object, with an
 * ExactJsonNumber where a number would not keep its digits as a double.
 * @typedef {*} JsonValue
 */

const C_QUOTE = 34;
const C_BACKSLASH = 92;
const C_LBRACE = 123;
const C_RBRACE = 125;
const C_LBRACK = 91;
const C_RBRACK = 93;
const C_COMMA = 44;
const C_COLON = 58;
const MAX_DEPTH = 2000;
const STOPPED = -2;
const PRETTY_MAX_CHARS = 1 << 28;
const OVER_BUDGET = { overBudget: true };
const hasOwn = Object.prototype.hasOwnProperty;

// A number kept as the text the server or the user wrote (12345678901234567890, 1.50, 1e400):
// the one exact-number type of the page. JSON.stringify writes it as a double; the writers
// here (exactJsonText, compactJsonLossless) write its text.
class ExactJsonNumber {
  constructor(text) { this.text = text; }
  toString() { return this.text; }
  valueOf() { return Number(this.text); }
  toJSON() { return Number(this.text); }
}

// The text to show for each number of a parsed body whose script value prints differently
// from what the server sent (12345678901234567890, 9007199254740993, 1.50, 1e400, -0.0):
// kept per container and member, so every view shows the server's text while sorting and
// comparing keep working on the value. Numbers not listed print as String(value).
class NumberTexts {
  constructor() {
    this.byContainer = new WeakMap();
    this.rootText = null;
  }

  add(container, key, text) {
    let map = this.byContainer.get(container);
    if (!map) {
      map = new Map();
      this.byContainer.set(container, map);
    }
    map.set(key, text);
  }

  // The text of the number `v` found as member `key` of `container` (null for the body itself).
  of(v, container, key) {
    const text = container === null ? this.rootText : this.lookup(container, key);
    // A text of a repeated key that lost to a later one does not match its value.
    return text !== null && text !== undefined && Object.is(Number(text), v) ? text : String(v);
  }

  lookup(container, key) {
    if (container === null || typeof container !== "object") return undefined;
    const map = this.byContainer.get(container);
    return map ? map.get(key) : undefined;
  }
}

// True when the text may hold a number (where JSON puts one: at the start, after ":", "," or
// "[") whose text String(Number(text)) would not give back: 16 or more digits, a fraction
// ending in 0, an exponent, -0, or a decimal below 1e-5. Digits inside strings may match too;
// that only costs the exact scan.
const NOT_PLAIN_INTEGER = /[.eE]|^-0/;
const C_MINUS = 45;
const C_DOT = 46;
const C_ZERO = 48;
const C_NINE = 57;

// Whether the number written in src[s, e) may print differently once read as a double: 16
// or more digits, a fraction ending in 0, an exponent, 0.00000…, or -0.
function inexactNumberText(src, s, e) {
  let i = src.charCodeAt(s) === C_MINUS ? s + 1 : s;
  if (e - i === 1 && src.charCodeAt(i) === C_ZERO) return i > s; // -0
  let digits = 0;
  let dot = -1;
  for (let k = i; k < e; k++) {
    const c = src.charCodeAt(k);
    if (c >= C_ZERO && c <= C_NINE) digits++;
    else if (c === C_DOT) dot = k;
    else return true; // an exponent
  }
  if (digits >= 16) return true;
  if (dot < 0) return false;
  if (src.charCodeAt(e - 1) === C_ZERO) return true;
  return e - i >= 7 && src.startsWith("0.00000", i);
}

// Where the next number that may print differently starts, at or after `from` (which is
// not inside a string or a number); strings are stepped over.
function nextInexactNumber(src, from) {
  const n = src.length;
  let i = from;
  while (i < n) {
    const c = src.charCodeAt(i);
    if (c === C_QUOTE) {
      i = stringEnd(src, i);
      if (i < 0) return Infinity;
    } else if (c === C_MINUS || (c >= C_ZERO && c <= C_NINE)) {
      const s = i;
      i++;
      for (; i < n; i++) {
        const d = src.charCodeAt(i);
        if (!((d >= C_ZERO && d <= C_NINE) || d === C_DOT || d === 101 || d === 69 || d === 43 || d === C_MINUS)) break;
      }
      if (inexactNumberText(src, s, i)) return s;
    } else {
      i++;
    }
  }
  return Infinity;
}

/**
 * @param {string} src
 */
function mayHoldInexactNumbers(src) {
  return nextInexactNumber(src, 0) !== Infinity;
}

function isWs(c) { return c === 32 || c === 10 || c === 13 || c === 9; }

function skipWs(src, i) {
  while (i < src.length && isWs(src.charCodeAt(i))) i++;
  return i;
}

// End (exclusive) of the string literal opening at i.
function stringEnd(src, i) {
  let j = i + 1;
  for (;;) {
    const q = src.indexOf('"', j);
    if (q < 0) return -1;
    let k = q - 1;
    let slashes = 0;
    while (src.charCodeAt(k) === C_BACKSLASH) { slashes++; k--; }
    if (slashes % 2 === 0) return q + 1;
    j = q + 1;
  }
}

// End (exclusive) of the value starting at i (no leading blanks), or -1.
function valueEnd(src, i) {
  const c = src.charCodeAt(i);
  if (c === C_QUOTE) return stringEnd(src, i);
  if (c === C_LBRACE || c === C_LBRACK) {
    let depth = 0;
    let j = i;
    const n = src.length;
    while (j < n) {
      const d = src.charCodeAt(j);
      if (d === C_QUOTE) {
        j = stringEnd(src, j);
        if (j < 0) return -1;
        continue;
      }
      if (d === C_LBRACE || d === C_LBRACK) depth++;
      else if (d === C_RBRACE || d === C_RBRACK) {
        depth--;
        if (depth === 0) return j + 1;
      }
      j++;
    }
    return -1;
  }
  let j = i;
  while (j < src.length) {
    const d = src.charCodeAt(j);
    if (isWs(d) || d === C_COMMA || d === C_RBRACE || d === C_RBRACK || d === C_COLON) break;
    j++;
  }
  return j > i ? j : -1;
}

function keyAt(src, start, end) {
  const slice = src.slice(start + 1, end - 1);
  return slice.indexOf("\\") < 0 ? slice : JSON.parse(src.slice(start, end));
}

// Calls visit(key or index, start, end) for each member or item of the container at i.
// Gives the container's end (exclusive), STOPPED when visit answered false, or -1 when the
// text is not well formed.
function eachChild(src, i, visit) {
  const open = src.charCodeAt(i);
  const isObj = open === C_LBRACE;
  const close = isObj ? C_RBRACE : C_RBRACK;
  let j = skipWs(src, i + 1);
  if (src.charCodeAt(j) === close) return j + 1;
  let index = 0;
  for (;;) {
    let key = index;
    if (isObj) {
      const ke = stringEnd(src, j);
      if (ke < 0) return -1;
      key = keyAt(src, j, ke);
      j = skipWs(src, ke);
      if (src.charCodeAt(j) !== C_COLON) return -1;
      j = skipWs(src, j + 1);
    }
    const end = visit.wantsEnd === false ? -1 : valueEnd(src, j);
    const r = visit(key, j, end);
    if (r === false) return STOPPED;
    const next = typeof r === "number" ? r : end;
    if (next < 0) return -1;
    index++;
    j = skipWs(src, next);
    const d = src.charCodeAt(j);
    if (d === close) return j + 1;
    if (d !== C_COMMA) return -1;
    j = skipWs(src, j + 1);
  }
}

/**
 * Node path text ("$", ".key", "[3]", '["any key"]') to segments; null when malformed.
 * @param {string} pathStr
 */
function parseNodePath(pathStr) {
  const p = String(pathStr == null ? "" : pathStr);
  if (p[0] !== "$") return null;
  const segs = [];
  let i = 1;
  const ident = /[A-Za-z_$][\w$]*/y;
  while (i < p.length) {
    if (p[i] === ".") {
      ident.lastIndex = i + 1;
      const m = ident.exec(p);
      if (!m) return null;
      segs.push(m[0]);
      i += 1 + m[0].length;
    } else if (p[i] === "[" && p[i + 1] === '"') {
      const end = stringEnd(p, i + 1);
      if (end < 0 || p[end] !== "]") return null;
      segs.push(JSON.parse(p.slice(i + 1, end)));
      i = end + 1;
    } else if (p[i] === "[") {
      const close = p.indexOf("]", i);
      const digits = close < 0 ? "" : p.slice(i + 1, close);
      if (!/^\d+$/.test(digits)) return null;
      segs.push(Number(digits));
      i = close + 1;
    } else {
      return null;
    }
  }
  return segs;
}

/**
 * Span {start, end} of the node named by segments, or null.
 * @param {string} src
 * @param {Array<string | number>} segs
 */
function locateJsonSpan(src, segs) {
  if (typeof src !== "string" || !segs) return null;
  let start = skipWs(src, 0);
  let end = valueEnd(src, start);
  if (end < 0) return null;
  for (const seg of segs) {
    const c = src.charCodeAt(start);
    const wantArray = typeof seg === "number";
    if (wantArray ? c !== C_LBRACK : c !== C_LBRACE) return null;
    /** @type {{ start: number, end: number } | null} */
    let found = null;
    const ok = eachChild(src, start, (key, s, e) => {
      if (key === seg) {
        found = { start: s, end: e };
        if (wantArray) return false; // objects go on: the last of repeated keys wins
      }
      return true;
    });
    if (ok === -1 || !found) return null;
    start = found.start;
    end = found.end;
  }
  return { start, end };
}

/**
 * Reads the value at start with every number kept as ExactJsonNumber.
 * @param {string} src
 * @param {number} start
 */
function readJsonExact(src, start) {
  // Returns [value, end]; children are read in one pass, each container scanned once.
  const read = (at, depth) => {
    if (depth > MAX_DEPTH) throw new RangeError("nested too deeply");
    const c = src.charCodeAt(at);
    if (c === C_LBRACE || c === C_LBRACK) {
      const isObj = c === C_LBRACE;
      const out = isObj ? {} : [];
      const visit = (key, s) => {
        const [v, e] = read(s, depth + 1);
        if (isObj) {
          Object.defineProperty(out, key, { value: v, enumerable: true, writable: true, configurable: true });
        } else {
          out.push(v);
        }
        return e;
      };
      visit.wantsEnd = false;
      const end = eachChild(src, at, visit);
      if (end < 0) throw new SyntaxError("malformed JSON");
      return [out, end];
    }
    const e = valueEnd(src, at);
    if (e < 0) throw new SyntaxError("malformed JSON");
    const tok = src.slice(at, e);
    if (c === C_QUOTE) return [JSON.parse(tok), e];
    if (tok === "true") return [true, e];
    if (tok === "false") return [false, e];
    if (tok === "null") return [null, e];
    return [new ExactJsonNumber(tok), e];
  };
  return read(skipWs(src, start), 0)[0];
}

/**
 * The number texts of `root`, the value JSON.parse made of `src`: one pass over the text
 * beside the parsed containers, skipped when no number could print differently. Containers
 * holding no such number are stepped over whole.
 * @param {string} src
 * @param {JsonValue} root
 */
function numberTextsOf(src, root) {
  const texts = new NumberTexts();
  if (typeof src !== "string" || !mayHoldInexactNumbers(src)) return texts;
  let i = skipWs(src, 0);
  const first = src.charCodeAt(i);
  if (first !== C_LBRACE && first !== C_LBRACK) {
    const e = valueEnd(src, i);
    const tok = e > i ? src.slice(i, e) : "";
    if (typeof root === "number" && String(root) !== tok) texts.rootText = tok;
    return texts;
  }
  const n = src.length;
  const stack = [];
  let node = root !== null && typeof root === "object" ? root : null; // parsed twin of the container read, if any
  let isObj = first === C_LBRACE;
  let index = 0;
  let expectKey = isObj;
  let ks = 0;
  let ke = 0;
  let riskAt = nextInexactNumber(src, 0);
  i++;
  while (i < n) {
    i = skipWs(src, i);
    if (i >= n) break;
    const c = src.charCodeAt(i);
    if (c === C_COMMA) {
      if (isObj) expectKey = true;
      else index++;
      i++;
      continue;
    }
    if (c === C_RBRACE || c === C_RBRACK) {
      if (!stack.length) break;
      const up = stack.pop();
      node = up.node;
      isObj = up.isObj;
      index = up.index;
      expectKey = false;
      i++;
      continue;
    }
    if (expectKey) {
      ks = i;
      ke = stringEnd(src, i);
      if (ke < 0) break;
      i = skipWs(src, ke);
      if (src.charCodeAt(i) !== C_COLON) break;
      i++;
      expectKey = false;
      continue;
    }
    if (c === C_LBRACE || c === C_LBRACK) {
      if (riskAt < i) riskAt = nextInexactNumber(src, i);
      if (riskAt > i) {
        const end = valueEnd(src, i);
        if (end < 0) break;
        if (riskAt >= end) {
          i = end;
          continue;
        }
      }
      let child = null;
      if (node !== null) {
        const key = isObj ? keyAt(src, ks, ke) : index;
        const v = isObj ? (hasOwn.call(node, key) ? node[key] : undefined) : node[key];
        if (v !== null && typeof v === "object" && Array.isArray(v) === (c === C_LBRACK)) child = v;
      }
      stack.push({ node, isObj, index });
      node = child;
      isObj = c === C_LBRACE;
      index = 0;
      expectKey = isObj;
      i++;
      continue;
    }
    if (c === C_QUOTE) {
      i = stringEnd(src, i);
      if (i < 0) break;
      continue;
    }
    const e = valueEnd(src, i);
    if (e < 0) break;
    if (node !== null && (c === 45 || (c >= 48 && c <= 57))) {
      const tok = src.slice(i, e);
      if ((tok.length >= 16 || NOT_PLAIN_INTEGER.test(tok)) && String(Number(tok)) !== tok) {
        texts.add(node, isObj ? keyAt(src, ks, ke) : index, tok);
      }
    }
    i = e;
  }
  return texts;
}

/**
 * JSON text of a value that may hold ExactJsonNumber; indent "" gives the compact form.
 * With maxChars the text stops near that length and ends with "…".
 * With `texts` (NumberTexts of the body the value comes from) its numbers keep their texts.
 * @param {JsonValue} v
 * @param {string} indent
 * @param {number} [maxChars]
 * @param {NumberTexts | null} [texts]
 */
function exactJsonText(v, indent, maxChars, texts) {
  const step = indent || "";
  const parts = [];
  const limit = maxChars > 0 ? maxChars : Infinity;
  let length = 0;
  const cut = {};
  const push = (t) => {
    parts.push(t);
    length += t.length;
    if (length > limit) throw cut;
  };
  const write = (x, pad, parent, key) => {
    if (x instanceof ExactJsonNumber) { push(x.text); return; }
    if (texts && typeof x === "number") { push(texts.of(x, parent, key)); return; }
    if (Array.isArray(x)) {
      if (x.length === 0) { push("[]"); return; }
      const inner = pad + step;
      push("[");
      x.forEach((el, k) => {
        if (k) push(",");
        if (step) push("\n" + inner);
        write(el === undefined ? null : el, inner, x, k);
      });
      push(step ? "\n" + pad + "]" : "]");
      return;
    }
    if (x !== null && typeof x === "object") {
      const keys = Object.keys(x);
      if (keys.length === 0) { push("{}"); return; }
      const inner = pad + step;
      push("{");
      keys.forEach((k, n) => {
        if (n) push(",");
        if (step) push("\n" + inner);
        push(JSON.stringify(k) + (step ? ": " : ":"));
        write(x[k] === undefined ? null : x[k], inner, x, k);
      });
      push(step ? "\n" + pad + "}" : "}");
      return;
    }
    const t = JSON.stringify(x);
    push(t === undefined ? "null" : t);
  };
  try {
    write(v, "", null, null);
  } catch (e) {
    if (e !== cut) throw e;
    return parts.join("").slice(0, limit) + "…";
  }
  return parts.join("");
}

/**
 * The one JSON re-indenter: two spaces, every number and string text kept as written. Gives
 * null when the text is not JSON or when deep nesting would make the result grow far past
 * the body (indentation grows with depth times lines). It does not check the text: callers
 * with text that may not be JSON use formatJsonText.
 * @param {string} src
 */
function prettyJsonExact(src) {
  const out = [];
  let depth = 0;
  let i = 0;
  const n = src.length;
  const budget = Math.min(PRETTY_MAX_CHARS, 8 * n + 1048576);
  let size = 0;
  const newline = () => {
    size += 1 + 2 * depth;
    if (size > budget) throw OVER_BUDGET;
    return "\n" + "  ".repeat(depth);
  };
  try {
    while (i < n) {
      const c = src.charCodeAt(i);
      if (isWs(c)) { i++; continue; }
      if (c === C_QUOTE) {
        const e = stringEnd(src, i);
        if (e < 0) return null;
        out.push(src.slice(i, e));
        i = e;
      } else if (c === C_LBRACE || c === C_LBRACK) {
        const j = skipWs(src, i + 1);
        const close = c === C_LBRACE ? C_RBRACE : C_RBRACK;
        if (src.charCodeAt(j) === close) {
          out.push(c === C_LBRACE ? "{}" : "[]");
          i = j + 1;
        } else {
          depth++;
          out.push(src[i] + newline());
          i++;
        }
      } else if (c === C_RBRACE || c === C_RBRACK) {
        depth--;
        out.push(newline() + src[i]);
        i++;
      } else if (c === C_COMMA) {
        out.push("," + newline());
        i++;
      } else if (c === C_COLON) {
        out.push(": ");
        i++;
      } else {
        const e = valueEnd(src, i);
        if (e < 0) return null;
        out.push(src.slice(i, e));
        i = e;
      }
    }
  } catch (e) {
    if (e === OVER_BUDGET) return null;
    throw e;
  }
  return out.join("");
}

function rawOf(resp) {
  return resp && typeof resp.body_raw === "string" ? resp.body_raw : null;
}

/**
 * Exact value of the node at a path of the response body, or null when it cannot be read.
 * @param {ResponseData} resp
 * @param {string} pathStr
 */
function exactJsonValueAt(resp, pathStr) {
  const src = rawOf(resp);
  const span = src === null ? null : locateJsonSpan(src, parseNodePath(pathStr));
  if (!span) return null;
  try {
    return { value: readJsonExact(src, span.start) };
  } catch (e) {
    return null;
  }
}

/**
 * Exact values of chosen items of the array at a path: a map index → value, or null.
 * @param {ResponseData} resp
 * @param {string} pathStr
 * @param {number[]} indexes
 */
function exactJsonArrayItems(resp, pathStr, indexes) {
  const src = rawOf(resp);
  const span = src === null ? null : locateJsonSpan(src, parseNodePath(pathStr));
  if (!span || src.charCodeAt(span.start) !== C_LBRACK) return null;
  const want = new Set(indexes);
  const out = new Map();
  try {
    eachChild(src, span.start, (idx, s) => {
      if (want.has(idx)) out.set(idx, readJsonExact(src, s));
      return out.size < want.size;
    });
  } catch (e) {
    return null;
  }
  return out.size === want.size ? out : null;
}

// Source slice of a node, for values nested too deeply to rebuild; null when not found.
function rawSliceAt(resp, pathStr) {
  const src = rawOf(resp);
  const span = src === null ? null : locateJsonSpan(src, parseNodePath(pathStr));
  return span ? src.slice(span.start, span.end) : null;
}

/**
 * Text to copy for a node: a string as itself, anything else as two-space JSON with the
 * number texts of the response.
 * @param {ResponseData} resp
 * @param {string} pathStr
 * @param {JsonValue} value
 */
function exactCopyText(resp, pathStr, value) {
  if (typeof value === "string") return value;
  const exact = exactJsonValueAt(resp, pathStr);
  if (exact) return exactJsonText(exact.value, "  ");
  const slice = rawSliceAt(resp, pathStr);
  if (slice !== null) return slice;
  const t = JSON.stringify(value, null, 2);
  return t === undefined ? "" : t;
}

/**
 * Value handed to the bind dialog: strings, null and missing as they are, anything else
 * as its compact JSON text with the response's own number texts.
 * @param {ResponseData} resp
 * @param {string} pathStr
 * @param {JsonValue} value
 */
function exactBindValue(resp, pathStr, value) {
  if (value === null || value === undefined || typeof value === "string") return value;
  const exact = exactJsonValueAt(resp, pathStr);
  if (exact) return exactJsonText(exact.value, "");
  const slice = rawSliceAt(resp, pathStr);
  return slice !== null ? slice : JSON.stringify(value);
}

/**
 * Re-indents JSON text typed by the user; null when it is not JSON.
 * @param {string} text
 */
function formatJsonText(text) {
  const src = String(text == null ? "" : text);
  try {
    JSON.parse(src);
  } catch (e) {
    return null;
  }
  return prettyJsonExact(src);
}

/**
 * Parses JSON like JSON.parse, but numbers that would change keep their text.
 * Gives { ok, value }.
 * @param {string} text
 */
function parseJsonLossless(text) {
  const src = String(text == null ? "" : text);
  try {
    JSON.parse(src);
  } catch (e) {
    return { ok: false, value: undefined };
  }
  let i = 0;
  const scalar = /true|false|null|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
  const ws = () => { while (i < src.length && " \t\n\r".includes(src[i])) i++; };
  const value = () => {
    ws();
    const c = src[i];
    if (c === "{") {
      i++;
      const obj = {};
      ws();
      if (src[i] === "}") { i++; return obj; }
      for (;;) {
        ws();
        const key = string();
        ws();
        i++; // ':'
        const v = value();
        Object.defineProperty(obj, key, { value: v, enumerable: true, writable: true, configurable: true });
        ws();
        if (src[i++] === "}") return obj;
      }
    }
    if (c === "[") {
      i++;
      const arr = [];
      ws();
      if (src[i] === "]") { i++; return arr; }
      for (;;) {
        arr.push(value());
        ws();
        if (src[i++] === "]") return arr;
      }
    }
    if (c === '"') return string();
    scalar.lastIndex = i;
    const m = scalar.exec(src);
    const tok = m ? m[0] : "";
    i += tok.length;
    if (tok === "true") return true;
    if (tok === "false") return false;
    if (tok === "null") return null;
    const num = Number(tok);
    return String(num) === tok ? num : new ExactJsonNumber(tok);
  };
  const string = () => {
    let j = i + 1;
    while (src[j] !== '"') j += src[j] === "\\" ? 2 : 1;
    const s = JSON.parse(src.slice(i, j + 1));
    i = j + 1;
    return s;
  };
  try {
    return { ok: true, value: value() };
  } catch (e) {
    // Nesting deeper than the script stack allows: fall back to the plain reader.
    return { ok: true, value: JSON.parse(src) };
  }
}

/**
 * Compact JSON text of a value that may hold ExactJsonNumber (their texts written as they came).
 * @param {JsonValue} v
 */
function compactJsonLossless(v) {
  return v === undefined ? undefined : exactJsonText(v, "");
}

const CHAR = { QUOTE: C_QUOTE, BACKSLASH: C_BACKSLASH, COMMA: C_COMMA, LBRACK: C_LBRACK, RBRACK: C_RBRACK, LBRACE: C_LBRACE, RBRACE: C_RBRACE };

export { CHAR, ExactJsonNumber, NumberTexts, numberTextsOf, mayHoldInexactNumbers, parseNodePath, locateJsonSpan, readJsonExact, exactJsonText, prettyJsonExact, formatJsonText, parseJsonLossless, compactJsonLossless, exactJsonValueAt, exactJsonArrayItems, exactCopyText, exactBindValue };

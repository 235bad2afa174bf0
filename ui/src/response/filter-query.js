// The response filter field: plain search or a small expression language compiled into
// predicate functions. User text is tokenised and parsed here, never evaluated as script.
/** @typedef {import("../tools/json-text.js").NumberTexts} NumberTexts */
/** @typedef {import("../tools/json-text.js").JsonValue} JsonValue */


const MAX_NESTING = 256;
const hasOwn = Object.prototype.hasOwnProperty;

// String(v) can throw for objects carrying their own "toString" member (a JSON key).
function textForm(v) {
  try {
    return String(v);
  } catch (e) {
    return Object.prototype.toString.call(v);
  }
}

function isMissing(v) { return v === null || v === undefined; }

/**
 * @param {string} text
 */
function stripQuotedForDetection(text) {
  return String(text == null ? "" : text).replace(/"(?:\\[\s\S]|[^"\\])*"|'(?:\\[\s\S]|[^'\\])*'/g, '""');
}

// One pattern decides whether a text holds an operator (quoted strings already emptied).
const OPERATOR_RE = new RegExp(
  "===|!==|==|!=|>=|<=|~=|&&|\\|\\||[<>]|(?:^|[^<>!=])=(?!=)" +
    "|\\b(?:and|or|is\\s+null|is\\s+not\\s+null|contains|starts|startswith|ends|endswith|in)\\b",
  "i");

const LIMIT_RE = /(?:^|\s+)limit\s+(\d+)\s*$/i;
const SORT_RE = /(?:^|\s+)(?:sort|order\s+by)\s+([+-]?)([A-Za-z_$][\w$.[\]]*)(?:\s+(asc|desc))?\s*$/i;

// ---- tokens ----

const PATH_RE = /[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*|\[\d+\]|\["[^"]+"\]|\['[^']+'\])*/y;
const NUMBER_RE = /-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const IS_NOT_NULL_RE = /\s+not\s+null(?![\w$])/iy;
const IS_NULL_RE = /\s+null(?![\w$])/iy;

function queryError(message) {
  const e = /** @type {Error & { isQueryError?: boolean }} */ (new Error(message));
  e.isQueryError = true;
  return e;
}

/**
 * @param {string} text
 */
function tokenizeQueryExpr(text) {
  const src = String(text == null ? "" : text);
  const out = [];
  let i = 0;
  const n = src.length;
  while (i < n) {
    const c = src[i];
    if (/\s/.test(c)) { i++; continue; }
    if (c === "(") { out.push({ type: "LPAREN", value: c }); i++; continue; }
    if (c === ")") { out.push({ type: "RPAREN", value: c }); i++; continue; }
    if (c === "[") { out.push({ type: "LBRACK", value: c }); i++; continue; }
    if (c === "]") { out.push({ type: "RBRACK", value: c }); i++; continue; }
    if (c === ",") { out.push({ type: "COMMA", value: c }); i++; continue; }
    const two = src.substr(i, 2);
    if (two === "&&") { out.push({ type: "AND", value: two }); i += 2; continue; }
    if (two === "||") { out.push({ type: "OR", value: two }); i += 2; continue; }
    const three = src.substr(i, 3);
    if (three === "===" || three === "!==") { out.push({ type: "OP", value: three }); i += 3; continue; }
    if (two === "==" || two === "!=" || two === ">=" || two === "<=" || two === "~=") {
      out.push({ type: "OP", value: two });
      i += 2;
      continue;
    }
    if (c === "=" || c === ">" || c === "<") { out.push({ type: "OP", value: c }); i++; continue; }
    if (c === "!") { out.push({ type: "NOT", value: c }); i++; continue; }
    if (c === '"' || c === "'") {
      let j = i + 1;
      let s = "";
      while (j < n && src[j] !== c) {
        if (src[j] === "\\" && j + 1 < n) { s += src[j + 1]; j += 2; } else { s += src[j]; j++; }
      }
      if (j >= n) throw queryError("Unclosed quote");
      out.push({ type: "LIT", value: s });
      i = j + 1;
      continue;
    }
    if (c === "-" || (c >= "0" && c <= "9")) {
      NUMBER_RE.lastIndex = i;
      const m = NUMBER_RE.exec(src);
      if (m) { out.push({ type: "LIT", value: Number(m[0]), text: m[0] }); i += m[0].length; continue; }
    }
    PATH_RE.lastIndex = i;
    const w = PATH_RE.exec(src);
    if (w) {
      const word = w[0];
      i += word.length;
      const lower = word.toLowerCase();
      if (lower === "and") out.push({ type: "AND", value: word });
      else if (lower === "or") out.push({ type: "OR", value: word });
      else if (lower === "not") out.push({ type: "NOT", value: word });
      else if (lower === "true") out.push({ type: "LIT", value: true });
      else if (lower === "false") out.push({ type: "LIT", value: false });
      else if (lower === "null") out.push({ type: "LIT", value: null });
      else if (lower === "contains") out.push({ type: "OP", value: "contains" });
      else if (lower === "starts" || lower === "startswith") out.push({ type: "OP", value: "starts" });
      else if (lower === "ends" || lower === "endswith") out.push({ type: "OP", value: "ends" });
      else if (lower === "in") out.push({ type: "IN", value: "in" });
      else if (lower === "is") {
        IS_NOT_NULL_RE.lastIndex = i;
        const notNull = IS_NOT_NULL_RE.exec(src);
        if (notNull) {
          out.push({ type: "IS_NOT_NULL", value: "is not null" });
          i += notNull[0].length;
          continue;
        }
        IS_NULL_RE.lastIndex = i;
        const isNull = IS_NULL_RE.exec(src);
        if (!isNull) throw queryError("Expected NULL or NOT NULL after IS");
        out.push({ type: "IS_NULL", value: "is null" });
        i += isNull[0].length;
      } else out.push({ type: "IDENT", value: word });
      continue;
    }
    throw queryError("Unexpected character '" + c + "'");
  }
  return out;
}

// ---- field paths ----

const SEGMENT_RE = /([A-Za-z_$][\w$]*)|\[(\d+)\]|\["([^"]+)"\]|\['([^']+)'\]/g;
const segmentCache = new Map();

function pathSegments(path) {
  let p = String(path == null ? "" : path).trim();
  const cached = segmentCache.get(p);
  if (cached) return cached;
  const key = p;
  let segs;
  if (p === "$") {
    segs = [];
  } else {
    if (p.startsWith("$.")) p = p.slice(2);
    else if (p.startsWith("$[")) p = p.slice(1);
    segs = [];
    SEGMENT_RE.lastIndex = 0;
    let m;
    while ((m = SEGMENT_RE.exec(p)) !== null) {
      if (m[1] !== undefined) segs.push({ kind: "ident", key: m[1] });
      else if (m[2] !== undefined) segs.push({ kind: "index", index: Number(m[2]) });
      else segs.push({ kind: "quoted", key: m[3] !== undefined ? m[3] : m[4] });
    }
    if (segs.length === 0) segs = null;
  }
  if (segmentCache.size > 500) segmentCache.clear();
  segmentCache.set(key, segs);
  return segs;
}

/**
 * `at` (optional) receives the container and key the value was read from; its container is
 * null when the value is the item itself or a computed length.
 * @param {JsonValue} item
 * @param {string} path
 * @param {*} at
 */
function resolveQueryField(item, path, at) {
  if (at) at.container = null;
  if (isMissing(item)) return undefined;
  const segs = pathSegments(path);
  if (segs === null) return undefined;
  let cur = item;
  for (const seg of segs) {
    if (isMissing(cur)) return undefined;
    if (seg.kind === "ident" && seg.key === "length" && (Array.isArray(cur) || typeof cur === "string")) {
      if (at) at.container = null;
      cur = cur.length;
    } else if (seg.kind === "index") {
      if (!Array.isArray(cur)) return undefined;
      if (at) { at.container = cur; at.key = seg.index; }
      cur = seg.index < cur.length ? cur[seg.index] : undefined;
    } else {
      if (typeof cur !== "object" || !hasOwn.call(cur, seg.key)) return undefined;
      if (at) { at.container = cur; at.key = seg.key; }
      cur = cur[seg.key];
    }
  }
  return cur;
}

// ---- comparison ----

const regexCache = new Map();
function cachedRegex(pattern) {
  if (regexCache.has(pattern)) return regexCache.get(pattern);
  let re = null;
  try {
    re = new RegExp(pattern, "i");
  } catch (e) {
    re = null;
  }
  if (regexCache.size > 200) regexCache.clear();
  regexCache.set(pattern, re);
  return re;
}

function leftText(a, aText) {
  return aText === undefined ? textForm(a) : aText;
}

function looseEquals(a, b) {
  if (typeof a === "string" && typeof b === "string") return a.toLowerCase() === b.toLowerCase();
  return a === b;
}

// Operators that compare texts: a number reads as `aText` when given (the text it was sent as).
const TEXT_OPS = new Set(["contains", "starts", "ends", "~="]);

/**
 * @param {JsonValue} a
 * @param {string} op
 * @param {JsonValue} b
 * @param {string} [aText]
 */
function compareScalarValues(a, op, b, aText) {
  if (isMissing(a)) return op === "!=" || op === "!==";
  switch (op) {
    case "===": return a === b;
    case "!==": return a !== b;
    case "==":
    case "=": return looseEquals(a, b);
    case "!=": return !looseEquals(a, b);
    case ">":
    case ">=":
    case "<":
    case "<=": {
      let x = a;
      let y = b;
      if (typeof a !== "number" || typeof b !== "number") { x = textForm(a); y = textForm(b); }
      if (op === ">") return x > y;
      if (op === ">=") return x >= y;
      if (op === "<") return x < y;
      return x <= y;
    }
    case "contains": return leftText(a, aText).toLowerCase().includes(textForm(b).toLowerCase());
    case "starts": return leftText(a, aText).toLowerCase().startsWith(textForm(b).toLowerCase());
    case "ends": return leftText(a, aText).toLowerCase().endsWith(textForm(b).toLowerCase());
    case "~=": {
      const re = cachedRegex(textForm(b));
      return re !== null && re.test(leftText(a, aText));
    }
    default: return false;
  }
}

let collator = null;
/**
 * @param {JsonValue} a
 * @param {JsonValue} b
 * @param {boolean} ascending
 */
function compareQuerySort(a, b, ascending) {
  if (a === b) return 0;
  const aEmpty = isMissing(a);
  const bEmpty = isMissing(b);
  if (aEmpty && bEmpty) return 0;
  if (aEmpty) return 1;
  if (bEmpty) return -1;
  const dir = ascending === false ? -1 : 1;
  if (typeof a === "number" && typeof b === "number") return a < b ? -dir : a > b ? dir : 0;
  if (!collator) collator = new Intl.Collator();
  return collator.compare(textForm(a), textForm(b)) * dir;
}

// ---- parser ----

function tokenText(tok) {
  return textForm(tok.value);
}

function operandGetter(tok) {
  if (tok.type === "LIT") {
    const v = tok.value;
    return () => v;
  }
  const path = tok.value;
  return (item) => resolveQueryField(item, path);
}

function isTruthy(v) {
  return v !== undefined && v !== null && v !== false && v !== 0 && v !== "";
}

// `texts` (the body's NumberTexts, optional) gives text operators each number as it was sent.
function buildComparison(path, op, right, texts) {
  const isLength = /\.length$/.test(path.trim());
  const at = texts && TEXT_OPS.has(op) ? { container: null, key: null } : null;
  const sentText = (v, container, key) =>
    at && typeof v === "number" && container !== null ? texts.of(v, container, key) : undefined;
  return (item) => {
    const left = resolveQueryField(item, path, at);
    const r = right(item);
    if (r === null) {
      if (op === "==" || op === "=" || op === "===") return isMissing(left);
      if (op === "!=" || op === "!==") return !isMissing(left);
    }
    if (Array.isArray(left) && !isLength) {
      if (op === "!=" || op === "!==") {
        for (const el of left) if (compareScalarValues(el, "==", r)) return false;
        return true;
      }
      for (let k = 0; k < left.length; k++) if (compareScalarValues(left[k], op, r, sentText(left[k], left, k))) return true;
      return false;
    }
    return compareScalarValues(left, op, r, at ? sentText(left, at.container, at.key) : undefined);
  };
}

function buildIn(path, entries) {
  return (item) => {
    const left = resolveQueryField(item, path);
    const values = entries.map((get) => get(item));
    const lefts = Array.isArray(left) ? left : [left];
    for (const l of lefts) {
      for (const v of values) if (compareScalarValues(l, "==", v)) return true;
    }
    return false;
  };
}

function parseTokens(tokens, texts) {
  let pos = 0;
  let depth = 0;
  const peek = () => tokens[pos];
  const enter = () => {
    if (++depth > MAX_NESTING) throw queryError("Expression nested too deeply");
  };

  function parseOr() {
    enter();
    const parts = [parseAnd()];
    while (peek() && peek().type === "OR") {
      pos++;
      parts.push(parseAnd());
    }
    depth--;
    if (parts.length === 1) return parts[0];
    return (item) => {
      for (const p of parts) if (p(item)) return true;
      return false;
    };
  }

  function parseAnd() {
    const parts = [parseNot()];
    while (peek() && peek().type === "AND") {
      pos++;
      parts.push(parseNot());
    }
    if (parts.length === 1) return parts[0];
    return (item) => {
      for (const p of parts) if (!p(item)) return false;
      return true;
    };
  }

  function parseNot() {
    const tok = peek();
    if (tok && tok.type === "NOT") {
      pos++;
      enter();
      const inner = parseNot();
      depth--;
      return (item) => !inner(item);
    }
    return parsePrimary();
  }

  // A number compared as text reads as typed (1.50, 12345678901234567890), not as its double.
  function parseValueOperand(asText) {
    const tok = peek();
    if (!tok) throw queryError("Expected value");
    if (tok.type === "LIT" && asText && tok.text !== undefined) {
      pos++;
      const t = tok.text;
      return () => t;
    }
    if (tok.type === "LIT" || tok.type === "IDENT") {
      pos++;
      return operandGetter(tok);
    }
    throw queryError("Unexpected token " + tokenText(tok));
  }

  function parsePrimary() {
    const tok = peek();
    if (!tok) throw queryError("Incomplete expression");
    if (tok.type === "LPAREN") {
      pos++;
      const inner = parseOr();
      const close = peek();
      if (!close || close.type !== "RPAREN") throw queryError("Missing closing ')'");
      pos++;
      return inner;
    }
    if (tok.type !== "IDENT") throw queryError("Expected field name, got " + tokenText(tok));
    pos++;
    const path = tok.value;
    const next = peek();
    if (!next || next.type === "AND" || next.type === "OR" || next.type === "RPAREN") {
      return (item) => isTruthy(resolveQueryField(item, path));
    }
    if (next.type === "IS_NULL") {
      pos++;
      return (item) => isMissing(resolveQueryField(item, path));
    }
    if (next.type === "IS_NOT_NULL") {
      pos++;
      return (item) => !isMissing(resolveQueryField(item, path));
    }
    if (next.type === "IN") {
      pos++;
      const open = peek();
      if (!open || (open.type !== "LPAREN" && open.type !== "LBRACK")) {
        throw queryError("Expected '(' or '[' after IN");
      }
      pos++;
      const closeType = open.type === "LPAREN" ? "RPAREN" : "RBRACK";
      const entries = [];
      for (;;) {
        const t = peek();
        if (!t) throw queryError("Unclosed IN list");
        if (t.type === closeType) { pos++; break; }
        if (t.type !== "LIT" && t.type !== "IDENT") throw queryError("Unexpected token " + tokenText(t));
        pos++;
        entries.push(operandGetter(t));
        const sep = peek();
        if (sep && sep.type === "COMMA") pos++;
      }
      return buildIn(path, entries);
    }
    if (next.type === "OP") {
      pos++;
      return buildComparison(path, next.value, parseValueOperand(TEXT_OPS.has(next.value)), texts);
    }
    throw queryError("Unexpected operator " + tokenText(next));
  }

  const predicate = parseOr();
  if (pos < tokens.length) throw queryError("Unexpected '" + tokenText(tokens[pos]) + "'");
  return predicate;
}

const ACCEPT_ALL = () => true;

/**
 * `texts` (the body's NumberTexts, optional): contains, starts, ends and ~= read each number
 * of the body as it was sent; other comparisons and sorting use its value.
 * @param {string} input
 * @param {NumberTexts | null} [texts]
 */
function parseSmartJsonQuery(input, texts) {
  const trimmed = String(input == null ? "" : input).trim();
  if (trimmed === "") return { mode: "none", textQuery: "" };
  let rest = trimmed;
  let explicit = false;
  if (rest.startsWith("?")) {
    rest = rest.slice(1).trim();
    explicit = true;
  } else {
    const m = /^where\s+/i.exec(rest);
    if (m) {
      rest = rest.slice(m[0].length);
      explicit = true;
    }
  }
  let sortField = null;
  let sortAsc = true;
  let limit = null;
  let clauses = false;
  for (let pass = 0; pass < 2; pass++) {
    const lm = LIMIT_RE.exec(rest);
    if (lm) {
      limit = Math.max(1, parseInt(lm[1], 10));
      rest = rest.slice(0, lm.index).trim();
      clauses = true;
    }
    const sm = SORT_RE.exec(rest);
    if (sm) {
      sortField = sm[2];
      if (sm[1] === "-") sortAsc = false;
      else if (sm[1] === "+") sortAsc = true;
      else sortAsc = !(sm[3] && sm[3].toLowerCase() === "desc");
      rest = rest.slice(0, sm.index).trim();
      clauses = true;
    }
  }
  const hasOperator = OPERATOR_RE.test(stripQuotedForDetection(rest));
  if (!explicit && !clauses && !hasOperator) return { mode: "text", textQuery: trimmed.toLowerCase() };
  if (rest === "") return { mode: "expr", predicate: ACCEPT_ALL, sortField, sortAsc, limit, textQuery: "" };
  try {
    const predicate = parseTokens(tokenizeQueryExpr(rest), texts);
    return { mode: "expr", predicate, sortField, sortAsc, limit, textQuery: "" };
  } catch (e) {
    // Only our own parse failures carry a message meant for the user.
    const message = e && e.isQueryError && e.message ? e.message : "Incomplete expression";
    return { mode: "incomplete", error: message, textQuery: "" };
  }
}

// ---- suggestions ----

function isPlainObject(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

/**
 * @param {JsonValue} root
 */
function findPrimaryObjectArray(root) {
  if (Array.isArray(root)) return root.length > 0 && isPlainObject(root[0]) ? root : null;
  if (!isPlainObject(root)) return null;
  const search = (obj, level) => {
    for (const key of Object.keys(obj)) {
      const v = obj[key];
      if (Array.isArray(v)) {
        if (v.length > 0 && isPlainObject(v[0])) return v;
      } else if (isPlainObject(v) && level < 3) {
        const found = search(v, level + 1);
        if (found) return found;
      }
    }
    return null;
  };
  return search(root, 1);
}

const IDENT_RE = /^[A-Za-z_$][\w$]*$/;

/**
 * `texts` (the body's NumberTexts, optional) gives a number as the body wrote it.
 * @param {JsonValue} root
 * @param {NumberTexts | null} texts
 */
function generateSchemaQuerySuggestions(root, texts) {
  const primary = findPrimaryObjectArray(root);
  const sample = primary ? primary[0] : isPlainObject(root) ? root : null;
  if (!sample) return [];
  const picked = { str: null, num: null, bool: null, nul: null, arr: null };
  for (const name of Object.keys(sample)) {
    if (!IDENT_RE.test(name)) continue;
    const v = sample[name];
    if (typeof v === "string" && v.length >= 1 && v.length <= 28) {
      if (!picked.str) picked.str = name;
    } else if (typeof v === "number") {
      if (!picked.num) picked.num = name;
    } else if (typeof v === "boolean") {
      if (!picked.bool) picked.bool = name;
    } else if (v === null) {
      if (!picked.nul) picked.nul = name;
    } else if (Array.isArray(v)) {
      if (!picked.arr) picked.arr = name;
    }
  }
  const out = [];
  if (picked.str) out.push(picked.str + " == " + JSON.stringify(sample[picked.str]));
  if (picked.num) out.push(picked.num + " >= " + (texts ? texts.of(sample[picked.num], sample, picked.num) : textForm(sample[picked.num])));
  if (picked.bool) out.push(picked.bool + " == " + sample[picked.bool]);
  if (picked.nul && out.length < 4) out.push(picked.nul + " != null");
  if (picked.arr && out.length < 4) out.push(picked.arr + ".length > 0");
  if (primary && picked.num) out.push("sort -" + picked.num + " limit 20");
  else if (primary && out.length < 4) out.push("limit 25");
  return out.slice(0, 5);
}

export { parseSmartJsonQuery, tokenizeQueryExpr, compareScalarValues, resolveQueryField, compareQuerySort, generateSchemaQuerySuggestions, findPrimaryObjectArray, stripQuotedForDetection };

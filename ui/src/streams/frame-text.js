// The drawn text of a stream frame. Both helpers stop making text once they have made what is
// asked for, so what a frame costs to draw follows what is drawn, not what the frame holds:
// a JSON text re-indented as it is read (nested arrays d deep re-indent to about 2·d²
// characters), and a text whose control characters are written as escapes (a control
// character drawn as itself costs the layout many times what a letter does).

const HEX = "0123456789ABCDEF";
// "\u00XX" by character code, for the codes drawn as escapes.
const ESCAPES = Array.from({ length: 160 }, (_, c) => "\\u00" + HEX[c >> 4] + HEX[c & 15]);

/**
 * Whether the character with this code is drawn as an escape: the C0 and C1 control
 * characters and DEL, except tab, line feed and carriage return, which lay out as white space.
 * @param {number} c
 */
function isEscaped(c) {
  return c < 32 ? c !== 9 && c !== 10 && c !== 13 : c >= 127 && c <= 159;
}

/**
 * The end of a cut at `end` that leaves no half of a surrogate pair before it.
 * @param {string} text
 * @param {number} start
 * @param {number} end
 */
function cutEnd(text, start, end) {
  if (end > start && end < text.length) {
    const c = text.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) return end - 1;
  }
  return end;
}

/**
 * The start of `text` as drawn, at most `limit` characters: each control character (but tab,
 * line feed and carriage return) written as "\u00XX". `used` is how many characters of
 * `text` that covers.
 * @param {string} text
 * @param {number} limit
 * @returns {{ text: string, used: number }}
 */
function visibleText(text, limit) {
  // Every character draws as at least one: no more than `limit` of them are looked at.
  const n = Math.min(text.length, limit);
  let out = "";
  let from = 0;
  let stop = n;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (!isEscaped(c)) continue;
    if (out.length + (i - from) + 6 > limit) {
      stop = i;
      break;
    }
    out += i > from ? text.slice(from, i) + ESCAPES[c] : ESCAPES[c];
    from = i + 1;
  }
  // The run after the last escape, as far as it fits (up to an escape that did not).
  const end = cutEnd(text, from, Math.min(stop, from + limit - out.length));
  return { text: out + text.slice(from, end), used: end };
}

const isSpace = (c) => c === 32 || c === 10 || c === 13 || c === 9;
// Characters that end a number or a literal: white space , ] } :
const endsWord = (c) => isSpace(c) || c === 44 || c === 93 || c === 125 || c === 58;
const NUMBER = /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/;
const isHex = (c) => (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);

// What may come next in a JSON text.
const VALUE = 0; // a value (at the start, after ":" or ",")
const FIRST_VALUE = 1; // a value or "]" (after "[")
const KEY = 2; // a key (after "," in an object)
const FIRST_KEY = 3; // a key or "}" (after "{")
const COLON = 4;
const NEXT = 5; // "," or the container's end
const END = 6; // nothing: the text's one value is complete

/**
 * End (exclusive) of the JSON string opening at `i`, or -1 when it is not one: closed, with
 * no raw control character and only the escapes JSON has.
 * @param {string} text
 * @param {number} i
 */
function stringEnd(text, i) {
  const n = text.length;
  for (let j = i + 1; j < n; j++) {
    const c = text.charCodeAt(j);
    if (c === 34) return j + 1;
    if (c < 32) return -1;
    if (c !== 92) continue;
    const e = text.charCodeAt(++j);
    if (e === 117) {
      if (!(isHex(text.charCodeAt(j + 1)) && isHex(text.charCodeAt(j + 2)) && isHex(text.charCodeAt(j + 3)) && isHex(text.charCodeAt(j + 4)))) return -1;
      j += 4;
    } else if (!(e === 34 || e === 92 || e === 47 || e === 98 || e === 102 || e === 110 || e === 114 || e === 116)) {
      return -1;
    }
  }
  return -1;
}

/**
 * Re-indents a JSON text with two spaces per level and ": " after a key, the form
 * JSON.stringify(value, null, 2) gives, with every number and string as the text writes it.
 * Calls `put(cls, piece)` in order with the first `limit` characters, `cls` a token class
 * ("j-punc", "j-key-code", "j-str", "j-num", "j-bool", "j-null") or "" for line breaks and
 * indentation, and gives the length of the whole re-indented text, or -1 when the text is not
 * JSON (what JSON.parse refuses; `put` may have been called before that is found). Past the
 * limit it only reads and counts: its cost follows the length of `text`, whatever the depth.
 * @param {string} text
 * @param {number} limit
 * @param {(cls: string, piece: string) => void} put
 * @returns {number}
 */
function prettyJson(text, limit, put) {
  const n = text.length;
  let size = 0;
  // The open containers, innermost last: true for an object.
  const open = [];
  let next = VALUE;
  const range = (cls, from, to) => {
    if (size < limit) put(cls, text.slice(from, cutEnd(text, from, Math.min(to, from + limit - size))));
    size += to - from;
  };
  const word = (cls, piece) => {
    if (size < limit) put(cls, piece.length <= limit - size ? piece : piece.slice(0, limit - size));
    size += piece.length;
  };
  const lineBreak = () => {
    const depth = open.length;
    if (size < limit) put("", "\n" + " ".repeat(Math.min(2 * depth, limit - size - 1)));
    size += 1 + 2 * depth;
  };
  const skip = (j) => {
    while (j < n && isSpace(text.charCodeAt(j))) j++;
    return j;
  };
  for (let i = skip(0); i < n; i = skip(i)) {
    const c = text.charCodeAt(i);
    const atValue = next === VALUE || next === FIRST_VALUE;
    if (c === 123 || c === 91) {
      if (!atValue) return -1;
      const j = skip(i + 1);
      if (text.charCodeAt(j) === c + 2) {
        word("j-punc", c === 123 ? "{}" : "[]");
        next = open.length ? NEXT : END;
        i = j + 1;
      } else {
        word("j-punc", text[i]);
        open.push(c === 123);
        next = c === 123 ? FIRST_KEY : FIRST_VALUE;
        lineBreak();
        i++;
      }
    } else if (c === 125 || c === 93) {
      if (next !== NEXT || open.pop() !== (c === 125)) return -1;
      lineBreak();
      word("j-punc", text[i]);
      next = open.length ? NEXT : END;
      i++;
    } else if (c === 44) {
      if (next !== NEXT) return -1;
      word("j-punc", ",");
      next = open[open.length - 1] ? KEY : VALUE;
      lineBreak();
      i++;
    } else if (c === 58) {
      if (next !== COLON) return -1;
      word("j-punc", ": ");
      next = VALUE;
      i++;
    } else if (c === 34) {
      const key = next === KEY || next === FIRST_KEY;
      const j = stringEnd(text, i);
      if (j < 0 || !(key || atValue)) return -1;
      range(key ? "j-key-code" : "j-str", i, j);
      next = key ? COLON : open.length ? NEXT : END;
      i = j;
    } else {
      let j = i + 1;
      while (j < n && !endsWord(text.charCodeAt(j))) j++;
      const token = text.slice(i, j);
      const cls = token === "null" ? "j-null" : token === "true" || token === "false" ? "j-bool" : NUMBER.test(token) ? "j-num" : "";
      if (!cls || !atValue) return -1;
      range(cls, i, j);
      next = open.length ? NEXT : END;
      i = j;
    }
  }
  return next === END ? size : -1;
}

export { visibleText, prettyJson };

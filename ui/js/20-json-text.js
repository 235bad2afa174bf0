// JSON text tools that never re-encode what the user or a server wrote: the re-indenter keeps
// every number and string exactly as typed (12345678901234567890 stays as it is), and the
// lossless reader keeps the text of numbers that a JS number cannot hold exactly.

(function () {
  "use strict";

  // Re-indents JSON text with two spaces. Gives null when the text is not JSON.
  function formatJsonText(text) {
    const src = String(text == null ? "" : text);
    try {
      JSON.parse(src);
    } catch (e) {
      return null;
    }
    const out = [];
    let depth = 0;
    let i = 0;
    const n = src.length;
    const newline = () => "\n" + "  ".repeat(depth);
    const nextSignificant = (from) => {
      let j = from;
      while (j < n && (src[j] === " " || src[j] === "\t" || src[j] === "\n" || src[j] === "\r")) j++;
      return j;
    };
    while (i < n) {
      const c = src[i];
      if (c === " " || c === "\t" || c === "\n" || c === "\r") { i++; continue; }
      if (c === '"') {
        let j = i + 1;
        while (j < n && src[j] !== '"') j += src[j] === "\\" ? 2 : 1;
        out.push(src.slice(i, j + 1));
        i = j + 1;
      } else if (c === "{" || c === "[") {
        const close = c === "{" ? "}" : "]";
        const j = nextSignificant(i + 1);
        if (src[j] === close) {
          out.push(c + close);
          i = j + 1;
        } else {
          depth++;
          out.push(c + newline());
          i++;
        }
      } else if (c === "}" || c === "]") {
        depth--;
        out.push(newline() + c);
        i++;
      } else if (c === ",") {
        out.push("," + newline());
        i++;
      } else if (c === ":") {
        out.push(": ");
        i++;
      } else {
        let j = i;
        while (j < n && !' \t\n\r{}[],:"'.includes(src[j])) j++;
        out.push(src.slice(i, j));
        i = j;
      }
    }
    return out.join("");
  }

  // A number whose text a JS number cannot reproduce (big integers, "1.0", "1e400").
  class JsonNumberText {
    constructor(text) { this.text = text; }
    toJSON() { return Number(this.text); }
  }

  // Parses JSON like JSON.parse, but numbers that would change keep their text.
  // Gives { ok, value }.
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
      return String(num) === tok ? num : new JsonNumberText(tok);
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

  // Compact JSON text of a value from parseJsonLossless (kept number texts written as they came).
  function compactJsonLossless(v) {
    if (v instanceof JsonNumberText || (window.ExactJsonNumber && v instanceof window.ExactJsonNumber)) return v.text;
    if (Array.isArray(v)) return "[" + v.map(compactJsonLossless).join(",") + "]";
    if (v && typeof v === "object") {
      return "{" + Object.keys(v).map((k) => JSON.stringify(k) + ":" + compactJsonLossless(v[k])).join(",") + "}";
    }
    return JSON.stringify(v);
  }

  Object.assign(pageKit, { formatJsonText, JsonNumberText, parseJsonLossless, compactJsonLossless });
})();

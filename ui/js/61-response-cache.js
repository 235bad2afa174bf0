// Values derived from a response record, kept on the record itself (hidden from JSON) so each
// is computed at most once, and the debounced link between the filter field and a body view.
Tarmel.define("responseCache", ["jsonText"], (jsonText) => {
  "use strict";

  const { prettyJsonExact } = jsonText;

  const FILTER_DEBOUNCE_MS = 160;
  const FILTER_DEBOUNCE_ABOVE_BYTES = 65536;
  // Number texts a double may print differently: 16 or more digits (dot allowed between),
  // a fraction ending in 0, an exponent, -0, or a decimal below 1e-5. Digits inside strings
  // may match too; that only costs the slower exact path.
  const NUMBER_TEXT_AT_RISK = /\d(?:\.?\d){15,}|\d\.\d*0(?!\d)|\d[eE]|-0(?![.\d])|0\.0{5,}/;

  function setHiddenProp(obj, name, value) {
    Object.defineProperty(obj, name, { value, writable: true, configurable: true, enumerable: false });
  }

  function getParsedJson(resp) {
    if (!resp) return { ok: false, value: undefined };
    if (!resp._jsonCached) {
      setHiddenProp(resp, "_jsonCached", true);
      setHiddenProp(resp, "_parseOk", false);
      setHiddenProp(resp, "_parsed", undefined);
      if (resp.is_json) {
        try {
          setHiddenProp(resp, "_parsed", JSON.parse(String(resp.body_raw == null ? "" : resp.body_raw)));
          setHiddenProp(resp, "_parseOk", true);
        } catch (e) {
          setHiddenProp(resp, "_parsed", undefined);
        }
      }
    }
    return { ok: resp._parseOk, value: resp._parsed };
  }

  // The page-made pretty text re-indents the body's own text, so big numbers keep every digit.
  function getPrettyText(resp) {
    if (!resp) return "";
    if (resp.body_pretty) return resp.body_pretty;
    if (typeof resp._lazyPretty === "string") return resp._lazyPretty;
    const raw = resp.body_raw == null ? "" : String(resp.body_raw);
    let text = raw;
    if (getParsedJson(resp).ok) {
      // The script's own writer is fast but prints numbers from doubles; it serves only when
      // no number in the body could read differently (long digit runs, trailing zeros,
      // exponents, -0, tiny decimals). Otherwise the body text itself is re-indented.
      let pretty = null;
      if (!NUMBER_TEXT_AT_RISK.test(raw)) {
        try {
          pretty = JSON.stringify(resp._parsed, null, 2);
        } catch (e) {
          pretty = null; // nested deeper than the writer's stack
        }
      }
      if (pretty === null) pretty = prettyJsonExact(raw);
      // Nesting too deep to indent within bounds: the body is shown as it came.
      if (pretty !== null) text = pretty;
    }
    setHiddenProp(resp, "_lazyPretty", text);
    return text;
  }

  function bindDebouncedFilter(input, tab, bodySize, update) {
    const delay = bodySize > FILTER_DEBOUNCE_ABOVE_BYTES ? FILTER_DEBOUNCE_MS : 0;
    let timer = null;
    input.addEventListener("input", () => {
      tab.respFilter = input.value;
      if (timer) { clearTimeout(timer); timer = null; }
      if (delay === 0 || input.value.trim() === "") { update(); return; }
      timer = setTimeout(() => { timer = null; update(); }, delay);
    });
  }

  return {
    setHiddenProp,
    getParsedJson,
    getPrettyText,
    bindDebouncedFilter,
  };
});

// Values derived from a response record, kept on the record itself (hidden from JSON) so each
// is computed at most once, and the debounced link between the filter field and a body view.
import { prettyJsonExact, mayHoldInexactNumbers, numberTextsOf, NumberTexts } from "../tools/json-text.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */
/** @typedef {import("../state/state.js").ResponseData} ResponseData */
/** @typedef {import("../tools/json-text.js").JsonValue} JsonValue */

const FILTER_DEBOUNCE_MS = 160;
const FILTER_DEBOUNCE_ABOVE_BYTES = 65536;

/**
 * @param {Object<string, *>} obj
 * @param {string} name
 * @param {*} value
 */
function setHiddenProp(obj, name, value) {
  Object.defineProperty(obj, name, { value, writable: true, configurable: true, enumerable: false });
}

/**
 * @param {ResponseData} resp
 */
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

/**
 * A body's value built elsewhere (while it arrived), kept as if parsed here; with
 * `exactNumbers` every number of it is known to print as it was written.
 * @param {ResponseData} resp
 * @param {JsonValue} value
 * @param {boolean} [exactNumbers]
 */
function adoptParsedJson(resp, value, exactNumbers) {
  setHiddenProp(resp, "_jsonCached", true);
  setHiddenProp(resp, "_parseOk", true);
  setHiddenProp(resp, "_parsed", value);
  if (exactNumbers) setHiddenProp(resp, "_numberTexts", new NumberTexts());
}

/**
 * The text each number of the body was sent as, for the views (a NumberTexts of the parsed
 * body; empty when the body is not JSON).
 * @param {ResponseData} resp
 */
function getNumberTexts(resp) {
  if (!resp) return new NumberTexts();
  if (!resp._numberTexts) {
    const parsed = getParsedJson(resp);
    const raw = resp.body_raw == null ? "" : String(resp.body_raw);
    setHiddenProp(resp, "_numberTexts", parsed.ok ? numberTextsOf(raw, parsed.value) : new NumberTexts());
  }
  return resp._numberTexts;
}

/**
 * Pretty text of a JSON body is made here from the body's own text (never the back end's
 * indented copy, which writes numbers from its own reading of them), so every number reads
 * as it was sent; other bodies show the back end's copy or the raw text.
 * @param {ResponseData} resp
 */
function getPrettyText(resp) {
  if (!resp) return "";
  if (typeof resp._lazyPretty === "string") return resp._lazyPretty;
  const raw = resp.body_raw == null ? "" : String(resp.body_raw);
  let text = resp.body_pretty || raw;
  if (getParsedJson(resp).ok) {
    // The script's own writer is fast but prints numbers from doubles; it serves only when
    // no number in the body could read differently (long digit runs, trailing zeros,
    // exponents, -0, tiny decimals). Otherwise the body text itself is re-indented.
    text = raw;
    let pretty = null;
    if (!mayHoldInexactNumbers(raw)) {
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

/**
 * @param {HTMLInputElement} input
 * @param {PageTab} tab
 * @param {number} bodySize
 * @param {() => void} update
 */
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

export { setHiddenProp, getParsedJson, adoptParsedJson, getNumberTexts, getPrettyText, bindDebouncedFilter };

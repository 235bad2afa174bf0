// Capture rules: the grid, the JSONPath subset, applying rules to the current response and
// the dialog that binds a picked response value to an environment variable.
import { isBlankText, showToast } from "../shell/shell.js";
import * as dialogs from "../dialogs/dialog.js";
import { state, activeTab, setLists, setActiveEnvId } from "../state/state.js";
import { normalizeRows, isExtractorBlank, emptyExtractor } from "../state/request.js";
import { ExactJsonNumber, parseJsonLossless, compactJsonLossless } from "../tools/json-text.js";
import * as rpc from "../shell/rpc.js";
import { noteEdit, renderChromeBar, schedulePreview } from "../state/tabs.js";
import { gridEl, gridHead, gridInput, mountRowGrid } from "./grids.js";
import { hooks } from "../shell/hooks.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */
/** @typedef {import("../tools/json-text.js").JsonValue} JsonValue */

/**
 * @param {JsonValue} root
 * @param {string} pathText
 */
function evalJsonPathJs(root, pathText) {
  if (root === undefined || isBlankText(pathText)) return undefined;
  let rest = String(pathText).trim();
  if (rest.startsWith("$")) rest = rest.slice(1);
  let cur = root;
  const member = (obj, key) => {
    if (Array.isArray(obj)) return /^(0|[1-9]\d*)$/.test(key) ? obj[Number(key)] : undefined;
    if (obj === null || typeof obj !== "object" || obj instanceof ExactJsonNumber) return undefined;
    return Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined;
  };
  while (rest !== "" && cur !== undefined && cur !== null) {
    if (rest.startsWith(".")) rest = rest.slice(1);
    if (rest === "") break;
    if (rest.startsWith("[")) {
      const afterBracket = rest.slice(1).replace(/^ +/, "");
      const q = afterBracket[0];
      if (q === '"' || q === "'") {
        let key = "";
        let i = 1;
        for (; i < afterBracket.length && afterBracket[i] !== q; i++) {
          if (afterBracket[i] === "\\" && i + 1 < afterBracket.length) i++;
          key += afterBracket[i];
        }
        if (i >= afterBracket.length) return undefined;
        const tail = afterBracket.slice(i + 1).replace(/^ +/, "");
        if (!tail.startsWith("]")) return undefined;
        cur = member(cur, key);
        rest = tail.slice(1);
        continue;
      }
      const close = rest.indexOf("]");
      if (close < 0) return undefined;
      const idxText = rest.slice(1, close).trim();
      if (idxText !== "" && !/^[+-]?\d+$/.test(idxText)) return undefined;
      if (!Array.isArray(cur)) return undefined;
      let idx = idxText === "" ? 0 : parseInt(idxText, 10);
      if (idx < 0) idx += cur.length;
      cur = idx >= 0 && idx < cur.length ? cur[idx] : undefined;
      rest = rest.slice(close + 1);
      continue;
    }
    const m = /^[^.[]*/.exec(rest);
    cur = member(cur, m[0]);
    rest = rest.slice(m[0].length);
  }
  return cur;
}

/**
 * @param {string} pathText
 */
function inferVarNameFromPath(pathText) {
  let p = String(pathText == null ? "" : pathText);
  if (p.startsWith("$")) {
    p = p.slice(1);
    if (p.startsWith(".")) p = p.slice(1);
  }
  p = p.replace(/\[\d+\]/g, "");
  const pieces = p.split(/[.[\]"']+/).filter((x) => x !== "");
  const last = pieces.length ? pieces[pieces.length - 1] : "captured_value";
  return last.replace(/[^A-Za-z0-9_]/g, "_");
}

function stripVarBraces(text) {
  let t = String(text == null ? "" : text);
  if (t.startsWith("{{")) t = t.slice(2);
  if (t.endsWith("}}")) t = t.slice(0, -2);
  return t;
}

// A captured value as text; kept number texts are written as they came in the response.
function capturedValueText(v) {
  if (v === undefined || v === null) return "";
  if (typeof v === "string") return v;
  return compactJsonLossless(v);
}

// Takes the environments of an upsert answer; false (after an error toast) when the value
// was not stored, so the caller does not follow up with a success toast.
function applyEnvAnswer(result) {
  const ans = result.data;
  if (ans && Array.isArray(ans.environments)) setLists(ans, "environments");
  if (ans && "active_env_id" in ans) setActiveEnvId(ans.active_env_id);
  return !rpc.report(result);
}

/**
 * @param {HTMLElement} container
 * @param {PageTab} tab
 */
function renderCaptureEditor(container, tab) {
  normalizeRows(tab.request);
  const rows = tab.request.extractors;
  const bar = gridEl("div", "body-bar");
  bar.append(gridEl("span", "caption", "Automatically save response fields into the active Environment on every run"), gridEl("span", "grow"));
  if (tab.response) {
    const apply = gridEl("button", "ctrl-btn btn-small", "Apply to Current Response");
    apply.id = "btnApplyExtractorsNow";
    apply.type = "button";
    apply.addEventListener("click", () => applyExtractorsNow(tab));
    bar.append(apply);
  }
  container.append(bar);
  const grid = gridEl("div", "cap-grid");
  grid.append(gridHead(["", "Source", "JSONPath / Header", "Variable", { text: "Secret", center: true }, ""]));
  mountRowGrid(grid, rows, {
    isGhost: isExtractorBlank,
    needsNewRow: (list) => !list.length || !isExtractorBlank(list[list.length - 1]),
    makeEmpty: emptyExtractor,
    after() {
      hooks.updateTabCounters();
      renderChromeBar();
      hooks.renderUrlSection();
    },
    buildLine(line, rule, api) {
      const cb = api.checkbox;
      const source = gridEl("select", "cap-select");
      for (const [v, l] of [["body", "Body JSON"], ["header", "Header"], ["status", "Status"]]) {
        const o = gridEl("option", "", l);
        o.value = v;
        source.append(o);
      }
      source.value = rule.source || "body";
      const path = gridInput(rule.path, "", true);
      const variable = gridInput(rule.variable, "variable_name", true);
      const secret = gridEl("input", "cap-secret");
      secret.type = "checkbox";
      secret.checked = !!rule.secret;
      const rm = api.removeButton;
      const drawPath = () => {
        const src = rule.source || "body";
        path.disabled = src === "status";
        path.value = src === "status" ? "HTTP Status Code" : rule.path || "";
        path.placeholder = src === "header" ? "x-auth-token or cookie:sid" : src === "body" ? "$.data.accessToken" : "";
      };
      const drawVarHint = () => {
        variable.placeholder = !rule.variable && (rule.source || "body") === "body" && rule.path
          ? inferVarNameFromPath(rule.path) : "variable_name";
      };
      drawPath();
      drawVarHint();
      source.addEventListener("change", () => {
        rule.source = source.value;
        if (rule.source === "status") rule.path = "";
        drawPath();
        drawVarHint();
        api.rowChanged();
      });
      path.addEventListener("input", () => {
        rule.path = path.value;
        drawVarHint();
        api.rowChanged();
      });
      variable.addEventListener("input", () => {
        rule.variable = stripVarBraces(variable.value);
        drawVarHint();
        api.rowChanged();
      });
      secret.addEventListener("change", () => {
        rule.secret = secret.checked;
        api.rowChanged();
      });
      line.append(cb, source, path, variable, secret, rm);
    },
  });
  container.append(grid);
}

// The response body read once per record, keeping number texts.
function losslessBodyOf(resp) {
  if (!Object.prototype.hasOwnProperty.call(resp, "_losslessBody")) {
    const parsed = resp.is_json === false ? { ok: false } : parseJsonLossless(resp.body_raw);
    Object.defineProperty(resp, "_losslessBody", { value: parsed, writable: true, configurable: true, enumerable: false });
  }
  return resp._losslessBody;
}

async function applyExtractorsNow(tab) {
  const resp = tab.response;
  if (!resp) return;
  if (resp._bodyLoad) {
    showToast("The response body is still loading", true);
    return;
  }
  const body = losslessBodyOf(resp);
  let count = 0;
  let failed = false;
  for (const rule of tab.request.extractors || []) {
    if (rule.enabled === false || isExtractorBlank(rule) || isBlankText(rule.variable)) continue;
    let value;
    if (rule.source === "header") {
      const name = String(rule.path || "").trim().toLowerCase();
      const hit = (resp.headers || []).find((h) => String(h[0]).toLowerCase() === name);
      value = hit ? hit[1] : undefined;
    } else if (rule.source === "status") {
      value = String(resp.status);
    } else {
      if (!body.ok) continue;
      value = evalJsonPathJs(body.value, rule.path);
    }
    if (value === undefined || value === null) continue;
    const result = await rpc.call("/rpc/env/upsert-var", { key: rule.variable.trim(), value: capturedValueText(value), secret: !!rule.secret });
    if (!applyEnvAnswer(result)) failed = true;
    count++;
  }
  renderChromeBar();
  schedulePreview();
  if (failed) return;
  if (count) showToast("Updated " + count + (count === 1 ? " variable" : " variables"));
  else showToast("No matching fields in current response", true);
}

/**
 * @param {string} pathText
 * @param {JsonValue} value
 */
function openBindVariableModal(pathText, value) {
  const tab = activeTab();
  if (!tab) return;
  const path = pathText == null ? "" : String(pathText);
  const valueText = capturedValueText(value);
  const suggested = inferVarNameFromPath(path);
  const looksSecret = /token|secret|password|jwt|key|auth|session/i.test(suggested);
  const env = state.environments.find((e) => e.id === state.activeEnvId) || state.environments[0];
  const envName = env ? env.name : "Local";
  const body = document.getElementById("bindVarBody");
  body.textContent = "";
  const form = gridEl("div", "bind-form");
  const row = (labelNodes, input) => {
    const l = gridEl("label", "f-row");
    const caption = gridEl("span", "bind-label");
    caption.append(...labelNodes);
    l.append(caption, input);
    return l;
  };
  const pathIn = gridEl("input", "f-in");
  pathIn.id = "bvPath";
  pathIn.value = path;
  pathIn.spellcheck = false;
  const nameIn = gridEl("input", "f-in");
  nameIn.id = "bvVarName";
  nameIn.value = suggested;
  nameIn.placeholder = "access_token";
  nameIn.spellcheck = false;
  form.append(row(["JSONPath"], pathIn));
  form.append(row(["Variable Name (", gridEl("code", "", "{{...}}"), " in " + envName + ")"], nameIn));
  form.append(gridEl("div", "bind-value", "Value: " + (valueText === "" ? "(null / empty)" :
    valueText.length > 90 ? valueText.slice(0, 90) + "…" : valueText)));
  const check = (id, checked, nodes) => {
    const l = gridEl("label", "bind-check");
    const c = gridEl("input");
    c.type = "checkbox";
    c.id = id;
    c.checked = checked;
    const caption = gridEl("span");
    caption.append(...nodes);
    l.append(c, caption);
    form.append(l);
    return c;
  };
  const setNow = check("bvSetNow", true, ["Set current value into ", gridEl("b", "", envName), " immediately"]);
  const saveRule = check("bvSaveRule", true, ["Auto-capture on every future run of ", gridEl("b", "", tab.request.name || "this request")]);
  const secret = check("bvSecret", looksSecret, ["Mark variable as Secret"]);
  const actions = gridEl("div", "dialog-actions");
  const cancel = gridEl("button", "ctrl-btn subtle", "Cancel");
  cancel.id = "bvCancel";
  const confirm = gridEl("button", "btn-primary", "Bind Variable");
  confirm.id = "bvConfirm";
  actions.append(cancel, confirm);
  form.append(actions);
  body.append(form);
  const backdrop = document.getElementById("bindVarBackdrop");
  const close = () => dialogs.closeDialog(backdrop);
  cancel.addEventListener("click", close);
  const doConfirm = async () => {
    const variable = stripVarBraces(nameIn.value.trim()).trim();
    const p = pathIn.value.trim();
    if (!variable) {
      showToast("Please enter a variable name", true);
      return;
    }
    let stored = true;
    if (setNow.checked) {
      stored = applyEnvAnswer(await rpc.call("/rpc/env/upsert-var", { key: variable, value: valueText, secret: secret.checked }));
    }
    if (saveRule.checked && p) {
      const req = tab.request;
      normalizeRows(req);
      const existing = req.extractors.find((x) => !isExtractorBlank(x) && String(x.variable || "").trim() === variable);
      if (existing) {
        Object.assign(existing, { enabled: true, source: "body", path: p, secret: secret.checked });
      } else {
        req.extractors.splice(req.extractors.length - 1, 0, { enabled: true, source: "body", path: p, variable, secret: secret.checked });
      }
      normalizeRows(req);
      noteEdit(tab);
    }
    close();
    renderChromeBar();
    hooks.renderUrlSection();
    hooks.renderRequestPane();
    schedulePreview();
    if (stored) showToast("Bound " + p + " → {{" + variable + "}}");
  };
  confirm.addEventListener("click", doConfirm);
  nameIn.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      doConfirm();
    }
  });
  dialogs.openDialog(backdrop);
  setTimeout(() => { nameIn.focus(); nameIn.select(); }, 15);
}

export { evalJsonPathJs, inferVarNameFromPath, renderCaptureEditor, openBindVariableModal };

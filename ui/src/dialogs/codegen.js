// The code snippet dialog: one request shown as code in six forms (the back end writes them),
// with the active environment's variables resolved or left as placeholders, and copied.
import * as dialogs from "./dialog.js";
import { state, activeTab } from "../state/state.js";
import { createBlankRequest } from "../state/request.js";
import { cloneRequestForBackend } from "../state/url.js";
import * as rpc from "../shell/rpc.js";
import { copyTextWithToast } from "../tools/clipboard.js";
import { gridEl } from "../composer/grids.js";
import { markTab, wireTablist } from "../shell/tablist.js";
/** @typedef {import("../state/state.js").ApiRequest} ApiRequest */

function byId(id) { return document.getElementById(id); }

// The request the dialog shows: the one it was opened for, else the active tab's.
function subject() {
  if (state.codegenTargetReq) return state.codegenTargetReq;
  const tab = activeTab();
  return tab ? cloneRequestForBackend(tab) : createBlankRequest();
}

let renderSeq = 0;

/** @returns {Promise<void>} */
async function renderCodegenBody() {
  for (const b of /** @type {NodeListOf<HTMLElement>} */ (byId("codegenTabs").querySelectorAll(".u-tab"))) {
    markTab(b, b.dataset.clng === state.codegenLang);
  }
  const seq = ++renderSeq;
  const result = await rpc.call("/rpc/codegen", {
    lang: state.codegenLang,
    request: subject(),
    resolve_vars: state.codegenResolveVars,
  });
  // A later render (another tab, the toggle) has taken over.
  if (seq !== renderSeq) return;
  let code;
  if (result.ok) code = result.data && typeof result.data.code === "string" ? result.data.code : "";
  else code = result.error || "// Failed to generate snippet";

  const body = byId("codegenBody");
  body.textContent = "";
  const row = gridEl("div", "codegen-row");
  const label = gridEl("label", "codegen-resolve");
  const chk = gridEl("input");
  chk.type = "checkbox";
  chk.id = "chkCodegenResolve";
  chk.checked = !!state.codegenResolveVars;
  chk.addEventListener("change", () => {
    state.codegenResolveVars = chk.checked;
    renderCodegenBody();
  });
  label.append(chk, document.createTextNode("Resolve active environment "), gridEl("code", "", "{{variables}}"));
  const copy = gridEl("button", "btn-primary codegen-copy", "Copy Snippet");
  copy.type = "button";
  copy.id = "btnCopySnippet";
  copy.addEventListener("click", () => copyTextWithToast(code, "Copied code snippet"));
  row.append(label, copy);
  const pre = gridEl("pre", "codegen-pre", code);
  pre.id = "codegenPre";
  body.append(row, pre);
}

/**
 * Opens the dialog for the given request (a copy the caller made), else the active tab's.
 * @param {ApiRequest} [req]
 */
function openCodegenModal(req) {
  const tab = activeTab();
  state.codegenTargetReq = req || (tab ? cloneRequestForBackend(tab) : createBlankRequest());
  dialogs.openDialog("codegenBackdrop");
  renderCodegenBody();
}

function wireTabs() {
  wireTablist(byId("codegenTabs"), "Language");
  for (const b of /** @type {NodeListOf<HTMLElement>} */ (byId("codegenTabs").querySelectorAll(".u-tab"))) {
    b.addEventListener("click", () => {
      state.codegenLang = b.dataset.clng;
      renderCodegenBody();
    });
  }
}

wireTabs();

export { openCodegenModal, renderCodegenBody };

// The context menu and the one-line name prompt (quick prompt) the sidebar's actions use.
import { el } from "./shell.js";
import * as dialogs from "../dialogs/dialog.js";

const byId = (id) => document.getElementById(id);

/**
 * @param {number} x
 * @param {number} y
 * @param {Array<Object<string, *>>} entries
 */
function showContextMenu(x, y, entries) {
  const menu = byId("ctxMenu");
  menu.textContent = "";
  for (const entry of entries) {
    if (!entry || entry.separator) {
      menu.append(el("div", "ctx-sep"));
      continue;
    }
    const b = el("button", entry.danger ? "ctx-item danger" : "ctx-item", entry.label);
    b.type = "button";
    b.addEventListener("click", (e) => {
      e.stopPropagation();
      hideContextMenu();
      entry.action();
    });
    menu.append(b);
  }
  menu.style.display = "block";
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - w - 8)) + "px";
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - h - 8)) + "px";
}

/** @returns {void} */
function hideContextMenu() { byId("ctxMenu").style.display = "none"; }

// ---- Name prompt ----

let promptReceiver = null;

/**
 * @param {string} title
 * @param {string} label
 * @param {string} [initial=""]
 * @param {string} [placeholder=""]
 * @param {string} [confirmText="Save"]
 */
function openQuickPrompt(title, label, initial = "", placeholder = "", confirmText = "Save") {
  byId("quickPromptTitle").textContent = title;
  byId("quickPromptLabel").textContent = label;
  byId("btnConfirmQuickPrompt").textContent = confirmText;
  const input = /** @type {HTMLInputElement} */ (byId("quickPromptInput"));
  input.value = initial;
  input.placeholder = placeholder;
  dialogs.openDialog("quickPromptBackdrop");
  setTimeout(() => { input.focus(); input.select(); }, 15);
  return new Promise((resolve) => { promptReceiver = resolve; });
}

/**
 * @param {string} text
 */
function finishQuickPrompt(text) {
  dialogs.closeDialog("quickPromptBackdrop");
  const receiver = promptReceiver;
  promptReceiver = null;
  if (receiver) receiver(text == null ? null : String(text));
}

export { showContextMenu, hideContextMenu, openQuickPrompt, finishQuickPrompt };

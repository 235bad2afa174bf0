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

// ---- Popup menus from the keyboard ----

/**
 * A popup menu (the method and environment menus) from the keyboard: Down or Up on its
 * button opens it at the item `current()` gives (else the first or the last); in it the
 * arrow keys (round), Home and End move between the items (role menuitem); Escape closes it
 * and gives focus back to the button, Tab closes it. Picking an item puts focus back on the
 * button first, so a dialog the item opens gives it back there.
 * @param {HTMLElement} menu
 * @param {HTMLElement} trigger
 * @param {() => number} current  the index of the current item, or -1
 */
function wireMenuKeys(menu, trigger, current) {
  menu.setAttribute("role", "menu");
  trigger.setAttribute("aria-haspopup", "menu");
  const items = () => Array.from(/** @type {NodeListOf<HTMLElement>} */ (menu.querySelectorAll('[role="menuitem"]')));
  const focusItem = (i) => {
    const list = items();
    if (list.length) list[(i + list.length) % list.length].focus();
  };
  trigger.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    for (const other of document.querySelectorAll(".popover-menu.open")) if (other !== menu) other.classList.remove("open");
    menu.classList.add("open");
    const at = current();
    focusItem(at >= 0 ? at : e.key === "ArrowUp" ? -1 : 0);
  });
  menu.addEventListener("keydown", (e) => {
    const at = items().indexOf(/** @type {HTMLElement} */ (document.activeElement));
    const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: -1 };
    if (e.key in moves) {
      e.preventDefault();
      focusItem(moves[e.key]);
    } else if (e.key === "Escape") {
      menu.classList.remove("open");
      trigger.focus();
    } else if (e.key === "Tab") {
      menu.classList.remove("open");
    }
  });
  menu.addEventListener("click", () => {
    if (menu.contains(document.activeElement)) trigger.focus();
  }, true);
}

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

export { showContextMenu, hideContextMenu, wireMenuKeys, openQuickPrompt, finishQuickPrompt };

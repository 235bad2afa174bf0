// Opening and closing the page's dialogs (a backdrop holding one dialog box) with the
// keyboard focus kept in the open one: on opening, focus moves to the dialog's first field
// (else its first control); Tab and Shift+Tab go round inside the dialog; focus that leaves
// it is brought back; closing gives focus back to what had it when the dialog opened.
// Escape is the page's key handler's, which closes the dialogs that may be dismissed.


const FOCUSABLE = 'button, [href], input:not([type="hidden"]), select, textarea, [tabindex], [contenteditable="true"]';
const FIELDS = 'input:not([type="hidden"]), select, textarea';

// Open dialogs, the last on top: { backdrop, opener, openerId, auto, watcher }.
const stack = [];

function backdropOf(x) { return typeof x === "string" ? document.getElementById(x) : x; }
function boxOf(backdrop) { return backdrop.querySelector(".dialog, .cmdk-dialog") || backdrop; }

/**
 * @param {string | HTMLElement} x
 */
function isDialogOpen(x) { return backdropOf(x).classList.contains("open"); }

// The dialog on top; dialogs closed by other means than closeDialog drop out here.
function top() {
  for (let i = stack.length - 1; i >= 0; i--) {
    if (stack[i].backdrop.classList.contains("open")) return stack[i];
    stack[i].watcher.disconnect();
    stack.splice(i, 1);
  }
  return null;
}

// The controls Tab reaches in `box`, in document order.
function focusables(box) {
  return Array.from(box.querySelectorAll(FOCUSABLE)).filter((n) =>
    !n.disabled && n.tabIndex >= 0 && n.getClientRects().length > 0 && getComputedStyle(n).visibility !== "hidden");
}

// Where focus goes in: the first field, else the first control of the dialog's body, else
// its first control (the close button), else the box itself.
function firstTarget(box) {
  const shown = focusables(box);
  return shown.find((n) => n.matches(FIELDS)) || shown.find((n) => n.closest(".dialog-body")) || shown[0] || box;
}

function focusInto(entry) {
  const box = boxOf(entry.backdrop);
  const target = firstTarget(box);
  if (target === box && !box.hasAttribute("tabindex")) box.tabIndex = -1;
  entry.auto = target;
  target.focus();
}

// The dialog's name for assistive technology: its title.
function labelBox(backdrop) {
  const box = boxOf(backdrop);
  if (box.getAttribute("role") === "dialog") return;
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-modal", "true");
  const title = box.querySelector(".dialog-title");
  if (title) {
    if (!title.id) title.id = backdrop.id + "Title";
    box.setAttribute("aria-labelledby", title.id);
  }
}

/**
 * Shows the dialog of `backdrop` (an element or its id) and moves focus into it. The body
 * may be drawn after this call (at once or when an answer arrives): focus goes in once the
 * current script has run, moves on to a field that appears while it still rests where it
 * was put, and comes back when a redraw removed the focused element.
 * @param {string | HTMLElement} x
 */
function openDialog(x) {
  const backdrop = backdropOf(x);
  top();
  if (stack.some((e) => e.backdrop === backdrop)) return;
  labelBox(backdrop);
  const opener = document.activeElement;
  const box = boxOf(backdrop);
  const entry = { backdrop, opener, openerId: opener ? opener.id : "", auto: null, watcher: null };
  entry.watcher = new MutationObserver(() => {
    if (top() !== entry) return;
    const at = document.activeElement;
    const lost = !at || at === document.body || !backdrop.contains(at);
    const better = at === entry.auto && !at.matches(FIELDS) && firstTarget(box) !== at;
    if (lost || better) focusInto(entry);
  });
  entry.watcher.observe(box, { childList: true, subtree: true });
  stack.push(entry);
  backdrop.classList.add("open");
  queueMicrotask(() => { if (top() === entry) focusInto(entry); });
}

/**
 * Hides the dialog and gives focus back to what had it before, unless focus has already
 * moved on outside the dialog.
 * @param {string | HTMLElement} x
 */
function closeDialog(x) {
  const backdrop = backdropOf(x);
  const at = stack.findIndex((e) => e.backdrop === backdrop);
  backdrop.classList.remove("open");
  if (at < 0) return;
  const [entry] = stack.splice(at, 1);
  entry.watcher.disconnect();
  const focused = document.activeElement;
  if (focused && focused !== document.body && !backdrop.contains(focused)) return;
  const back = entry.opener && entry.opener.isConnected ? entry.opener
    : entry.openerId ? document.getElementById(entry.openerId) : null;
  const under = top();
  if (back && (!under || under.backdrop.contains(back))) back.focus();
  else if (under) focusInto(under);
}

// Tab and Shift+Tab go round inside the dialog on top (a control that uses Tab itself, such
// as a code editor, keeps it by preventing the default).
document.addEventListener("keydown", (e) => {
  if (e.key !== "Tab" || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
  const entry = top();
  if (!entry) return;
  const box = boxOf(entry.backdrop);
  const list = focusables(box);
  entry.auto = null;
  if (!list.length) {
    e.preventDefault();
    focusInto(entry);
    return;
  }
  const at = list.indexOf(document.activeElement);
  if (e.shiftKey && at <= 0) {
    e.preventDefault();
    list[list.length - 1].focus();
  } else if (!e.shiftKey && (at < 0 || at === list.length - 1)) {
    e.preventDefault();
    list[0].focus();
  }
});

// Focus that lands outside the dialog on top (a click on the page behind cannot reach it,
// but a script or the browser may move it) goes back in.
document.addEventListener("focusin", (e) => {
  const entry = top();
  if (entry && !entry.backdrop.contains(e.target)) focusInto(entry);
});

export { openDialog, closeDialog, isDialogOpen };

// The shell: page-wide constants and icons, ids, HTML escaping, the toast.


/** @type {string[]} the request methods, in the method menu's order */
const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "SSE", "WS"];
/** @type {Object<string, string>} SVG markup by name */
const ICONS = {
  trash: '<svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 4.5h11M6.5 4.5V3h3v1.5M4 4.5l.7 8.5h6.6l.7-8.5"/></svg>',
  plus: '<svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"><path d="M8 3v10M3 8h10"/></svg>',
  chevronDown: '<svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M4 6l4 4 4-4"/></svg>',
  chevronRight: '<svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M6 4l4 4-4 4"/></svg>',
  folder: '<svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round"><path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3l1.5 1.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z"/></svg>',
  more: '<svg width="13" height="13" viewBox="0 0 16 16" fill="currentColor"><circle cx="3.5" cy="8" r="1.3"/><circle cx="8" cy="8" r="1.3"/><circle cx="12.5" cy="8" r="1.3"/></svg>',
  check: '<svg width="9" height="9" viewBox="0 0 12 12" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 6.2l2.3 2.3 4.7-4.8"/></svg>',
  x: '<svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"><path d="M4 4l8 8M12 4l-8 8"/></svg>',
};
/** @type {string} the version shown until the back end names its own */
const FALLBACK_APP_VERSION = "__APP_VERSION__";
/** @type {boolean} */
const IS_MAC = /Mac/.test(navigator.userAgent);

/** @returns {string} */
function uid() {
  if (window.crypto && typeof window.crypto.randomUUID === "function") return window.crypto.randomUUID();
  return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (c) => {
    const r = Math.floor(Math.random() * 16);
    return (c === "x" ? r : (r & 3) | 8).toString(16);
  });
}

/**
 * @param {*} s
 */
function isBlankText(s) { return String(s == null ? "" : s).trim() === ""; }

/**
 * @param {*} value
 */
function escapeHtml(value) {
  if (value === undefined || value === null) return "";
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

let toastTimer = null;
/**
 * @param {*} message
 * @param {boolean} [isError=false]
 */
function showToast(message, isError = false) {
  const el = document.getElementById("toast");
  el.textContent = message == null ? "" : String(message);
  el.className = isError ? "toast show err" : "toast show";
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.className = "toast"; toastTimer = null; }, 2200);
}

// A new element of one of ICONS, cloned from a parsed copy (cheaper than parsing its markup
// again for every row that shows it).
const parsedIcons = Object.create(null);
/**
 * @param {string} name
 */
function iconNode(name) {
  let proto = parsedIcons[name];
  if (!proto) {
    const t = document.createElement("template");
    t.innerHTML = ICONS[name];
    proto = parsedIcons[name] = t.content.firstChild;
  }
  return proto.cloneNode(true);
}

/**
 * A new element with an optional class and text (set as text, never as markup).
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} [cls]
 * @param {string} [text]
 * @returns {HTMLElementTagNameMap[K]}
 */
function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

/**
 * Sets a node's text only when it differs: a redraw that changes nothing leaves the page
 * untouched (each write makes the window lay out and paint again).
 * @param {Node} node
 * @param {string} text
 */
function writeText(node, text) { if (node.textContent !== text) node.textContent = text; }

/**
 * Sets an element's class attribute only when it differs.
 * @param {Element} node
 * @param {string} name
 */
function writeClass(node, name) { if (node.className !== name) node.className = name; }

export { METHODS, ICONS, FALLBACK_APP_VERSION, IS_MAC, uid, isBlankText, escapeHtml, showToast, el, iconNode, writeText, writeClass };

// Copying and pasting text: through the back end's clipboard route; without a window (the
// page in a browser) through the browser's own clipboard. The toast says whether it worked.
import { showToast } from "../shell/shell.js";
import * as rpc from "../shell/rpc.js";

function hasWindowlessClipboard(result) {
  return !!(result && result.data && result.data.unavailable);
}

// The browser's clipboard: the async API, else a selected text area and the copy command.
async function browserCopy(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return "";
    } catch {
      // not allowed here: the copy command below
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  return copied ? "" : "the browser refused to copy";
}

/**
 * Gives true when the text was copied; a failure shows "Copy failed: <reason>" and never
 * the success message.
 * @param {string} text
 * @param {string} successMessage
 */
async function copyTextWithToast(text, successMessage) {
  const value = String(text == null ? "" : text);
  const result = await rpc.call("/rpc/clipboard/write", { text: value });
  if (hasWindowlessClipboard(result)) {
    const error = await browserCopy(value);
    if (error) {
      showToast("Copy failed: " + error, true);
      return false;
    }
  } else if (rpc.report(result, "Copy failed")) {
    return false;
  }
  showToast(successMessage);
  return true;
}

/**
 * The clipboard's text ("" when it holds none or cannot be read).
 * @returns {Promise<string>}
 */
async function readClipboardText() {
  const result = await rpc.call("/rpc/clipboard/read");
  if (hasWindowlessClipboard(result) || !result.ok) {
    try {
      if (navigator.clipboard && navigator.clipboard.readText) return String(await navigator.clipboard.readText());
    } catch {
      // not allowed: nothing to paste
    }
    return "";
  }
  return typeof result.data.text === "string" ? result.data.text : "";
}

export { copyTextWithToast, readClipboardText };

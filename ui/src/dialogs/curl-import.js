// cURL import: a pasted command line becomes a request in a tab of its own, marked unsaved.
// The back end reads the command; the URL field's paste detection and the import dialog call
// importCurlString.
import { showToast } from "../shell/shell.js";
import { activeTab } from "../state/state.js";
import * as rpc from "../shell/rpc.js";
import { openRequestInTab, setSavedForm, renderAll } from "../state/tabs.js";

/**
 * Gives true when the command was imported; a refusal shows the back end's message.
 * @param {string} text
 */
async function importCurlString(text) {
  const result = await rpc.call("/rpc/curl/parse", { curl: String(text == null ? "" : text) });
  if (!result.ok || !result.data || !result.data.request) {
    if (!rpc.report(result, "")) showToast("Invalid cURL command", true);
    return false;
  }
  openRequestInTab(result.data.request, null);
  // The command's request is saved nowhere yet.
  setSavedForm(activeTab(), null);
  renderAll();
  showToast("Imported cURL");
  return true;
}

export { importCurlString };

// cURL import: a pasted command line becomes a request in a tab of its own, marked unsaved.
// The back end reads the command; the URL field's paste detection and the import dialog call
// importCurlString.
Tarmel.define("curlImport", ["shell", "state", "rpc", "tabs"], (shell, pageState, rpc, tabs) => {
  "use strict";

  const { showToast, provide } = shell;
  const { openRequestInTab, markDirty, renderAll } = tabs;
  const { activeTab } = pageState;

  // Gives true when the command was imported; a refusal shows the back end's message.
  async function importCurlString(text) {
    const result = await rpc.call("/rpc/curl/parse", { curl: String(text == null ? "" : text) });
    if (!result.ok || !result.data || !result.data.request) {
      if (!rpc.report(result, "")) showToast("Invalid cURL command", true);
      return false;
    }
    openRequestInTab(result.data.request, null);
    markDirty(activeTab());
    renderAll();
    showToast("Imported cURL");
    return true;
  }

  provide("importCurlString", importCurlString);
  return { importCurlString };
});

// Copying text: through the back end's clipboard route; the toast says whether it worked.
Tarmel.define("clipboard", ["shell", "rpc"], (shell, rpc) => {
  "use strict";

  const { showToast } = shell;

  // Gives true when the text was copied; a failure shows "Copy failed: <reason>".
  async function copyTextWithToast(text, successMessage) {
    const result = await rpc.call("/rpc/clipboard/write", { text: String(text == null ? "" : text) });
    if (rpc.report(result, "Copy failed")) return false;
    showToast(successMessage);
    return true;
  }

  return { copyTextWithToast };
});

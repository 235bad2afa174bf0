// What a browser page can do with files on its own, for a back end without a window: read a
// file the user picks (<input type="file">) and offer a text as a download.
/** @typedef {import("../shell/rpc.js").RpcResult} RpcResult */


/**
 * Resolves to { name, text } for the chosen file, or null when nothing was chosen.
 * @param {string} accept
 */
function pickLocalFile(accept) {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    if (accept) input.accept = accept;
    input.style.display = "none";
    let settled = false;
    const finish = (value) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(value);
    };
    input.addEventListener("change", async () => {
      const file = input.files && input.files[0];
      if (!file) { finish(null); return; }
      try {
        finish({ name: file.name, text: await file.text() });
      } catch (err) {
        finish({ name: file.name, error: err && err.message ? err.message : String(err) });
      }
    });
    input.addEventListener("cancel", () => finish(null));
    document.body.append(input);
    input.click();
  });
}

/**
 * Offers `text` as a download named `filename`.
 * @param {string} text
 * @param {string} filename
 */
function downloadText(text, filename) {
  const url = URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = filename || "download.txt";
  a.style.display = "none";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/**
 * True for an answer of a back end that has no window (no native dialogs or clipboard).
 * @param {RpcResult} result
 */
function isUnavailable(result) {
  return !!(result && result.data && result.data.unavailable);
}

export { pickLocalFile, downloadText, isUnavailable };

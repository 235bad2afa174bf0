// Nothing typed is lost when the page goes away. A save still waiting for the pause after the
// last change goes out at once when the page is hidden or unloaded (a reload, a closed browser
// tab), as a request that outlives the page. The window, before it closes, dispatches the
// event "tarmel-close" on window and waits (briefly) for the promise the page puts in the
// event's detail as `saved`, settled when the saves have been answered.
import { flushWorkspaceSave } from "./state/tabs.js";
import { flushPendingSave } from "./dialogs/environments.js";

/**
 * Sends every waiting save at once; resolves when all saves sent have been answered.
 * @param {boolean} keepalive  the page is going away
 * @returns {Promise<void>}
 */
function flushSaves(keepalive) {
  return Promise.all([flushWorkspaceSave(keepalive), flushPendingSave(keepalive)]).then(() => {});
}

/** @returns {void} */
function watchPageLeaving() {
  window.addEventListener("pagehide", () => { flushSaves(true); });
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushSaves(true);
  });
  window.addEventListener("tarmel-close", (e) => {
    const detail = e instanceof CustomEvent ? e.detail : null;
    const saved = flushSaves(false);
    if (detail && typeof detail === "object") detail.saved = saved;
  });
}

export { flushSaves, watchPageLeaving };

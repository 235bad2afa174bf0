// Nothing typed is lost when the page goes away. When the page is about to be left, hidden or
// unloaded (a reload, a closed browser tab), what is not saved yet goes out at once, as a
// request that outlives the page: whether its save was waiting for the pause after the last
// change, queued behind another or in flight. (A save too large for such a request goes out
// as usual, as early as the page learns it is being left.) The window, before it closes,
// dispatches the event "tarmel-close" on window and waits (briefly) for the promise the page
// puts in the event's detail as `saved`, settled when the saves have been answered.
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
  window.addEventListener("beforeunload", () => { flushSaves(true); });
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

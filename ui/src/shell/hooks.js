// Calls from a lower module up into a higher one. Imports run one way (shell and state, the
// RPC client, views and dialogs, events, start), so a module that must redraw or open what a
// higher module holds (the tabs redraw the sidebar, a grid edit redraws the URL line) calls it
// through `hooks`; main.js connects every hook once at start-up, before anything runs.

/**
 * @typedef {object} Hooks
 * @property {() => void} collectionsTaken  the tabs follow a new collection list (state/tabs.js)
 * @property {() => void} renderSidebar  redraws the sidebar (sidebar/sidebar.js)
 * @property {() => void} renderUrlSection  redraws the URL line and send button (composer/composer.js)
 * @property {() => void} renderRequestPane  redraws the request pane (composer/composer.js)
 * @property {() => void} updateTabCounters  recounts the request pane's tab labels (composer/composer.js)
 * @property {() => void} renderResponsePane  redraws the response pane (response/pane.js)
 * @property {() => void} openEnvModal  opens the environments dialog (dialogs/environments.js)
 * @property {(tab?: import("../state/state.js").PageTab) => Promise<void>} toggleRealtimeSession
 *   connects or disconnects the tab's live stream (streams/streams.js)
 * @property {(tab: import("../state/state.js").PageTab | undefined) => void} stopLiveSession
 *   stops the tab's live stream, if one runs (streams/streams.js)
 */

/** @type {Hooks} Filled by connectHooks; calling one before start-up throws. */
const hooks = /** @type {Hooks} */ ({});

/**
 * Connects every hook (once, at start-up).
 * @param {Hooks} fns
 */
function connectHooks(fns) {
  for (const [name, fn] of Object.entries(fns)) {
    if (typeof fn !== "function") throw new Error("hook " + name + " is not a function");
  }
  Object.assign(hooks, fns);
}

export { hooks, connectHooks };

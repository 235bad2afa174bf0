// Tab strips (the WAI-ARIA tabs pattern): the strip is a tablist, its tabs carry role tab and
// aria-selected, and only the selected tab is a Tab stop; in the strip Left and Right (round),
// Home and End move to another tab and select it, as a click on it does.

/**
 * Shows `tab` selected or not.
 * @param {HTMLElement} tab
 * @param {boolean} selected
 */
function markTab(tab, selected) {
  tab.classList.toggle("active", selected);
  tab.setAttribute("role", "tab");
  tab.setAttribute("aria-selected", selected ? "true" : "false");
  tab.tabIndex = selected ? 0 : -1;
}

/**
 * Makes `strip` a tablist named `label` and gives it its keys; its tabs are marked by
 * markTab.
 * @param {HTMLElement} strip
 * @param {string} label
 */
function wireTablist(strip, label) {
  strip.setAttribute("role", "tablist");
  strip.setAttribute("aria-label", label);
  const tabs = () => Array.from(/** @type {NodeListOf<HTMLElement>} */ (strip.querySelectorAll('[role="tab"]')));
  strip.addEventListener("keydown", (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const list = tabs();
    const at = list.indexOf(/** @type {HTMLElement} */ (document.activeElement));
    const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: list.length - 1 };
    if (at < 0 || !(e.key in moves)) return;
    e.preventDefault();
    const next = (moves[e.key] + list.length) % list.length;
    list[next].click();
    // Selecting may draw the strip anew: focus goes to the tab now in that place.
    const now = tabs()[next];
    if (now) now.focus();
  });
}

export { markTab, wireTablist };

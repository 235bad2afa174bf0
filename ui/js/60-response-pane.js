// Response pane: metrics strip, headers table and a plain, bounded body view.

(function () {
  "use strict";

  const { IS_MAC, formatJsonText, gridEl } = pageKit;

  const RESPONSE_TEXT_LIMIT = 512 * 1024;

  function setHiddenProp(obj, name, value) {
    Object.defineProperty(obj, name, { value, writable: true, configurable: true, enumerable: false });
  }

  function getPrettyText(resp) {
    if (!resp) return "";
    if (resp.body_pretty) return resp.body_pretty;
    if (resp._lazyPretty === undefined) {
      const parsed = resp.is_json ? formatJsonText(resp.body_raw) : null;
      setHiddenProp(resp, "_lazyPretty", parsed !== null ? parsed : resp.body_raw || "");
    }
    return resp._lazyPretty;
  }

  function responseShortcutsPlaceholder() {
    const mod = IS_MAC ? "⌘" : "Ctrl";
    const wrap = gridEl("div", "quiet-empty");
    const grid = gridEl("div", "shortcut-grid");
    for (const [key, label] of [["↵", "Send request"], ["K", "Command palette"], ["S", "Save to collection"], ["T", "New tab"]]) {
      const keys = gridEl("span", "keys");
      keys.append(gridEl("kbd", "", mod), gridEl("kbd", "", key));
      grid.append(keys, gridEl("span", "", label));
    }
    wrap.append(grid);
    return wrap;
  }

  function renderResponsePane() {
    const tab = activeTab();
    const content = document.getElementById("respContent");
    const metrics = document.getElementById("respMetrics");
    const counter = document.getElementById("respHeaderCount");
    content.textContent = "";
    if (!tab) return;
    document.getElementById("respDiffBadge").textContent = tab.compareResult || tab.pinnedResponse ? "•" : "";
    document.querySelectorAll("#respSubTabs .u-tab").forEach((b) => {
      b.classList.toggle("active", b.dataset.rtab === tab.respSubTab);
    });
    const quiet = () => { metrics.hidden = true; counter.textContent = ""; };
    if (tab.respSubTab === "diff") {
      if (typeof window.renderDiffPane === "function") window.renderDiffPane(content, tab);
      return;
    }
    if (tab.inFlightId) {
      quiet();
      const wait = gridEl("div", "quiet-empty");
      wait.append(gridEl("span", "spinner dark"), gridEl("span", "", "Sending..."));
      content.append(wait);
      return;
    }
    if (tab.lastError) {
      quiet();
      content.append(gridEl("div", "err-banner", tab.lastError));
      return;
    }
    const resp = tab.response;
    if (!resp) {
      quiet();
      content.append(responseShortcutsPlaceholder());
      return;
    }
    metrics.hidden = false;
    metrics.style.display = "flex";
    const chain = document.getElementById("mChainInfo");
    chain.textContent = "";
    if (tab.lastRefreshedVia) {
      const pill = gridEl("span", "chain-pill ok", "401 Refreshed");
      pill.title = "Token automatically refreshed via " + tab.lastRefreshedVia;
      chain.append(pill);
    }
    const captured = tab.lastExtractedVars || [];
    if (captured.length) {
      const pill = gridEl("span", "chain-pill", "Captured " + captured.length);
      pill.title = "Captured into Environment: " + captured.map((v) => "{{" + v.variable + "}}").join(", ");
      chain.append(pill);
    }
    chain.hidden = !chain.childNodes.length;
    const status = document.getElementById("mStatus");
    status.textContent = resp.status_text ? resp.status + " " + resp.status_text : String(resp.status);
    status.className = resp.status >= 500 ? "err" : resp.status >= 400 ? "warn" : "";
    document.getElementById("mTime").textContent = Math.floor(resp.duration_ms || 0) + " ms";
    document.getElementById("mSize").textContent = resp.human_size || "";
    const headers = Array.isArray(resp.headers) ? resp.headers : [];
    counter.textContent = headers.length ? String(headers.length) : "";
    if (tab.respSubTab === "timing") {
      if (typeof window.renderTimingWaterfall === "function") window.renderTimingWaterfall(content, tab);
      return;
    }
    if (tab.respSubTab === "headers") {
      const table = gridEl("table", "r-table selectable");
      for (const [name, value] of headers) {
        const tr = gridEl("tr");
        tr.append(gridEl("td", "", name), gridEl("td", "mono", value));
        table.append(tr);
      }
      content.append(table);
      return;
    }
    const text = typeof window.getPrettyText === "function" ? window.getPrettyText(resp) : getPrettyText(resp);
    const box = gridEl("div", "json-explorer-box");
    const view = gridEl("pre", "json-scroll-viewport selectable");
    view.textContent = text.length > RESPONSE_TEXT_LIMIT ? text.slice(0, RESPONSE_TEXT_LIMIT) + "\n…" : text;
    box.append(view);
    content.append(box);
  }
  Object.assign(window, { renderResponsePane });
})();

// Layout figures of the page at the smallest window (900×560) and the default one (1320×820),
// with nine tabs open (the last active) and a JSON answer in Tree view: how tall the response
// toolbar is, how much of the Size figure, the active tab and the filter's help popover is cut
// away (by the window or a clipping pane), and how many tree rows fit.
// Run: node bench/ui/layout_check.js
//   TARMEL_UI_DIR=/path/to/old/ui   the same figures for another revision of ui/
//   (git archive <commit> ui | tar -x -C /tmp/old  gives one)
"use strict";
const { openPage, defaultBootstrap } = require("../../tests/ui/lib/harness");

const BODY = JSON.stringify({ data: Array.from({ length: 60 }, (_, i) => ({ id: i, name: "customer " + i, tags: ["a"] })), total: 60 });

function routes() {
  const boot = defaultBootstrap();
  boot.open_tabs = Array.from({ length: 9 }, (_, i) => ({
    request: { id: "00000000-0000-4000-8000-0000000000" + (10 + i), name: "Customer report " + i, method: "GET", url: "http://127.0.0.1:9/r" + i, params: [], headers: [] },
    collection_id: null, dirty: false, req_sub_tab: "params", resp_sub_tab: "body",
  }));
  boot.active_tab_idx = 8;
  return {
    "/rpc/bootstrap": () => boot,
    "/rpc/preview": () => ({ unresolved: [] }),
    "/rpc/workspace/save": () => ({ ok: true }),
    "/rpc/send": () => ({
      ok: true,
      response: { status: 200, status_text: "OK", final_url: "http://127.0.0.1:9/r", duration_ms: 1234, size_bytes: 123456789, human_size: "117.74 MB",
        content_type: "application/json", headers: [["content-type", "application/json"]], body_raw: BODY, body_pretty: "", is_json: true, timing: {}, timestamp: "" },
      history: [], extracted_vars: [], refreshed_via: null,
    }),
  };
}

function figures() {
  const box = (sel) => document.querySelector(sel).getBoundingClientRect();
  // Width of an element cut away by the window and by ancestors that clip their content.
  const cutWidth = (el) => {
    const r = el.getBoundingClientRect();
    let left = Math.max(r.left, 0);
    let right = Math.min(r.right, innerWidth);
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (getComputedStyle(p).overflowX === "visible" || getComputedStyle(el).position === "fixed") continue;
      const b = p.getBoundingClientRect();
      left = Math.max(left, b.left);
      right = Math.min(right, b.right);
    }
    return Math.round(r.width - Math.max(0, right - left));
  };
  const bar = box(".subbar");
  const tree = box(".jt-viewport");
  document.querySelector("#qHelpBtn").click();
  const popCut = cutWidth(document.querySelector("#qPopover"));
  document.querySelector("#qHelpBtn").click();
  return {
    "toolbar px": Math.round(bar.height),
    "toolbar rows": Math.round((bar.height + 6) / 34),
    "Size cut px": cutWidth(document.querySelector("#mSize")),
    "active tab cut px": cutWidth(document.querySelector(".req-tab.active")),
    "tree rows": Math.floor(tree.height / 24),
    "popover cut px": popCut,
  };
}

(async () => {
  const s = await openPage(routes());
  try {
    const rows = [];
    for (const [width, height] of [[900, 560], [1320, 820]]) {
      await s.page.setViewportSize({ width, height });
      await s.page.click("#btnSend");
      await s.page.waitForSelector(".jt-row");
      rows.push(Object.assign({ window: width + "×" + height }, await s.page.evaluate(figures)));
    }
    console.table(rows);
  } finally {
    await s.close();
  }
})();

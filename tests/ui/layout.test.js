// The layout at the smallest window the app allows (900×560) and at the default one
// (1320×820): element boxes stay inside the window, the response toolbar keeps to two rows,
// the metrics stay in their pane, popovers open inside the window, and the tab strip keeps
// the active tab in view and scrolls with a vertical wheel.
"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { withPage, defaultBootstrap, waitFor } = require("./lib/harness");

const SIZES = [{ width: 900, height: 560 }, { width: 1320, height: 820 }];
const BODY = JSON.stringify({
  data: Array.from({ length: 60 }, (_, i) => ({ id: i, name: "customer " + i, email: "c" + i + "@example.test", tags: ["a", "b"] })),
  total: 60,
});

function boot() {
  const b = defaultBootstrap();
  b.open_tabs = Array.from({ length: 9 }, (_, i) => ({
    request: { id: "00000000-0000-4000-8000-0000000000" + (10 + i), name: "Customer report " + i, method: "GET", url: "http://127.0.0.1:9/r" + i, params: [], headers: [] },
    collection_id: null, dirty: false, req_sub_tab: "params", resp_sub_tab: "body",
  }));
  b.active_tab_idx = 8;
  return b;
}

const routes = {
  "/rpc/bootstrap": boot,
  "/rpc/preview": () => ({ unresolved: [] }),
  "/rpc/workspace/save": () => ({ ok: true }),
  "/rpc/send": () => ({
    ok: true,
    response: {
      status: 200, status_text: "OK", final_url: "http://127.0.0.1:9/r", duration_ms: 1234, size_bytes: 123456789,
      human_size: "117.74 MB", content_type: "application/json", headers: [["content-type", "application/json"]],
      body_raw: BODY, body_pretty: "", is_json: true, timestamp: "2026-12-14T10:00:00+00:00",
      timing: { http_version: "HTTP/1.1", remote_addr: "127.0.0.1:38401", connection_reused: false, tls_secured: false,
        dns_ms: 0.4, tcp_ms: 0.6, tls_ms: 0, ttfb_ms: 33.1, download_ms: 1200, total_ms: 1234.1 },
    },
    history: [], extracted_vars: [{ variable: "token", value_preview: "x", secret: false }], refreshed_via: "Login",
  }),
};

// Boxes that leave the window. An element is checked along an axis unless an ancestor scrolls
// along it (its content may then be scrolled out of view) or is a pan-and-zoom stage; elements
// that scroll sideways are listed too, so a toolbar cannot hide its overflow in a scroll box.
function layoutFaults([sideways, panned]) {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const name = (e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + (typeof e.className === "string" && e.className ? "." + e.className.trim().split(/\s+/).join(".") : "");
  const scrolls = (e, axis) => {
    const cs = getComputedStyle(e);
    const ov = axis === "x" ? cs.overflowX : cs.overflowY;
    if (ov !== "auto" && ov !== "scroll") return false;
    return axis === "x" ? e.scrollWidth > e.clientWidth + 1 : e.scrollHeight > e.clientHeight + 1;
  };
  const out = [];
  for (const e of document.querySelectorAll("body *")) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || panned.some((sel) => e.closest(sel) && !e.matches(sel))) continue;
    if (scrolls(e, "x") && !sideways.some((sel) => e.matches(sel))) out.push(name(e) + " scrolls sideways");
    let x = true;
    let y = true;
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      if (scrolls(p, "x")) x = false;
      if (scrolls(p, "y")) y = false;
    }
    if ((x && (r.left < -0.5 || r.right > W + 0.5)) || (y && (r.top < -0.5 || r.bottom > H + 0.5))) {
      out.push(name(e) + " [" + [r.left, r.top, r.right, r.bottom].map(Math.round).join(",") + "]");
    }
  }
  return out;
}

// Content that may scroll sideways (the tab strip, long body lines, wide tables), and the graph
// stage whose drawing is panned and zoomed inside it.
const ALLOWED = [["#tabsScroll", ".json-scroll-viewport", ".jtbl-scroll"], [".jg-stage"]];

const box = (page, sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

describe("layout at the smallest and the default window", () => {
  for (const size of SIZES) {
    it(size.width + "×" + size.height, async () => {
      await withPage(routes, async (s, page) => {
        await page.setViewportSize(size);
        const win = { left: 0, top: 0, right: size.width, bottom: size.height };
        await page.click("#btnSend");
        await page.waitForSelector(".jt-row");

        // The active tab (the last of nine) is fully in the strip and in the window.
        const strip = await box(page, "#tabsScroll");
        const tab = await box(page, ".req-tab.active");
        assert.ok(inside(tab, win), JSON.stringify(tab));
        assert.ok(tab.left >= strip.left - 0.5 && tab.right <= strip.right + 0.5, JSON.stringify({ tab, strip }));

        for (const mode of ["Tree", "Table", "Graph", "Pretty", "Raw"]) {
          await page.click(".seg-opt:has-text('" + mode + "')");
          assert.deepEqual(await page.evaluate(layoutFaults, ALLOWED), [], mode);
          // The toolbar is one or two rows of 26-28 px controls.
          const bar = await box(page, ".subbar");
          assert.ok(bar.bottom - bar.top <= 2 * 28 + 8, mode + " toolbar is " + (bar.bottom - bar.top) + " px tall");
          const pane = await box(page, "#paneResp");
          for (const id of ["#mStatus", "#mTime", "#mSize"]) assert.ok(inside(await box(page, id), pane), mode + " " + id);
          assert.equal(await page.textContent("#mSize"), "117.74 MB");
        }

        // The timing cards show their whole values, and the request pane all its sub-tabs.
        await page.click("#respSubTabs .u-tab[data-rtab='timing']");
        const cards = await page.$$eval(".wf-stat", (els) => els.map((e) => {
          const v = e.querySelector(".wf-stat-val");
          const r = e.getBoundingClientRect();
          return { text: v.textContent, cut: v.scrollWidth > v.clientWidth + 1, right: r.right };
        }));
        const respPane = await box(page, "#paneResp");
        assert.equal(cards.length, 4);
        for (const c of cards) assert.ok(!c.cut && c.right <= respPane.right + 0.5, "card " + JSON.stringify(c));
        assert.ok(cards.some((c) => c.text === "Plain HTTP • 95.40 MB/s"), JSON.stringify(cards));
        const reqPane = await box(page, "#paneReq");
        for (const t of await page.$$eval("#reqSubTabs .u-tab", (els) => els.map((e) => {
          const r = e.getBoundingClientRect();
          return { text: e.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom, cut: e.scrollWidth > e.clientWidth + 1 };
        }))) {
          assert.ok(!t.cut && inside(t, reqPane), "request sub-tab " + JSON.stringify(t));
        }
        await page.click("#respSubTabs .u-tab[data-rtab='body']");

        // The tree keeps room for its rows under the toolbar.
        await page.click(".seg-opt:has-text('Tree')");
        const viewport = await box(page, ".jt-viewport");
        assert.ok(viewport.bottom - viewport.top >= 8 * 24, "tree viewport " + (viewport.bottom - viewport.top) + " px");

        // Popovers open inside the window: the filter's help, the environment and method menus.
        await page.click("#qHelpBtn");
        await page.waitForSelector("#qPopover.open");
        assert.ok(inside(await box(page, "#qPopover"), win), "help popover " + JSON.stringify(await box(page, "#qPopover")));
        assert.deepEqual(await page.evaluate(layoutFaults, ALLOWED), [], "with the help popover");
        await page.keyboard.press("Escape");
        for (const [trigger, menu] of [["#envTrigger", "#envMenu"], ["#methodTrigger", "#methodMenu"]]) {
          await page.click(trigger);
          await page.waitForFunction((m) => document.querySelector(m).getBoundingClientRect().height > 0, menu);
          assert.ok(inside(await box(page, menu), win), menu + " " + JSON.stringify(await box(page, menu)));
          await page.keyboard.press("Escape");
          await page.mouse.click(size.width / 2, size.height - 5);
        }
        assert.deepEqual(s.browser.errors, []);
      });
    });
  }

  it("the tab strip scrolls with a vertical wheel and brings the active tab into view", async () => {
    await withPage(routes, async (s, page) => {
      await page.setViewportSize(SIZES[0]);
      const scrollLeft = () => page.$eval("#tabsScroll", (e) => e.scrollLeft);
      await waitFor(async () => (await scrollLeft()) > 0, 3000, "the strip scrolled to the last tab");
      const start = await scrollLeft();
      const stripBox = await box(page, "#tabsScroll");
      await page.mouse.move(stripBox.left + 40, stripBox.top + 20);
      await page.mouse.wheel(0, -240);
      await waitFor(async () => (await scrollLeft()) < start, 3000, "wheel up scrolls left");
      await page.mouse.wheel(0, -10000);
      await waitFor(async () => (await scrollLeft()) === 0, 3000, "wheel to the start");
      // The first tab is in view now; activating the last one (Ctrl+Tab wraps) brings it back.
      await page.click(".req-tab >> nth=0");
      await page.evaluate(() => activateTab(state.tabs.length - 1));
      const strip = await box(page, "#tabsScroll");
      const tab = await box(page, ".req-tab.active");
      assert.ok(tab.left >= strip.left - 0.5 && tab.right <= strip.right + 0.5, JSON.stringify({ tab, strip }));
      // Typing in the active tab redraws the strip without moving it.
      const before = await scrollLeft();
      await page.fill("#reqNameInput", "Renamed report");
      assert.equal(await scrollLeft(), before);
    });
  });
});

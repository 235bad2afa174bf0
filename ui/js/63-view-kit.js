// Small pieces shared by the response views: HTML escaping, safe text forms, and the windowed
// painter that keeps only the rows inside the scroll window (plus overscan) in the document.
(function () {
  "use strict";

  const FALLBACK_VIEW_H = 540;

  function esc(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
  }

  // String(v) throws for objects carrying their own "toString" member (a JSON key).
  function textOf(v) {
    try {
      return String(v);
    } catch (e) {
      return Object.prototype.toString.call(v);
    }
  }

  // Rows [from, to) to draw for a scroll box; the view height falls back to 540 px.
  function windowRange(scrollBox, rowH, overscan, count) {
    const viewH = scrollBox.clientHeight || FALLBACK_VIEW_H;
    const top = scrollBox.scrollTop;
    return {
      from: Math.max(0, Math.floor(top / rowH) - overscan),
      to: Math.min(count, Math.ceil((top + viewH) / rowH) + overscan),
    };
  }

  // Calls fn at most once per animation frame while the box scrolls.
  function onScrollFrame(scrollBox, fn) {
    let pending = false;
    scrollBox.addEventListener("scroll", () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => { pending = false; fn(); });
    }, { passive: true });
  }

  // Absolutely placed rows in a spacer: paint(force) draws the window in one step and skips an
  // unchanged window; reset() sets the spacer's height after the row list changed.
  function createWindowPainter(opts) {
    const { viewport, spacer, rowH, overscan, count, rowHtml, emptyText } = opts;
    let last = "";
    const reset = () => {
      spacer.style.height = Math.max(1, count() * rowH) + "px";
      last = "";
    };
    const paint = (force) => {
      const n = count();
      if (n === 0) {
        spacer.style.height = "80px";
        spacer.innerHTML = '<div class="quiet-empty view-empty">' + esc(emptyText) + "</div>";
        last = "";
        return;
      }
      const { from, to } = windowRange(viewport, rowH, overscan, n);
      const key = from + ":" + to;
      if (!force && key === last) return;
      last = key;
      const parts = [];
      for (let i = from; i < to; i++) parts.push(rowHtml(i));
      const tpl = document.createElement("template");
      tpl.innerHTML = parts.join("");
      spacer.replaceChildren(tpl.content);
    };
    onScrollFrame(viewport, () => paint(false));
    return { paint, reset };
  }

  // The path bar under a view: the selection's text on the left, text buttons on the right
  // (separated by thin bars), optionally preceded by other markup.
  function pathBarHtml(pathId, pathText, buttons, before) {
    const btns = buttons.map(([id, label]) =>
      '<button id="' + id + '" class="jpb-btn" type="button">' + esc(label) + "</button>").join('<span class="jpb-sep"></span>');
    return '<div class="json-path-bar"><span id="' + pathId + '" class="jpb-path">' + esc(pathText) + "</span>" +
      '<span class="jpb-actions">' + (before || "") + btns + "</span></div>";
  }

  function bodySize(resp) {
    if (resp && typeof resp.size_bytes === "number") return resp.size_bytes;
    return String((resp && resp.body_raw) || "").length;
  }

  window.viewKit = { esc, textOf, windowRange, onScrollFrame, createWindowPainter, pathBarHtml, bodySize };
})();

// Small pieces shared by the response views: HTML escaping, safe text forms, and the windowed
// painter that keeps only the rows inside the scroll window (plus overscan) in the document.
/** @typedef {import("../../state/state.js").ResponseData} ResponseData */


const FALLBACK_VIEW_H = 540;

const HTML_SPECIAL = /[&<>"']/;

/**
 * @param {*} s
 */
function esc(s) {
  const t = String(s);
  if (!HTML_SPECIAL.test(t)) return t;
  return t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

/**
 * String(v) throws for objects carrying their own "toString" member (a JSON key).
 * @param {*} v
 */
function textOf(v) {
  try {
    return String(v);
  } catch (e) {
    return Object.prototype.toString.call(v);
  }
}

/**
 * Rows [from, to) to draw for a scroll box; the view height falls back to 540 px.
 * @param {HTMLElement} scrollBox
 * @param {number} rowH
 * @param {number} overscan
 * @param {number} count
 */
function windowRange(scrollBox, rowH, overscan, count) {
  const viewH = scrollBox.clientHeight || FALLBACK_VIEW_H;
  const top = scrollBox.scrollTop;
  return {
    from: Math.max(0, Math.floor(top / rowH) - overscan),
    to: Math.min(count, Math.ceil((top + viewH) / rowH) + overscan),
  };
}

/**
 * Calls fn at most once per animation frame while the box scrolls; returns a function that
 * stops it.
 * @param {HTMLElement} scrollBox
 * @param {() => void} fn
 */
function onScrollFrame(scrollBox, fn) {
  let pending = false;
  let stopped = false;
  const listener = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      if (!stopped) fn();
    });
  };
  scrollBox.addEventListener("scroll", listener, { passive: true });
  return () => {
    stopped = true;
    scrollBox.removeEventListener("scroll", listener);
  };
}

/**
 * Absolutely placed rows in a spacer: paint(force) draws the window and skips an unchanged
 * window; reset() sets the spacer's height after the row list changed. Row elements are kept
 * and refilled rather than rebuilt: rows whose index stays in the window are left alone, rows
 * that leave it move to the other end for the indexes coming in, and a jump refills them in
 * place. So scrolling creates no nodes, parses no markup, and the rows stay in index order.
 * createRow() gives a row object holding its element as `el`; fillRow(row, i) fills it, and
 * the optional afterFill() runs once the rows of a paint are filled.
 * With the optional pad(above, below) the rows stay in the flow of their container instead
 * (table rows, whose columns take their widths from the rows drawn): pad gets the heights in
 * px to keep above and below them, and the caller shows its own text for no rows.
 * stop() ends the painting on scroll, for a painter whose rows were replaced.
 * @param {Object<string, *>} opts
 */
function createWindowPainter(opts) {
  const { viewport, spacer, rowH, overscan, count, createRow, fillRow, afterFill, emptyText, pad } = opts;
  let rows = [];
  let from = 0;
  let stale = true;
  let empty = false;
  const reset = () => {
    if (!pad) spacer.style.height = Math.max(1, count() * rowH) + "px";
    stale = true;
  };
  const place = (row, i) => {
    if (!pad && row.top !== i) {
      row.top = i;
      row.el.style.top = i * rowH + "px";
    }
    fillRow(row, i);
  };
  const paint = (force) => {
    const n = count();
    if (n === 0 && pad) {
      for (const r of rows) r.el.remove();
      rows = [];
      stale = true;
      pad(0, 0);
      return;
    }
    if (n === 0) {
      spacer.style.height = "80px";
      spacer.innerHTML = '<div class="quiet-empty view-empty">' + esc(emptyText) + "</div>";
      rows = [];
      empty = true;
      stale = true;
      return;
    }
    const w = windowRange(viewport, rowH, overscan, n);
    const refill = force || stale;
    if (!refill && w.from === from && w.to === from + rows.length) return;
    if (empty) {
      spacer.textContent = "";
      empty = false;
    }
    const to = from + rows.length;
    const keepFrom = Math.max(w.from, from);
    const keepTo = Math.min(w.to, to);
    if (keepFrom >= keepTo) {
      // No row stays: refill the rows where they are, then add or drop the difference.
      const want = w.to - w.from;
      while (rows.length > want) rows.pop().el.remove();
      const added = [];
      while (rows.length + added.length < want) added.push(createRow());
      rows = rows.concat(added);
      for (let j = 0; j < want; j++) place(rows[j], w.from + j);
      if (added.length) spacer.append(...added.map((r) => r.el));
    } else {
      const head = rows.slice(0, keepFrom - from);
      const tail = rows.slice(keepTo - from);
      const kept = rows.slice(keepFrom - from, keepTo - from);
      const spare = head.concat(tail);
      const take = () => spare.pop() || createRow();
      const top = [];
      for (let i = w.from; i < keepFrom; i++) top.push(take());
      const bottom = [];
      for (let i = keepTo; i < w.to; i++) bottom.push(take());
      for (const r of spare) r.el.remove();
      if (refill) kept.forEach((r, j) => place(r, keepFrom + j));
      top.forEach((r, j) => place(r, w.from + j));
      bottom.forEach((r, j) => place(r, keepTo + j));
      if (top.length) spacer.prepend(...top.map((r) => r.el));
      if (bottom.length) spacer.append(...bottom.map((r) => r.el));
      rows = top.concat(kept, bottom);
    }
    from = w.from;
    stale = false;
    if (pad) pad(w.from * rowH, (n - w.to) * rowH);
    if (afterFill) afterFill();
  };
  const stop = onScrollFrame(viewport, () => paint(false));
  return { paint, reset, stop };
}

/**
 * Keeps a part's content as one text node that is rewritten in place, or as markup when it
 * needs elements (search marks); `part.html` remembers which.
 * @param {Part} part
 * @param {string} text
 */
function setPartText(part, text) {
  if (part.html || !part.el.firstChild) {
    part.el.textContent = text;
    part.html = false;
  } else if (/** @type {Text} */ (part.el.firstChild).data !== text) {
    /** @type {Text} */ (part.el.firstChild).data = text;
  }
}

/**
 * @param {Part} part
 * @param {string} html
 */
function setPartHtml(part, html) {
  part.el.innerHTML = html;
  part.html = true;
}

/**
 * @param {Part} part
 * @param {string} cls
 */
function setClass(part, cls) {
  if (part.cls !== cls) {
    part.cls = cls;
    part.el.className = cls;
  }
}

/**
 * Sets the parts a row shows, in order, moving only when the list differs from the last one.
 * @param {{ el: HTMLElement, parts?: Part[] }} row
 * @param {Part[]} parts
 */
function setRowParts(row, parts) {
  const cur = row.parts;
  let same = cur !== undefined && cur.length === parts.length;
  for (let i = 0; same && i < parts.length; i++) same = cur[i] === parts[i];
  if (same) return;
  row.parts = parts;
  row.el.replaceChildren(...parts.map((p) => p.el));
}

/**
 * A kept element of a row and what it holds: its class, and whether its content is markup.
 * @typedef {{ el: HTMLElement, cls: string, html: boolean }} Part
 */

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} [cls]
 * @returns {{ el: HTMLElementTagNameMap[K], cls: string, html: boolean }}
 */
function part(tag, cls) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  return { el, cls, html: false };
}

/**
 * The path bar under a view: the selection's text on the left, text buttons on the right
 * (separated by thin bars), optionally preceded by other markup.
 * @param {string} pathId
 * @param {string} pathText
 * @param {Array<[string, string]>} buttons
 * @param {string} [before]
 */
function pathBarHtml(pathId, pathText, buttons, before) {
  const btns = buttons.map(([id, label]) =>
    '<button id="' + id + '" class="jpb-btn" type="button">' + esc(label) + "</button>").join('<span class="jpb-sep"></span>');
  return '<div class="json-path-bar"><span id="' + pathId + '" class="jpb-path">' + esc(pathText) + "</span>" +
    '<span class="jpb-actions">' + (before || "") + btns + "</span></div>";
}

/**
 * @param {ResponseData} resp
 */
function bodySize(resp) {
  if (resp && typeof resp.size_bytes === "number") return resp.size_bytes;
  return String((resp && resp.body_raw) || "").length;
}

export { esc, textOf, windowRange, onScrollFrame, createWindowPainter, setPartText, setPartHtml, setClass, setRowParts, part, pathBarHtml, bodySize };

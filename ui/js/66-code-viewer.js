// The virtualised code viewer of the Pretty and Raw modes: numbered lines, colours for pretty
// JSON, foldable brackets and line search. Only lines in the scroll window exist in the page.
(function () {
  "use strict";

  const { createWindowPainter, setPartText, setPartHtml, setClass, part, bodySize } = viewKit;
  const { findPieces } = codeLines;
  const LINE_H = 20;
  const OVERSCAN = 18;
  const HIGHLIGHT_LIMIT = 2000;


  function tokenizeHighlightJsonLine(line, q) {
    const s = String(line);
    if (s.length > HIGHLIGHT_LIMIT) return highlightMatchHtml(s, q);
    const mark = (t) => highlightMatchHtml(t, q);
    let out = "";
    let i = 0;
    const n = s.length;
    while (i < n) {
      const c = s[i];
      if (c === '"') {
        let j = i + 1;
        while (j < n && s[j] !== '"') j += s[j] === "\\" ? 2 : 1;
        const inner = s.slice(i + 1, Math.min(j, n));
        let k = j + 1;
        while (k < n && (s[k] === " " || s[k] === "\t")) k++;
        const cls = s[k] === ":" ? "j-key-code" : "j-str";
        out += '<span class="' + cls + '">"' + mark(inner) + (j < n ? '"' : "") + "</span>";
        i = j + 1;
      } else if (c === "-" || (c >= "0" && c <= "9")) {
        let j = i + 1;
        while (j < n && /[0-9.eE+-]/.test(s[j])) j++;
        out += '<span class="j-num">' + mark(s.slice(i, j)) + "</span>";
        i = j;
      } else if (/^(true|false|null)(?![A-Za-z0-9_])/.test(s.slice(i, i + 6))) {
        const word = s.startsWith("false", i) ? "false" : s.slice(i, i + 4);
        out += '<span class="' + (word === "null" ? "j-null" : "j-bool") + '">' + mark(word) + "</span>";
        i += word.length;
      } else if ("{}[]:,".includes(c)) {
        out += '<span class="j-punc">' + c + "</span>";
        i++;
      } else {
        let j = i + 1;
        while (j < n && !/["\-0-9tfn{}[\]:,]/.test(s[j])) j++;
        out += mark(s.slice(i, j));
        i = j;
      }
    }
    return out;
  }

  function mountVirtualCodeViewer(viewport, resp, kind, tab, filterInput) {
    const spacer = document.createElement("div");
    spacer.className = "jp-spacer";
    viewport.appendChild(spacer);
    const model = kind === "pretty-json" ? getPrettyCodeModel(resp) : null;
    const chunks = model ? null : getPlainChunkedLines(resp, kind === "raw" ? "raw" : "pretty");
    const folded = new Set();
    let visible = new Int32Array(0);
    let search = "";

    function rebuild() {
      search = String(tab.respFilter == null ? "" : tab.respFilter).trim().toLowerCase();
      if (model) {
        const starts = model.starts;
        if (search) {
          visible = Int32Array.from(findPieces(model, model.lineCount, (i) => starts[i], (i) => starts[i + 1] - 1, search));
        } else {
          const n = model.lineCount;
          const out = new Int32Array(n);
          let k = 0;
          for (let i = 0; i < n; i++) {
            out[k++] = i;
            if (folded.has(i)) i = model.closeOf[i];
          }
          visible = k === n ? out : out.slice(0, k);
        }
      } else if (search) {
        visible = Int32Array.from(findPieces(chunks, chunks.count, (i) => chunks.starts[i], (i) => chunks.ends[i], search));
      } else {
        visible = new Int32Array(chunks.count);
        for (let i = 0; i < chunks.count; i++) visible[i] = i;
      }
      painter.reset();
    }

    function createLine() {
      const el = document.createElement("div");
      el.className = "jp-line vrow";
      const gutter = part("span", "jp-gutter");
      const num = part("span", "jp-num");
      const fold = part("button", "jp-fold-btn hidden");
      fold.el.type = "button";
      gutter.el.append(num.el, fold.el);
      const code = part("span", "jp-code");
      el.append(gutter.el, code.el);
      return { el, num, fold, code, icon: null, shown: "" };
    }

    // A line's code is redrawn only when what it shows changed (line, fold state, search).
    function fillLine(row, pos) {
      const idx = visible[pos];
      if (model) {
        row.el.dataset.line = idx;
        setPartText(row.num, String(idx + 1));
        const block = !search ? model.block(idx) : null;
        const isFolded = block !== null && folded.has(idx);
        setClass(row.fold, block ? "jp-fold-btn" : "jp-fold-btn hidden");
        const icon = block ? (isFolded ? "right" : "down") : "";
        if (row.icon !== icon) {
          row.icon = icon;
          row.fold.el.innerHTML = icon === "right" ? ICONS.chevronRight : icon === "down" ? ICONS.chevronDown : "";
        }
        const key = idx + (isFolded ? "+" : "-") + search;
        if (row.shown === key) return;
        row.shown = key;
        let h = tokenizeHighlightJsonLine(model.line(idx), search);
        if (isFolded) {
          h += '<span class="jp-folded-pill">… ' + block.countLines + " lines</span>" +
            '<span class="j-punc">' + block.closeCh + "</span>" + (block.comma ? '<span class="j-punc">,</span>' : "");
        }
        setPartHtml(row.code, h);
        return;
      }
      const lineNo = chunks.lineNos[idx];
      setPartText(row.num, lineNo === 0 ? "·" : String(lineNo));
      const text = chunks.chunk(idx);
      if (search) setPartHtml(row.code, highlightMatchHtml(text, search));
      else setPartText(row.code, text);
    }

    const painter = createWindowPainter({
      viewport, spacer, rowH: LINE_H, overscan: OVERSCAN, count: () => visible.length,
      createRow: createLine, fillRow: fillLine, emptyText: "No matching lines",
    });
    const paint = (force) => painter.paint(force);

    spacer.addEventListener("click", (ev) => {
      if (!model || search) return;
      if (!ev.target.closest(".jp-fold-btn, .jp-folded-pill")) return;
      const line = ev.target.closest(".jp-line");
      const idx = line ? Number(line.dataset.line) : -1;
      if (!(idx >= 0 && model.closeOf[idx] >= 0)) return;
      if (folded.has(idx)) folded.delete(idx);
      else folded.add(idx);
      rebuild();
      paint(true);
    });

    if (filterInput) {
      bindDebouncedFilter(filterInput, tab, bodySize(resp), () => {
        viewport.scrollTop = 0;
        rebuild();
        paint(true);
      });
    }
    rebuild();
    paint(true);
  }

  window.tokenizeHighlightJsonLine = tokenizeHighlightJsonLine;
  window.mountVirtualCodeViewer = mountVirtualCodeViewer;
})();

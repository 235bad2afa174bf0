// The virtualised code viewer of the Pretty and Raw modes: numbered lines, colours for pretty
// JSON, foldable brackets and line search. Only lines in the scroll window exist in the page.
(function () {
  "use strict";

  const { createWindowPainter, bodySize } = viewKit;
  const LINE_H = 20;
  const OVERSCAN = 18;
  const CHUNK_W = 420;
  const HIGHLIGHT_LIMIT = 2000;


  function isBlankCode(c) { return c === 32 || c === 9 || c === 13; }

  function getPrettyCodeModel(resp) {
    if (resp._prettyModel) return resp._prettyModel;
    const rawLines = getPrettyText(resp).split("\n");
    const blocks = new Map();
    const stack = [];
    for (let i = 0; i < rawLines.length; i++) {
      const line = rawLines[i];
      let a = 0;
      let z = line.length - 1;
      while (a <= z && isBlankCode(line.charCodeAt(a))) a++;
      if (a > z) continue;
      while (isBlankCode(line.charCodeAt(z))) z--;
      const first = line[a];
      if ((first === "}" || first === "]") && stack.length) {
        const open = stack[stack.length - 1];
        if ((first === "}") === (open.ch === "{")) {
          stack.pop();
          blocks.set(open.idx, {
            closeIdx: i, openCh: open.ch, closeCh: first, comma: line[z] === ",", countLines: i - open.idx - 1,
          });
        }
      }
      const last = line[z];
      if (last === "{" || last === "[") stack.push({ idx: i, ch: last });
    }
    const model = { rawLines, blocks };
    setHiddenProp(resp, "_prettyModel", model);
    return model;
  }

  function getPlainChunkedLines(resp, kind) {
    const field = kind === "raw" ? "_rawChunkedLines" : "_plainChunkedLines";
    if (resp[field]) return resp[field];
    const text = kind === "raw" ? String(resp.body_raw == null ? "" : resp.body_raw) : getPrettyText(resp);
    const out = [];
    const lines = text.split("\n");
    for (let n = 0; n < lines.length; n++) {
      const line = lines[n];
      if (line.length <= CHUNK_W) {
        out.push({ lineNo: n + 1, text: line });
        continue;
      }
      for (let at = 0; at < line.length; at += CHUNK_W) {
        out.push({ lineNo: at === 0 ? n + 1 : "", text: line.slice(at, at + CHUNK_W) });
      }
    }
    setHiddenProp(resp, field, out);
    return out;
  }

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
    let visible = [];
    let search = "";

    function rebuild() {
      search = String(tab.respFilter == null ? "" : tab.respFilter).trim().toLowerCase();
      const out = [];
      if (model) {
        const lines = model.rawLines;
        for (let i = 0; i < lines.length; i++) {
          if (search) {
            if (lines[i].toLowerCase().includes(search)) out.push(i);
            continue;
          }
          out.push(i);
          if (folded.has(i)) i = model.blocks.get(i).closeIdx;
        }
      } else {
        for (let i = 0; i < chunks.length; i++) {
          if (!search || chunks[i].text.toLowerCase().includes(search)) out.push(i);
        }
      }
      visible = out;
      painter.reset();
    }

    function lineHtml(pos) {
      const top = 'style="top:' + pos * LINE_H + 'px"';
      const idx = visible[pos];
      if (model) {
        const text = model.rawLines[idx];
        const block = !search ? model.blocks.get(idx) : null;
        const isFolded = block && folded.has(idx);
        let h = '<div class="jp-line vrow" data-line="' + idx + '" ' + top + '><span class="jp-gutter">' +
          '<span class="jp-num">' + (idx + 1) + "</span>" +
          '<button class="jp-fold-btn' + (block ? "" : " hidden") + '" type="button">' +
          (block ? (isFolded ? ICONS.chevronRight : ICONS.chevronDown) : "") + "</button></span>" +
          '<span class="jp-code">' + tokenizeHighlightJsonLine(text, search);
        if (isFolded) {
          h += '<span class="jp-folded-pill">… ' + block.countLines + " lines</span>" +
            '<span class="j-punc">' + block.closeCh + "</span>" + (block.comma ? '<span class="j-punc">,</span>' : "");
        }
        return h + "</span></div>";
      }
      const chunk = chunks[idx];
      return '<div class="jp-line vrow" ' + top + '><span class="jp-gutter"><span class="jp-num">' +
        (chunk.lineNo === "" ? "·" : chunk.lineNo) + '</span><button class="jp-fold-btn hidden" type="button"></button></span>' +
        '<span class="jp-code">' + highlightMatchHtml(chunk.text, search) + "</span></div>";
    }

    const painter = createWindowPainter({
      viewport, spacer, rowH: LINE_H, overscan: OVERSCAN, count: () => visible.length,
      rowHtml: lineHtml, emptyText: "No matching lines",
    });
    const paint = (force) => painter.paint(force);

    spacer.addEventListener("click", (ev) => {
      if (!model || search) return;
      if (!ev.target.closest(".jp-fold-btn, .jp-folded-pill")) return;
      const line = ev.target.closest(".jp-line");
      const idx = line ? Number(line.dataset.line) : -1;
      if (!model.blocks.has(idx)) return;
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

  window.getPrettyCodeModel = getPrettyCodeModel;
  window.getPlainChunkedLines = getPlainChunkedLines;
  window.tokenizeHighlightJsonLine = tokenizeHighlightJsonLine;
  window.mountVirtualCodeViewer = mountVirtualCodeViewer;
})();

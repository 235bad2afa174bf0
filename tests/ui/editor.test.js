// The code editor's keys, typed through the browser's real keyboard.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { openPage } = require("./lib/harness");

let s;
let page;
before(async () => { s = await openPage(); page = s.page; });
after(async () => { await s.close(); });

// Mounts a fresh editor holding `value` with the caret at `caret` (or a selection [a, b]).
async function editor(mode, value, caret = value.length) {
  await page.evaluate(({ mode, value, caret }) => {
    const old = document.getElementById("testEditor");
    if (old) old.remove();
    const host = document.createElement("div");
    host.id = "testEditor";
    host.style.cssText = "position:fixed;left:20px;top:60px;width:640px;height:320px;z-index:5000;display:flex";
    window.__changes = [];
    host.append(createSmartCodeEditor({ value, mode, onChange: (t) => window.__changes.push(t) }));
    document.body.append(host);
    const ta = host.querySelector("textarea");
    ta.focus();
    const [a, b] = Array.isArray(caret) ? caret : [caret, caret];
    ta.setSelectionRange(a, b);
  }, { mode, value, caret });
}

const statusIs = (want) => page.waitForFunction((w) => document.querySelector("#testEditor .code-status span").textContent === w, want);

// The caret label is written a frame after the key's own frame: read after two frames.
const nextFrames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const snapshot = async () => {
  await nextFrames();
  return page.evaluate(() => {
    const box = document.getElementById("testEditor");
    const ta = box.querySelector("textarea");
    return {
      text: ta.value,
      sel: [ta.selectionStart, ta.selectionEnd],
      status: box.querySelector(".code-status span").textContent,
      statusClass: box.querySelector(".code-status span").className,
      caretPos: box.querySelector(".code-status span:last-child").textContent,
      gutter: box.querySelector(".code-gutter").textContent,
      backdrop: box.querySelector(".code-backdrop").textContent,
      changes: window.__changes.length,
    };
  });
};

describe("pairs and typing over", () => {
  it("pairs a brace between blanks, opens it with Enter and deletes the empty pair", async () => {
    await editor("json", "  ", 1);
    await page.keyboard.type("{");
    let st = await snapshot();
    assert.equal(st.text, " {} ");
    assert.deepEqual(st.sel, [2, 2]);
    await page.keyboard.press("Backspace");
    st = await snapshot();
    assert.equal(st.text, "  ");

    await editor("json", "  {", 3);
    await page.keyboard.type("{");
    await page.keyboard.press("Enter");
    st = await snapshot();
    assert.equal(st.text, "  {{\n    \n  }");
    assert.deepEqual(st.sel, [9, 9]);
    assert.equal(st.caretPos, "Ln 2, Col 5");
  });

  it("types a single opener before a word character", async () => {
    await editor("json", "abc", 0);
    await page.keyboard.type("{");
    assert.equal((await snapshot()).text, "{abc");
  });

  it("quotes pair only where a string can start", async () => {
    const cases = [
      { value: "", caret: 0, want: '""' },
      { value: "\\", caret: 1, want: '\\"' },
      { value: '"a', caret: 2, want: '"a"' },
      { value: "x", caret: 0, want: '"x' },
      { value: "'it", caret: 3, want: '\'it"' + '"' },
    ];
    for (const c of cases) {
      await editor("json", c.value, c.caret);
      await page.keyboard.type('"');
      assert.equal((await snapshot()).text, c.want, JSON.stringify(c));
    }
  });

  it("types over a closer without changing the text", async () => {
    await editor("json", "{}", 1);
    await page.keyboard.type("}");
    const st = await snapshot();
    assert.equal(st.text, "{}");
    assert.deepEqual(st.sel, [2, 2]);
    assert.equal(st.changes, 0);
  });

  it("wraps a selection and keeps it selected", async () => {
    await editor("json", "say word now", [4, 8]);
    await page.keyboard.type("(");
    const st = await snapshot();
    assert.equal(st.text, "say (word) now");
    assert.deepEqual(st.sel, [5, 9]);
  });
});

describe("indentation", () => {
  it("Tab inserts two spaces; on a selection it indents whole lines and keeps them selected", async () => {
    await editor("json", "a", 0);
    await page.keyboard.press("Tab");
    assert.equal((await snapshot()).text, "  a");

    await editor("json", "one\ntwo\nthree\nfour", [1, 9]);
    await page.keyboard.press("Tab");
    let st = await snapshot();
    assert.equal(st.text, "  one\n  two\n  three\nfour");
    assert.deepEqual(st.sel, [0, 19]);
    await page.keyboard.press("Shift+Tab");
    st = await snapshot();
    assert.equal(st.text, "one\ntwo\nthree\nfour");

    await editor("json", " x\n   y", 1);
    await page.keyboard.press("Shift+Tab");
    assert.equal((await snapshot()).text, "x\n   y");
  });

  it("Enter keeps the indentation and deepens it after an opener", async () => {
    await editor("json", '  "a": [', 8);
    await page.keyboard.press("Enter");
    let st = await snapshot();
    assert.equal(st.text, '  "a": [\n    ');
    await editor("json", "    x", 5);
    await page.keyboard.press("Shift+Enter");
    st = await snapshot();
    assert.equal(st.text, "    x\n    ");
  });
});

describe("tags in raw mode", () => {
  it("closes tags, leaves void and self-closing tags alone and opens a line between tags", async () => {
    await editor("raw", "<div class='a'", 14);
    await page.keyboard.type(">");
    let st = await snapshot();
    assert.equal(st.text, "<div class='a'></div>");
    assert.deepEqual(st.sel, [15, 15]);
    await page.keyboard.press("Enter");
    st = await snapshot();
    assert.equal(st.text, "<div class='a'>\n  \n</div>");
    assert.equal(st.status, "Raw / XML • Auto-tag on");

    for (const [value, want] of [["<BR", "<BR>"], ["<x/", "<x/>"], ["a >", "a >>"]]) {
      await editor("raw", value);
      await page.keyboard.type(">");
      assert.equal((await snapshot()).text, want);
    }
  });
});

describe("validity and format", () => {
  it("counts variables as valid and formats only when the text parses as it stands", async () => {
    await editor("json", '{"a":"{{v}}","id":12345678901234567890}');
    let st = await snapshot();
    assert.equal(st.status, "Valid JSON");
    assert.equal(st.statusClass, "code-valid");
    await page.keyboard.press("Control+Shift+F");
    st = await snapshot();
    assert.equal(st.text, '{\n  "a": "{{v}}",\n  "id": 12345678901234567890\n}');

    await editor("json", '{"a": {{v}}}');
    st = await snapshot();
    assert.equal(st.status, "Valid JSON");
    await page.keyboard.press("Control+Shift+F");
    st = await snapshot();
    assert.equal(st.text, '{"a": {{v}}}');
    assert.equal(await page.textContent("#toast"), "Invalid JSON");
    assert.equal(await page.getAttribute("#toast", "class"), "toast show err");

    await editor("json", "");
    assert.equal((await snapshot()).status, "JSON • Auto-pair on");
    await editor("json", '{"a": }');
    st = await snapshot();
    assert.equal(st.statusClass, "code-invalid");
    assert.doesNotMatch(st.status, /^JSON\.parse/i);
  });

  it("undo takes back an automatic edit and a format in one step", async () => {
    await editor("json", "x ", 2);
    await page.keyboard.type("[");
    assert.equal((await snapshot()).text, "x []");
    await page.keyboard.press("Control+Z");
    assert.equal((await snapshot()).text, "x ");

    await editor("json", '{"a":1}');
    await page.keyboard.press("Control+Shift+F");
    assert.equal((await snapshot()).text, '{\n  "a": 1\n}');
    await page.keyboard.press("Control+Z");
    assert.equal((await snapshot()).text, '{"a":1}');
  });

  it("pasted typographic quotes turn plain in JSON mode, string contents stay", async () => {
    await editor("json", "");
    await page.keyboard.insertText("{\u201Cname\u201D: \u201CO\u2019Neil\u201D}");
    assert.equal((await snapshot()).text, '{"name": "O\u2019Neil"}');
    // The validity check waits for a pause in typing.
    await statusIs("Valid JSON");
    // A quote that was inside a string comes outside when the string's own quote goes.
    await page.evaluate(() => document.querySelector("#testEditor textarea").setSelectionRange(9, 10));
    await page.keyboard.press("Backspace");
    assert.equal((await snapshot()).text, '{"name": O\'Neil"}');
  });

  it("numbers the lines, including an empty last one", async () => {
    await editor("json", "{\n}\n");
    const st = await snapshot();
    assert.equal(st.gutter, "1\n2\n3");
    assert.deepEqual(await page.$$eval("#testEditor .code-backdrop .code-line", (els) => els.map((e) => e.textContent)), ["{", "}", ""]);
  });

  it("keeps the highlighted lines and the gutter aligned with the text while scrolling", async () => {
    const text = Array.from({ length: 400 }, (_, i) => '"line ' + i + '",').join("\n");
    await editor("json", text, 0);
    const drift = await page.evaluate(() => {
      const box = document.getElementById("testEditor");
      const ta = box.querySelector("textarea");
      const out = [];
      for (const top of [0, 517, 3000, 1e9]) {
        ta.scrollTop = top;
        ta.dispatchEvent(new Event("scroll"));
        const base = ta.getBoundingClientRect().top + 10 - ta.scrollTop;
        const line = Math.ceil(ta.scrollTop / 20) + 2;
        const el = [...box.querySelectorAll(".code-backdrop .code-line")].find((e) => e.textContent === '"line ' + line + '",');
        const gutter = box.querySelector(".code-gutter .code-slice");
        const firstNum = Number(gutter.textContent.split("\n")[0]);
        const gutterTop = gutter.getBoundingClientRect().top + (line + 1 - firstNum) * 20;
        out.push([el.getBoundingClientRect().top - (base + line * 20), gutterTop - (base + line * 20)]);
      }
      return out;
    });
    for (const [text, gutter] of drift) {
      assert.ok(Math.abs(text) < 0.5 && Math.abs(gutter) < 0.5, JSON.stringify(drift));
    }
  });

  it("keeps the caret in view when typing over a closer at the right edge", async () => {
    const long = '{"k": "' + "x".repeat(120) + '"}';
    await editor("json", long, 0);
    await page.evaluate((at) => document.querySelector("#testEditor textarea").setSelectionRange(at, at), long.length - 2);
    // Typed text scrolls just far enough to show the caret; the closers after it stay hidden.
    await page.keyboard.type('y"}');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const r = await page.evaluate(() => {
      const box = document.getElementById("testEditor");
      const ta = box.querySelector("textarea");
      // Where the caret is drawn: the end of the caret's text in the highlighted layer.
      const line = box.querySelector(".code-backdrop .code-line");
      const range = document.createRange();
      range.selectNodeContents(line);
      const right = range.getBoundingClientRect().right;
      const taBox = ta.getBoundingClientRect();
      return { caret: ta.selectionStart, len: ta.value.length, right, visibleRight: taBox.left + ta.clientWidth };
    });
    assert.equal(r.caret, r.len);
    assert.ok(r.right <= r.visibleRight + 0.5, JSON.stringify(r));
  });

  it("draws a long one-line text around the visible columns, aligned with the text area while typing and scrolling", async () => {
    const items = Array.from({ length: 900 }, (_, i) => ({ id: i, name: "item " + i, tags: ["a", "b"], ok: i % 2 === 0 }));
    const one = JSON.stringify(items);
    const mid = one.indexOf('"item 450"') + 3;
    await editor("json", one, mid);
    await page.keyboard.type("zz");
    // The offset in the text area of the drawn piece, checked against a reference layer that
    // holds the whole line: a character of the piece sits where the whole line puts it.
    const check = () => page.evaluate(() => {
      const box = document.getElementById("testEditor");
      const ta = box.querySelector("textarea");
      const line = box.querySelector(".code-backdrop .code-line");
      const drawn = line.textContent;
      const a = ta.value.indexOf(drawn);
      let ref = document.getElementById("refLayer");
      if (!ref) {
        ref = document.createElement("pre");
        ref.id = "refLayer";
        ref.className = "code-layer";
        ref.style.cssText = "position:fixed;left:0;top:0;width:100px;height:40px;visibility:hidden";
        document.body.append(ref);
      }
      ref.textContent = ta.value;
      const xAt = (node, i) => {
        const r = document.createRange();
        r.setStart(node, i);
        r.setEnd(node, i + 1);
        return r.getBoundingClientRect().left;
      };
      const at = Math.min(ta.selectionStart, ta.value.length - 1);
      const textNodes = [];
      const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) textNodes.push(walk.currentNode);
      let k = at - a;
      let node = textNodes[0];
      for (const t of textNodes) {
        node = t;
        if (k < t.length) break;
        k -= t.length;
      }
      // In the text area's coordinates: the coloured layer is moved by the text area's scroll.
      const shown = xAt(node, k) - box.querySelector(".code-backdrop").getBoundingClientRect().left + ta.scrollLeft;
      const whole = xAt(ref.firstChild, at) - ref.getBoundingClientRect().left;
      return { drawn: drawn.length, a, total: ta.value.length, caret: ta.selectionStart, drift: shown - whole,
        colour: line.querySelectorAll(".j-str").length > 0 };
    });
    const r = await check();
    // Within 2 px: each coloured piece is rounded to the layout unit, a fraction of a pixel over a few hundred characters.
    assert.ok(r.drawn < 3000 && r.a > 0, JSON.stringify(r));
    assert.ok(Math.abs(r.drift) < 2 && r.colour, JSON.stringify(r));
    assert.equal(r.caret, mid + 2);
    // Scrolled to the end and back to the start, the piece follows the view.
    for (const [left, caret] of [[1e9, one.length + 1], [0, 0]]) {
      await page.evaluate(([l, c]) => {
        const ta = document.querySelector("#testEditor textarea");
        ta.setSelectionRange(c, c);
        ta.scrollLeft = l;
        ta.dispatchEvent(new Event("scroll"));
      }, [left, caret]);
      const s2 = await check();
      assert.ok(s2.drawn < 3000 && Math.abs(s2.drift) < 2, JSON.stringify(s2));
      if (left === 0) assert.equal(s2.a, 0);
      else assert.equal(s2.a + s2.drawn, s2.total);
    }
  });

  it("shows very large texts uncoloured but numbered and validated", async () => {
    const big = "[" + Array.from({ length: 20000 }, (_, i) => '"item' + i + '"').join(",\n") + "]";
    await editor("json", big);
    const st = await page.evaluate(() => {
      const box = document.getElementById("testEditor");
      const ta = box.querySelector("textarea");
      ta.scrollTop = 1e9;
      ta.dispatchEvent(new Event("scroll"));
      const nums = box.querySelector(".code-gutter").textContent.split("\n");
      return { spans: box.querySelectorAll(".code-backdrop span").length, lastLine: nums[nums.length - 1],
        status: box.querySelector(".code-status span").textContent };
    });
    assert.ok(big.length > 180000);
    assert.deepEqual(st, { spans: 0, lastLine: "20000", status: "Valid JSON" });
  });
});

describe("keeping the layers in step edit by edit", () => {
  it("the changed range and the line index agree with a fresh scan after random edits", async () => {
    const bad = await page.evaluate(() => {
      const { changedRange, LineIndex } = tarmelDebug.editorLines;
      let seed = 7;
      const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
      const pieces = ["", "x", "\n", "ab\ncd", "\n\n", "{}", "long run of text", "é\u201C", "\r\n"];
      let text = "a\nbb\n\nccc\n";
      const idx = new LineIndex(text);
      const failures = [];
      for (let step = 0; step < 3000 && failures.length < 3; step++) {
        const a = rnd(text.length + 1);
        const b = Math.min(text.length, a + (rnd(3) === 0 ? rnd(12) : 0));
        const ins = pieces[rnd(pieces.length)] + (rnd(4) === 0 ? pieces[rnd(pieces.length)] : "");
        const now = text.slice(0, a) + ins + text.slice(b);
        // The caret hint is right most of the time, and sometimes anywhere.
        const caret = rnd(5) === 0 ? rnd(now.length + 1) : a + ins.length;
        const r = changedRange(text, now, caret);
        const rebuilt = text.slice(0, r.start) + now.slice(r.start, r.nowEnd) + text.slice(r.beforeEnd);
        if (rebuilt !== now || r.start > r.beforeEnd || r.start > r.nowEnd) failures.push({ step, text, now, caret, r });
        idx.update(r.start, r.beforeEnd, now.slice(r.start, r.nowEnd));
        text = now.length > 4000 ? now.slice(0, 200) : now;
        if (text !== now) idx.reset(text);
        const fresh = new LineIndex(text);
        const got = Array.from({ length: idx.count }, (_, i) => idx.at(i));
        if (JSON.stringify(got) !== JSON.stringify(fresh.starts)) failures.push({ step, text, got, want: fresh.starts });
        const pos = rnd(text.length + 1);
        const line = text.slice(0, pos).split("\n").length - 1;
        if (idx.lineOf(pos) !== line) failures.push({ step, text, pos, line, got: idx.lineOf(pos) });
      }
      return failures;
    });
    assert.deepEqual(bad, []);
  });

  it("gutter, highlighted lines and caret position follow typing, new lines, pastes and undo", async () => {
    const text = Array.from({ length: 600 }, (_, i) => '  {"id": ' + i + ', "name": "n' + i + '"},').join("\n");
    await editor("json", text, text.indexOf('"n300"') + 2);
    const check = async () => {
      await nextFrames();
      return page.evaluate(() => {
        const box = document.getElementById("testEditor");
        const ta = box.querySelector("textarea");
        const all = ta.value.split("\n");
        const gutter = box.querySelector(".code-gutter .code-slice").textContent.split("\n").map(Number);
        const shown = [...box.querySelectorAll(".code-backdrop .code-line")].map((e) => e.textContent);
        const want = all.slice(gutter[0] - 1, gutter[0] - 1 + shown.length);
        const before = ta.value.slice(0, ta.selectionStart).split("\n");
        const caret = "Ln " + before.length + ", Col " + (before[before.length - 1].length + 1);
        return {
          lines: shown.length === gutter.length && JSON.stringify(shown) === JSON.stringify(want) && gutter.every((n, i) => n === gutter[0] + i),
          caret: box.querySelector(".code-status span:last-child").textContent === caret,
          lastNumber: gutter[0] + shown.length - 1 <= all.length,
        };
      });
    };
    const ok = { lines: true, caret: true, lastNumber: true };
    const steps = [
      ["type", () => page.keyboard.type("abc")],
      ["Enter", () => page.keyboard.press("Enter")],
      ["pair", () => page.keyboard.type("[")],
      ["Enter between", () => page.keyboard.press("Enter")],
      ["paste", () => page.keyboard.insertText("1,\n2,\n3")],
      ["backspaces over lines", async () => { for (let i = 0; i < 12; i++) await page.keyboard.press("Backspace"); }],
      ["Tab on a block", async () => {
        await page.evaluate(() => { const ta = document.querySelector("#testEditor textarea"); ta.setSelectionRange(100, 900); });
        await page.keyboard.press("Tab");
      }],
      ["undo", async () => { for (let i = 0; i < 6; i++) await page.keyboard.press("Control+Z"); }],
      ["redo", () => page.keyboard.press("Control+Shift+Z")],
    ];
    for (const [name, act] of steps) {
      await act();
      assert.deepEqual(await check(), ok, name);
    }
  });
});

describe("input methods", () => {
  it("a composition that grows, shrinks and commits leaves the layers and caret in step", async () => {
    await editor("json", '{\n  "a": "",\n  "b": 1\n}', 10);
    const cdp = await page.context().newCDPSession(page);
    try {
      for (const t of ["n", "ni", "nih", "にほ", "に"]) {
        await cdp.send("Input.imeSetComposition", { text: t, selectionStart: t.length, selectionEnd: t.length });
      }
      await cdp.send("Input.insertText", { text: "日本\n語" });
    } finally {
      await cdp.detach();
    }
    const st = await snapshot();
    assert.equal(st.text, '{\n  "a": "日本\n語",\n  "b": 1\n}');
    assert.equal(st.gutter, "1\n2\n3\n4\n5");
    assert.equal(st.backdrop, st.text.replace(/\n/g, ""));
    assert.equal(st.caretPos, "Ln 3, Col 2");
  });
});

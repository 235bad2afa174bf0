// The code editor against a plain text area holding the same text: each gesture runs on both,
// from the same text and caret, and the text the editor hands on (and what a copy or cut
// takes) must be what the text area gives, for a text held whole and for a windowed one.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { openPage } = require("./lib/harness");

const LINE_PX = 20;
const rowsOf = (n) => Array.from({ length: n }, (_, i) => '  {"id": ' + i + ', "name": "' + "n".repeat(i % 41) + '"},');
const textOf = (n) => "[\n" + rowsOf(n).join("\n") + "\n]";
const SIZES = [["held whole", textOf(2000)], ["windowed", textOf(6000)]];

let s;
let page;
before(async () => { s = await openPage(); page = s.page; });
after(async () => { await s.close(); });

const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Mounts the editor or, with `plain`, a bare text area with the editor's metrics, and records
// what the last copy or cut took and what the editor last handed on.
async function mount(value, plain) {
  await page.evaluate(({ value, plain }) => {
    const old = document.getElementById("testEditor");
    if (old) old.remove();
    const host = document.createElement("div");
    host.id = "testEditor";
    host.style.cssText = "position:fixed;left:20px;top:60px;width:640px;height:320px;z-index:5000;display:flex";
    document.body.append(host);
    window.__handed = value;
    window.__copied = null;
    const box = createSmartCodeEditor({ value, mode: "json", onChange: (t) => { window.__handed = t; } });
    host.append(box);
    if (plain) {
      // The editor's frame with a bare text area in place of its layers.
      const ta = document.createElement("textarea");
      ta.className = "code-layer code-input";
      ta.style.color = "black";
      ta.wrap = "off";
      ta.spellcheck = false;
      box.querySelector(".code-canvas").replaceChildren(ta);
      ta.value = value;
    }
    if (!window.__copyWatch) {
      window.__copyWatch = true;
      const took = () => {
        const el = document.activeElement;
        window.__copied = el.value.slice(el.selectionStart, el.selectionEnd);
      };
      document.addEventListener("copy", took, true);
      document.addEventListener("cut", took, true);
    }
  }, { value, plain });
  await frames();
}

// The scroller and the geometry of a line and column in it.
const geometry = () => page.evaluate(() => {
  const host = document.getElementById("testEditor");
  const ta = host.querySelector("textarea");
  const sc = host.querySelector(".code-scroller") || ta;
  const r = sc.getBoundingClientRect();
  const layer = document.createElement("div");
  layer.className = "code-layer";
  layer.style.visibility = "hidden";
  const sp = document.createElement("span");
  sp.textContent = "0".repeat(20);
  layer.append(sp);
  host.querySelector(".code-canvas").append(layer);
  const w = sp.getBoundingClientRect().width / 20;
  layer.remove();
  return { x: r.x, y: r.y, top: sc.scrollTop, left: sc.scrollLeft, w, padTop: parseFloat(getComputedStyle(ta).paddingTop),
    padLeft: parseFloat(getComputedStyle(ta).paddingLeft) };
});

async function scrollTo(line) {
  await page.evaluate((top) => {
    const host = document.getElementById("testEditor");
    (host.querySelector(".code-scroller") || host.querySelector("textarea")).scrollTop = top;
  }, line * LINE_PX);
  await frames();
}

// Where line `line`, column `col` is on screen, after scrolling the line to the top of the view.
async function pointOf(line, col) {
  await scrollTo(line);
  const g = await geometry();
  return { x: g.x + g.padLeft + col * g.w + 1 - g.left, y: g.y + g.padTop + line * LINE_PX - g.top + LINE_PX / 2 };
}

async function click(line, col, modifier) {
  const p = await pointOf(line, col);
  if (modifier) await page.keyboard.down(modifier);
  await page.mouse.click(p.x, p.y);
  if (modifier) await page.keyboard.up(modifier);
  await frames();
}

async function press(key, times = 1) {
  for (let i = 0; i < times; i++) await page.keyboard.press(key);
  await frames();
}

const result = () => page.evaluate(() => {
  const ta = document.querySelector("#testEditor textarea");
  return { text: document.querySelector("#testEditor .code-scroller, #testEditor .code-backdrop") ? window.__handed : ta.value,
    copied: window.__copied };
});

// Each row acts on a text of `n` lines (its last line index `n - 1`).
const ROWS = [
  ["Ctrl+A then type, scrolled to the end", async (n) => { await click(n - 5, 3); await press("Control+A"); await page.keyboard.type("ab"); }],
  ["Ctrl+A then paste, scrolled to the end", async (n) => { await click(n - 5, 3); await press("Control+A"); await page.keyboard.insertText("{\n}"); }],
  ["Ctrl+Shift+End then Delete", async () => { await click(100, 4); await press("Control+Shift+End"); await press("Delete"); }],
  ["Ctrl+Shift+Home then cut", async (n) => { await click(n - 100, 4); await press("Control+Shift+Home"); await press("Control+X"); }],
  ["Ctrl+Shift+End then copy and type", async (n) => {
    await click(n >> 1, 7); await press("Control+Shift+End"); await press("Control+C"); await page.keyboard.type("z");
  }],
  ["Shift+click above after scrolling, then type", async (n) => { await click(n - 200, 5); await click(300, 2, "Shift"); await page.keyboard.type("S"); }],
  ["Shift+click below after scrolling, then cut", async (n) => { await click(300, 2); await click(n - 200, 5, "Shift"); await press("Control+X"); }],
  ["Shift+click on both sides of the anchor, then copy", async (n) => {
    await click(n >> 1, 9); await click(n - 10, 1, "Shift"); await click(20, 6, "Shift"); await press("Control+C");
  }],
  ["a click inside the selection then type", async (n) => {
    await click(n >> 1, 3); await click((n >> 1) + 5, 4, "Shift"); await click((n >> 1) + 2, 6); await page.keyboard.type("c");
  }],
  ["Shift+Up ×1000 then cut", async (n) => { await click(n - 200, 6); await press("Shift+ArrowUp", 1000); await press("Control+X"); }],
  ["Shift+Down ×1000 then type", async () => { await click(300, 30); await press("Shift+ArrowDown", 1000); await page.keyboard.type("D"); }],
  ["Shift+PageDown ×3 and Shift+End then copy", async () => {
    await click(250, 3); await press("Shift+PageDown", 3); await press("Shift+End"); await press("Control+C");
  }],
  ["the menu's Select All then copy", async (n) => {
    const p = await pointOf(n - 200, 3);
    await page.mouse.click(p.x, p.y, { button: "right" });
    await page.evaluate(() => document.execCommand("selectAll"));
    await press("Control+C");
  }],
];

describe("gestures against a plain text area", () => {
  for (const [size, value] of SIZES) {
    const n = value.split("\n").length;
    for (const [name, act] of ROWS) {
      it(size + ": " + name, { timeout: 120000 }, async () => {
        const got = {};
        for (const plain of [true, false]) {
          await mount(value, plain);
          await act(n);
          got[plain ? "plain" : "editor"] = await result();
        }
        const { plain, editor } = got;
        const diff = [...plain.text].findIndex((c, i) => c !== editor.text[i]);
        assert.ok(editor.text === plain.text, "the text differs at " + diff + " of " + plain.text.length + "/" + editor.text.length);
        assert.equal(editor.copied === null ? null : editor.copied.length, plain.copied === null ? null : plain.copied.length);
        assert.ok(editor.copied === plain.copied, "what was copied differs");
        assert.deepEqual(s.browser.errors, []);
      });
    }
  }

  // The view scrolls under a held press dragged below it; where it stops differs from run to
  // run, so each side is held to the place its own press ended on.
  it("a drag past the bottom of the view selects from the press to where it ends", { timeout: 120000 }, async () => {
    for (const [size, value] of SIZES) {
      for (const plain of [true, false]) {
        await mount(value, plain);
        const a = await pointOf(10, 3);
        await page.mouse.move(a.x, a.y);
        await page.mouse.down();
        await page.mouse.move(a.x, a.y + 400, { steps: 4 });
        await page.waitForFunction((far) => {
          const host = document.getElementById("testEditor");
          return (host.querySelector(".code-scroller") || host.querySelector("textarea")).scrollTop > far;
        }, 900 * LINE_PX, { timeout: 60000 });
        const endX = a.x + 6 * (await geometry()).w;
        await page.mouse.move(endX, a.y + 100, { steps: 2 });
        await page.mouse.up();
        await press("Control+C");
        const g = await geometry();
        const line = Math.floor((a.y + 100 - g.y - g.padTop + g.top) / LINE_PX);
        const col = Math.round((endX - g.x - g.padLeft + g.left) / g.w);
        const lines = value.split("\n");
        const from = lines.slice(0, 10).join("\n").length + 1 + 3;
        const to = lines.slice(0, line).join("\n").length + 1 + Math.min(col, lines[line].length);
        const { copied } = await result();
        assert.ok(copied === value.slice(from, to), size + (plain ? ", the text area" : ", the editor") + ": copied " +
          (copied && copied.length) + " for " + [from, to, value.indexOf(copied)]);
      }
    }
    assert.deepEqual(s.browser.errors, []);
  });

  it("keeps CRLF line ends in what it hands on", async () => {
    for (const [, value] of SIZES) {
      const crlf = value.replace(/\n/g, "\r\n");
      await mount(crlf, true);
      await click(300, 4);
      await page.keyboard.type("k");
      const plain = await result();
      await mount(crlf, false);
      await click(300, 4);
      await page.keyboard.type("k");
      const editor = await result();
      assert.ok(editor.text === plain.text.replace(/\n/g, "\r\n"), "the line ends differ");
    }
    assert.deepEqual(s.browser.errors, []);
  });
});

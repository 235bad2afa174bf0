// A request body of megabytes in the body editor: keys cost what they cost in a small body,
// edits anywhere in it (and their undo) keep the whole text, and a reload with it open is
// ready in seconds.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { openPage, startTarmel, openOn, waitForWorkspace } = require("./lib/harness");
const { jsonOf, showBody, keyTimes, saveBody } = require("./lib/body-keys");

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

describe("a large body in the editor", () => {
  let s;
  let page;
  before(async () => { s = await openPage(); page = s.page; });
  after(async () => { await s.close(); });

  it("types in 5 MiB at the cost of 64 KiB", async () => {
    const small = jsonOf(64 << 10);
    const large = jsonOf(5 << 20);
    const ms = { small: [], large: [] };
    for (let round = 0; round < 3; round++) {
      for (const [name, raw] of round % 2 ? [["large", large], ["small", small]] : [["small", small], ["large", large]]) {
        await showBody(page, raw);
        ms[name].push(...await keyTimes(page, 12));
      }
    }
    const m = { small: median(ms.small), large: median(ms.large) };
    // Keydown to the next frame waits for the frame clock: a frame is the least a key costs.
    assert.ok(m.large <= 4 * Math.max(m.small, 1000 / 60), JSON.stringify({ m, ms }));
    assert.ok(Math.max(...ms.large) < 1000, JSON.stringify(ms.large));
    // Each x was taken back by its Backspace: the body is whole.
    assert.ok(await page.evaluate((large) => activeTab().request.body.raw === large, large));
    // The unsaved check holds the body's text apart: the rest of the form does not write it out.
    assert.ok(await page.evaluate(() => requestForm(activeTab()).text.length < 4096));
    assert.deepEqual(s.browser.errors, []);
  });
});

describe("editing a windowed text", () => {
  let s;
  let page;
  before(async () => { s = await openPage(); page = s.page; });
  after(async () => { await s.close(); });

  // The whole text as the editor hands it on, and whether the gutter, the drawn lines and the
  // caret label agree with it.
  const state = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const box = document.getElementById("testEditor");
    const text = window.__text;
    const all = text.split("\n");
    const gutter = box.querySelector(".code-gutter .code-slice").textContent.split("\n").map(Number);
    const shown = [...box.querySelectorAll(".code-backdrop .code-line")].map((e) => e.textContent);
    const want = all.slice(gutter[0] - 1, gutter[0] - 1 + shown.length);
    r({
      text,
      lines: shown.length === gutter.length && JSON.stringify(shown) === JSON.stringify(want),
      caret: box.querySelector(".code-status span:last-child").textContent,
      held: box.querySelector("textarea").value.length,
    });
  }))));
  const caretLabel = (text, at) => {
    const before = text.slice(0, at).split("\n");
    return "Ln " + before.length + ", Col " + (before[before.length - 1].length + 1);
  };
  // Scrolls line `line` (from 0) to the top of the view and clicks at the start of its text.
  async function clickLine(line, col) {
    await page.evaluate((line) => {
      const sc = document.querySelector("#testEditor .code-scroller");
      sc.scrollTop = line * 20;
    }, line);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const r = await page.locator("#testEditor .code-scroller").boundingBox();
    const w = await page.evaluate(() => {
      const sp = document.createElement("span");
      sp.textContent = "0".repeat(10);
      document.querySelector("#testEditor .code-backdrop").append(sp);
      const x = sp.getBoundingClientRect().width / 10;
      sp.remove();
      return x;
    });
    await page.mouse.click(r.x + 12 + (col + 0.5) * w, r.y + 10 + 10);
  }

  it("keeps the whole text, the lines drawn and the caret through keys, scrolls, undo and redo", async () => {
    const rows = Array.from({ length: 30000 }, (_, i) => '  {"id": ' + i + ', "name": "n' + String(i).padStart(5, "0") + '"},');
    const start = "[\n" + rows.join("\n") + "\n]";
    await page.evaluate((value) => {
      const host = document.createElement("div");
      host.id = "testEditor";
      host.style.cssText = "position:fixed;left:20px;top:60px;width:640px;height:320px;z-index:5000;display:flex";
      window.__text = value;
      host.append(createSmartCodeEditor({ value, mode: "json", onChange: (t) => { window.__text = t; } }));
      document.body.append(host);
    }, start);
    let st = await state();
    assert.ok(st.held < start.length / 10, "the text area holds a window of the text, not " + st.held);

    // Line 20001 is `  {"id": 19999, ...`: the caret after its two spaces.
    const at = (text, line, col) => text.split("\n").slice(0, line).join("\n").length + 1 + col;
    let want = start;
    const steps = [
      ["type in the middle", async () => { await clickLine(20001, 2); await page.keyboard.type("ab"); }, (t) => t.slice(0, at(t, 20001, 2)) + "ab" + t.slice(at(t, 20001, 2))],
      ["a pair and Enter between it", async () => { await page.keyboard.type("["); await page.keyboard.press("Enter"); },
        (t) => { const p = at(t, 20001, 4); return t.slice(0, p) + "[\n    \n  ]" + t.slice(p); }],
      ["scrolled away, a key lands at the caret", async () => {
        await page.evaluate(() => { document.querySelector("#testEditor .code-scroller").scrollTop = 100 * 20; });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await page.keyboard.type("z");
      }, (t) => { const p = at(t, 20002, 4); return t.slice(0, p) + "z" + t.slice(p); }],
      ["undo twice", async () => { await page.keyboard.press("Control+Z"); await page.keyboard.press("Control+Z"); },
        (t) => t.replace("[\n    z\n  ]", "[]")],
      ["redo", () => page.keyboard.press("Control+Shift+Z"), (t) => t.replace("[]", "[\n    \n  ]")],
      ["the end of the text", async () => { await page.keyboard.press("Control+End"); await page.keyboard.type("!"); }, (t) => t + "!"],
      ["a paste of many lines at the start", async () => {
        await page.keyboard.press("Control+Home");
        await page.keyboard.insertText("x\n".repeat(5000));
      }, (t) => "x\n".repeat(5000) + t],
      ["undo all of it", async () => { for (let i = 0; i < 6; i++) await page.keyboard.press("Control+Z"); }, () => start],
      ["select all and type", async () => { await page.keyboard.press("Control+A"); await page.keyboard.type("q"); }, () => "q"],
      ["undo the replacement", () => page.keyboard.press("Control+Z"), () => start],
    ];
    for (const [name, act, next] of steps) {
      await act();
      want = next(want);
      st = await state();
      assert.ok(st.text === want, name + ": the whole text differs at " + [...want].findIndex((c, i) => c !== st.text[i]));
      assert.ok(st.lines, name + ": the lines drawn");
    }
    // The caret label follows the whole text.
    await clickLine(20001, 2);
    st = await state();
    assert.equal(st.caret, caretLabel(st.text, at(st.text, 20001, 2)));
    assert.deepEqual(s.browser.errors, []);
  });
});

describe("a reload with a large body open", () => {
  it("is ready in seconds, with the body whole", { timeout: 300000 }, async () => {
    const app = await startTarmel();
    const browser = await openOn(app);
    const page = browser.page;
    try {
      const large = jsonOf(5 << 20);
      const times = {};
      for (const [name, raw] of [["small", jsonOf(64 << 10)], ["large", large]]) {
        await saveBody(page, raw);
        const t = Date.now();
        await page.reload();
        await waitForWorkspace(page);
        await page.waitForFunction(() => document.querySelector("#reqContent .code-backdrop .code-line"));
        times[name] = Date.now() - t;
      }
      assert.equal(await page.evaluate(() => activeTab().request.body.raw.length), large.length);
      assert.ok(times.large < 4 * times.small + 5000, JSON.stringify(times));
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await app.stop();
    }
  });
});

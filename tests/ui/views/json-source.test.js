"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fc = require("fast-check");
const { useMountPage } = require("../lib/views-page.js");

const page = useMountPage();

// raw body, node path, exact compact text expected (null: not found)
const CASES = [
  ['{"a":1,"a":12345678901234567890}', "$.a", "12345678901234567890"],
  ['{"s":"x]}\\"{,","n":[1, 2.50e3]}', "$.n[1]", "2.50e3"],
  ['{"ab":1,"a\\u0062":-0.0}', "$.ab", "-0.0"],
  ['{"first name":{"k":[{"v":1e400}]}}', '$["first name"].k[0].v', "1e400"],
  ['{"__proto__":{"x":9007199254740993}}', "$.__proto__.x", "9007199254740993"],
  ['{"a.b":[ ]}', '$["a.b"]', "[]"],
  ['[0,1]', "$[2]", null],
  ['{"a":1}', "$[0]", null],
  ['{"a":1}', "$.a.b", null],
  ['  {"x" : { "y" : [ true , null ] } }  ', "$.x", '{"y":[true,null]}'],
  ['"just text"', "$", '"just text"'],
];

test("exact values are read from the body text by path", async () => {
  const got = await page.evaluate((cases) => cases.map(([raw, p]) => {
    const r = exactJsonValueAt({ body_raw: raw }, p);
    return r ? exactJsonText(r.value, "") : null;
  }), CASES);
  assert.deepStrictEqual(got, CASES.map((c) => c[2]));
});

test("node paths round-trip through formatChildPath and parseNodePath", async () => {
  const r = await page.evaluate(() => {
    const keys = ["plain", "with space", 'q"uote', "a.b", "[x]", "$ok", "9lives", "", "ünï"];
    let p = "$";
    for (const k of keys) p = formatChildPath(p, k, false);
    p = formatChildPath(p, 12, true);
    return { p, segs: parseNodePath(p), bad: [parseNodePath("x"), parseNodePath("$."), parseNodePath("$[1")] };
  });
  assert.strictEqual(r.p, '$.plain["with space"]["q\\"uote"]["a.b"]["[x]"].$ok["9lives"][""]["ünï"][12]');
  assert.deepStrictEqual(r.segs, ["plain", "with space", 'q"uote', "a.b", "[x]", "$ok", "9lives", "", "ünï", 12]);
  assert.deepStrictEqual(r.bad, [null, null, null]);
});

test("bounded JSON text stops near its limit", async () => {
  const r = await page.evaluate(() => {
    const big = Array.from({ length: 100000 }, (_, i) => ({ i }));
    return [exactJsonText(big, "  ", 50), exactJsonText([1, 2], "  ", 50)];
  });
  assert.strictEqual(r[0].length, 51);
  assert.ok(r[0].endsWith("…"));
  assert.strictEqual(r[1], "[\n  1,\n  2\n]");
});

// A JSON number text in any form: sign, up to 35 integer digits, a fraction (trailing zeros
// allowed), an exponent in either case with or without its sign.
const numberText = fc.tuple(
  fc.boolean(), fc.oneof(fc.constant("0"), fc.stringMatching(/^[1-9][0-9]{0,34}$/)),
  fc.option(fc.stringMatching(/^[0-9]{1,25}$/)), fc.option(fc.stringMatching(/^[eE][+-]?[0-9]{1,3}$/)),
).map(([neg, int, frac, exp]) => (neg ? "-" : "") + int + (frac === null ? "" : "." + frac) + (exp === null ? "" : exp));

// Random bodies as text ({ text, nums }: nums lists the path and text of every number).
const body = fc.letrec((tie) => ({
  value: fc.oneof({ depthSize: "small" }, tie("num"), tie("num"), tie("other"), tie("arr"), tie("obj")),
  num: numberText.map((t) => ({ text: t, nums: [[[], t]] })),
  other: fc.constantFrom('"s"', "true", "null", '"1.50"', '"x: 1.0, "').map((t) => ({ text: t, nums: [] })),
  arr: fc.array(tie("value"), { maxLength: 5 }).map((items) => joined("[", "]", items.map((f, i) => [i, f]))),
  obj: fc.uniqueArray(fc.tuple(fc.constantFrom("a", "b", "id", "x y", "__proto__", "n"), tie("value")), { maxLength: 4, selector: (e) => e[0] })
    .map((members) => joined("{", "}", members)),
})).value;

function joined(open, close, members) {
  const nums = [];
  const parts = members.map(([key, f], i) => {
    for (const [p, t] of f.nums) nums.push([[key].concat(p), t]);
    return (i % 3 === 1 ? "\n  " : "") + (open === "{" ? JSON.stringify(key) + (i % 2 ? " : " : ":") : "") + f.text;
  });
  return { text: open + parts.join(",") + close, nums };
}

test("every number of a parsed body is found with the text it was sent as", async () => {
  const cases = fc.sample(body, { numRuns: 600, seed: 12 })
    .concat([
      { text: " 12345678901234567890 ", nums: [[[], "12345678901234567890"]] },
      { text: '{"a":[1.0,{"b":-0}],"t":"2026-12-14T10:00:00.000Z","c":[[2.50]]}', nums: [[["a", 0], "1.0"], [["a", 1, "b"], "-0"], [["c", 0, 0], "2.50"]] },
    ]);
  const bad = await page.evaluate((all) => {
    const out = [];
    for (const c of all) {
      const root = JSON.parse(c.text);
      const texts = numberTextsOf(c.text, root);
      for (const [segs, want] of c.nums) {
        let parent = null;
        let v = root;
        for (const seg of segs) { parent = v; v = v[seg]; }
        const got = texts.of(v, parent, segs.length ? segs[segs.length - 1] : null);
        if (got !== want) out.push({ text: c.text, segs, want, got });
      }
      // The writer with the texts gives the body back, blanks aside.
      if (exactJsonText(root, "", 0, texts) !== c.text.replace(/\s+(?=(?:[^"]*"[^"]*")*[^"]*$)/g, "")) out.push({ text: c.text, writer: exactJsonText(root, "", 0, texts) });
    }
    return out.slice(0, 5);
  }, cases);
  assert.deepStrictEqual(bad, []);
});

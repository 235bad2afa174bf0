"use strict";
const test = require("node:test");
const assert = require("node:assert");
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

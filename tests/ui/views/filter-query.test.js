"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fc = require("fast-check");
const { launchBrowser, openViewsPage } = require("../lib/views-page.js");

const ITEMS = [
  { id: 7, name: "alice", tags: ["x", "Y"], field: null, status: 200, active: true, n: "7" },
  { id: 12, name: "Bob", tags: [], status: 201, active: false, black: 1, white: "w" },
  { id: 3, name: "ALICE", tags: ["xx", "z", "q"], field: 5, status: 404, in: 1, "first name": "C" },
  { id: "7", name: null, status: 500, active: 0, black: 1, white: "" },
];

// q, expected mode, [error | passing item indexes], extra fields to match
const CASES = [
  ["", "none"],
  ["   ", "none"],
  ["Alice", "text", null, { textQuery: "alice" }],
  ["where", "text", null, { textQuery: "where" }],
  ["a is", "text", null, { textQuery: "a is" }],
  ["id > 10", "expr", [1, 3]], // "7" > 10 compares as text
  ["id >= 7", "expr", [0, 1, 3]],
  ["sign in", "incomplete", "Expected '(' or '[' after IN"],
  ["sign-in", "incomplete", "Unexpected character '-'"],
  ["black and white", "expr", [1]],
  ["sort -count limit 20", "expr", [0, 1, 2, 3], { sortField: "count", sortAsc: false, limit: 20 }],
  ["limit 20 sort -count", "expr", [0, 1, 2, 3], { sortField: "count", sortAsc: false, limit: 20 }],
  ["limit 0", "expr", [0, 1, 2, 3], { limit: 1, sortField: null }],
  ["order by name desc", "expr", [0, 1, 2, 3], { sortField: "name", sortAsc: false }],
  ["sort +name desc", "expr", [0, 1, 2, 3], { sortField: "name", sortAsc: true }],
  ["id > 1 limit 5 sort b", "expr", [0, 1, 2, 3], { limit: 5, sortField: "b" }],
  ["sort b limit 5 sort c", "expr", [0, 1, 2, 3], { limit: 5, sortField: "b" }],
  ["?", "expr", [0, 1, 2, 3]],
  ["?active", "expr", [0]],
  ["where active", "expr", [0]],
  ["WHERE   id < 5", "expr", [2]],
  ["name == 'ALICE'", "expr", [0, 2]],
  ["name === 'ALICE'", "expr", [2]],
  ["name = \"bob\"", "expr", [1]],
  ["name != 'alice'", "expr", [1, 3]],
  ["id == \"7\"", "expr", [3]],
  ["id == 7", "expr", [0]],
  ["field == null", "expr", [0, 1, 3]],
  ["field != null", "expr", [2]],
  ["field != 5", "expr", [0, 1, 3]],
  ["field > 5", "expr", []],
  ["field is null", "expr", [0, 1, 3]],
  ["field IS NOT NULL", "expr", [2]],
  ["tags contains \"X\"", "expr", [0, 2]],
  ["tags != \"x\"", "expr", [1, 2, 3]],
  ["tags == 'y'", "expr", [0]],
  ["tags.length > 2", "expr", [2]],
  ["tags.length == 0", "expr", [1]],
  ["status in (200, 201)", "expr", [0, 1]],
  ["status IN [200 201]", "expr", [0, 1]],
  ["tags in ('z', 'nope')", "expr", [2]],
  ["status in (200, id)", "expr", [0]],
  ["status in (200, 201]", "incomplete", "Unexpected token ]"],
  ["status in (200,, 201)", "incomplete", "Unexpected token ,"],
  ["status in (200", "incomplete", "Unclosed IN list"],
  ["status in 200", "incomplete", "Expected '(' or '[' after IN"],
  ["name ~= '^al'", "expr", [0, 2]],
  ["name ~= '('", "expr", []],
  ["name starts 'AL'", "expr", [0, 2]],
  ["name endsWith 'b'", "expr", [1]],
  ["name contains 'li' && id > 5", "expr", [0]],
  ["id > 100 || name == 'bob'", "expr", [1, 3]],
  ["!(id > 5)", "expr", [2]],
  ["not active", "text"],
  ["?not active", "expr", [1, 2, 3]],
  ["(id > 5 or status == 500) and not name == 'bob'", "expr", [0, 3]],
  ["$.in == 1", "expr", [2]],
  ["$['first name'] == 'c'", "expr", [2]],
  ["id > '10'", "expr", [0, 1, 2, 3]], // text comparison: "3" > "10"
  ["status < 300 && id > 5", "expr", [0, 1]],
  ["missing == 1", "expr", []],
  ["missing != 1", "expr", [0, 1, 2, 3]],
  ["a ==", "incomplete", "Expected value"],
  ["a == )", "incomplete", "Unexpected token )"],
  ["(a > 1", "incomplete", "Missing closing ')'"],
  ["?a is", "incomplete", "Expected NULL or NOT NULL after IS"],
  ["?a is notnull", "incomplete", "Expected NULL or NOT NULL after IS"],
  ["name == 'x", "incomplete", "Unclosed quote"],
  ["a > 1 b", "incomplete", "Unexpected 'b'"],
  ["?a b", "incomplete", "Unexpected operator b"],
  ["?a 'x'", "incomplete", "Unexpected operator x"],
  ["a > 1 &&", "incomplete", "Incomplete expression"],
  ["?== 1", "incomplete", "Expected field name, got =="],
  ["?(", "incomplete", "Incomplete expression"],
  ["a = 1 @", "incomplete", "Unexpected character '@'"],
  ["?" + "(".repeat(5000) + "a" + ")".repeat(5000), "incomplete", "Expression nested too deeply"],
];

let browser;
let page;
test.before(async () => {
  browser = await launchBrowser();
  ({ page } = await openViewsPage(browser.context));
});
test.after(async () => { await browser.close(); });

test("parseSmartJsonQuery: modes, errors, clauses and predicates", async () => {
  const results = await page.evaluate(({ cases, items }) => cases.map(([q]) => {
    const r = parseSmartJsonQuery(q);
    const out = { mode: r.mode, error: r.error, textQuery: r.textQuery, sortField: r.sortField,
      sortAsc: r.sortAsc, limit: r.limit };
    if (r.mode === "expr") out.passed = items.map((it, i) => (r.predicate(it, i) ? i : -1)).filter((i) => i >= 0);
    return out;
  }), { cases: CASES, items: ITEMS });
  const wrong = [];
  CASES.forEach(([q, mode, expected, extra], i) => {
    const r = results[i];
    const label = JSON.stringify(q.length > 60 ? q.slice(0, 60) + "…" : q);
    const check = (what, actual, want) => {
      if (JSON.stringify(actual) !== JSON.stringify(want)) {
        wrong.push(label + " " + what + ": got " + JSON.stringify(actual) + ", want " + JSON.stringify(want));
      }
    };
    check("mode", r.mode, mode);
    if (mode === "incomplete") check("error", r.error, expected);
    if (mode === "expr") check("passed", r.passed, expected);
    for (const [k, v] of Object.entries(extra || {})) check(k, r[k], v);
  });
  assert.deepStrictEqual(wrong, []);
});

test("a long chain of AND parts evaluates without deep recursion", async () => {
  const ok = await page.evaluate(() => {
    const q = parseSmartJsonQuery(Array.from({ length: 20000 }, () => "id > 1").join(" && "));
    return q.mode === "expr" && q.predicate({ id: 2 }) === true && q.predicate({ id: 0 }) === false;
  });
  assert.ok(ok);
});

test("resolveQueryField, compareScalarValues and compareQuerySort", async () => {
  const r = await page.evaluate(() => {
    const item = { a: { b: [10, { c: "x" }] }, "k.y": 1, s: "abc", constructor: undefined };
    return {
      nested: resolveQueryField(item, "a.b[1].c"),
      quoted: resolveQueryField(item, "['k.y']"),
      strLen: resolveQueryField(item, "s.length"),
      arrLen: resolveQueryField(item, "$.a.b.length"),
      self: resolveQueryField(item, " $ ") === item,
      inherited: resolveQueryField({}, "toString"),
      indexOnObject: resolveQueryField({ 0: 1 }, "[0]"),
      outOfRange: resolveQueryField([1], "[5]"),
      nullItem: resolveQueryField(null, "a"),
      noSegments: resolveQueryField(item, "..."),
      numStr: compareScalarValues(1, "==", "1"),
      boolStr: compareScalarValues(true, "==", "true"),
      missingNe: compareScalarValues(undefined, "!==", 1),
      textCmp: compareScalarValues("b", ">", 10),
      ownToString: compareScalarValues({ toString: 1 }, "contains", "object"),
      sorted: [3, null, "b", 1, undefined, "a", 10].sort((x, y) => compareQuerySort(x, y, true)),
      sortedDesc: [3, null, 1, 10].sort((x, y) => compareQuerySort(x, y, false)),
    };
  });
  assert.strictEqual(r.nested, "x");
  assert.strictEqual(r.quoted, 1);
  assert.strictEqual(r.strLen, 3);
  assert.strictEqual(r.arrLen, 2);
  assert.strictEqual(r.self, true);
  assert.strictEqual(r.inherited, undefined);
  assert.strictEqual(r.indexOnObject, undefined);
  assert.strictEqual(r.outOfRange, undefined);
  assert.strictEqual(r.nullItem, undefined);
  assert.strictEqual(r.noSegments, undefined);
  assert.strictEqual(r.numStr, false);
  assert.strictEqual(r.boolStr, false);
  assert.strictEqual(r.missingNe, true);
  assert.strictEqual(r.textCmp, true);
  assert.strictEqual(r.ownToString, true);
  assert.deepStrictEqual(r.sorted.slice(0, 5), [1, 3, 10, "a", "b"]);
  assert.deepStrictEqual(r.sortedDesc.slice(0, 3), [10, 3, 1]);
  assert.strictEqual(r.sortedDesc[3], null);
});

// Numbers a double prints differently from how they were sent. Given the body's number texts,
// text operators read each number as sent; comparisons and sorting read its value.
const EXACT_BODY = '[{"id":12345678901234567890,"ids":[1,12345678901234567890]},{"id":-98765432109876543210},' +
  '{"id":1.50},{"id":1e3},{"id":9007199254740993},{"id":42,"m":{"v":1.50}}]';
const EXACT_CASES = [
  ['id contains "567890"', [0]],
  ['id contains "567000"', []], // the double's digits
  ["id contains 567890", [0]],
  ["id contains 12345678901234567890", [0]],
  ['id starts "-98765432109876543"', [1]],
  ['id ends "3210"', [1]],
  ['id ends "40000"', []],
  ['id ends ".50"', [2]],
  ["id ends 1.50", [2]],
  ['id ends "e3"', [3]],
  ['id contains "1000"', []],
  ['id ENDSWITH "993"', [4]],
  ['id ends "992"', []],
  ['id startsWith "4"', [5]],
  ['ids contains "67890"', [0]],
  ['m.v ends "50"', [5]],
  ["id ~= '0$'", [0, 1, 2]],
  ["ids.length contains 2", [0]],
  // values: 1.50 == 1.5, 1e3 == 1000, and 9007199254740993 reads as ...992 on both sides
  ["id == 1.5", [2]],
  ["id == 1000", [3]],
  ["id == 9007199254740993", [4]],
  ["id != 42 && id > 1000", [0, 4]],
  ["id < 0", [1]],
  ["id >= 1.5 and id <= 1e3", [2, 3, 5]],
];

test("text operators read numbers as sent; comparisons and sort use their values", async () => {
  const r = await page.evaluate(({ body, cases }) => {
    const items = JSON.parse(body);
    const texts = numberTextsOf(body, items);
    const run = (q) => {
      const p = parseSmartJsonQuery(q, texts);
      return p.mode === "expr" ? items.map((it, i) => (p.predicate(it, i) ? i : -1)).filter((i) => i >= 0) : p.mode;
    };
    const sorted = (q) => {
      const p = parseSmartJsonQuery(q, texts);
      return items.map((it, i) => i).sort((a, b) =>
        compareQuerySort(resolveQueryField(items[a], p.sortField), resolveQueryField(items[b], p.sortField), p.sortAsc));
    };
    return { passed: cases.map(([q]) => run(q)), asc: sorted("sort id"), desc: sorted("id > -1e30 sort -id") };
  }, { body: EXACT_BODY, cases: EXACT_CASES });
  assert.deepStrictEqual(EXACT_CASES.map(([q], i) => [q, r.passed[i]]), EXACT_CASES);
  assert.deepStrictEqual(r.asc, [1, 2, 5, 3, 4, 0]);
  assert.deepStrictEqual(r.desc, [0, 4, 3, 5, 2, 1]);
});

test("schema suggestions", async () => {
  const r = await page.evaluate(() => ({
    arr: generateSchemaQuerySuggestions([{ id: 4, name: "neo", active: true, tags: [], more: null }]),
    nested: generateSchemaQuerySuggestions({ meta: { page: 1 }, wrap: { data: [{ x: "y", "bad key": 1 }] } }),
    obj: generateSchemaQuerySuggestions({ total: 3, note: null }),
    scalar: generateSchemaQuerySuggestions(5),
    str: generateSchemaQuerySuggestions("s"),
    scalarsArr: generateSchemaQuerySuggestions([1, 2]),
  }));
  assert.deepStrictEqual(r.arr, ['name == "neo"', "id >= 4", "active == true", "more != null", "sort -id limit 20"]);
  assert.deepStrictEqual(r.nested, ['x == "y"', "limit 25"]);
  assert.deepStrictEqual(r.obj, ["total >= 3", "note != null"]);
  assert.deepStrictEqual(r.scalar, []);
  assert.deepStrictEqual(r.str, []);
  assert.deepStrictEqual(r.scalarsArr, []);
});

test("parseSmartJsonQuery never throws and its predicates never fail", async () => {
  const alphabet = fc.constantFrom(..."abin ()[],'\"\\=<>!~&|?$.-019_sortlimtwhe\n\t".split(""),
    " and ", " or ", " in ", " is ", " null ", " not ", "contains", "limit ", "sort -");
  const inputs = fc.sample(fc.oneof(fc.string({ maxLength: 60 }),
    fc.array(alphabet, { maxLength: 25 }).map((a) => a.join(""))), 3000);
  const failures = await page.evaluate((qs) => {
    const items = [null, 1, "s", [1, "a"], { a: 1, b: [null, { c: 2 }], toString: 3 }];
    const bad = [];
    for (const q of qs) {
      try {
        const r = parseSmartJsonQuery(q);
        if (r.mode === "expr") items.forEach((it, i) => r.predicate(it, i));
      } catch (e) {
        bad.push(q + " -> " + e);
      }
    }
    return bad;
  }, inputs);
  assert.deepStrictEqual(failures, []);
});

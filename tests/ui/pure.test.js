// Pure page functions, evaluated as tables in a page that imports the modules holding them.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launchBrowser } = require("./lib/harness");
const { modulesDocument } = require("./lib/modules-page");

const MODULES = {
  shell: "shell/shell.js", url: "state/url.js", request: "state/request.js", jsonText: "tools/json-text.js",
  jsonStream: "tools/json-stream.js", editor: "editor/editor.js", capture: "composer/capture.js",
  frameText: "streams/frame-text.js", textPatch: "state/text-patch.js",
};

let s;
before(async () => {
  s = await launchBrowser();
  await s.page.setContent(modulesDocument(MODULES));
});
after(async () => {
  assert.deepEqual(s.errors, []);
  await s.close();
});

const evalIn = (fn, arg) => s.page.evaluate(fn, arg);

describe("URL text and query rows", () => {
  const cases = [
    { name: "value-less key", url: "https://x.io/p?a=1&b", rows: [["a", "1"], ["b", ""]], shown: "https://x.io/p?a=1&b" },
    { name: "plus and escapes decode", url: "/p?q=x+y%20z", rows: [["q", "x y z"]], shown: "/p?q=x%20y%20z" },
    { name: "malformed escape kept", url: "/p?k=%E0%A4%A", rows: [["k", "%E0%A4%A"]], shown: "/p?k=%25E0%25A4%25A" },
    { name: "empty piece makes an empty row", url: "/p?a=1&&b=2", rows: [["a", "1"], ["", ""], ["b", "2"]], shown: "/p?a=1&b=2" },
    { name: "variables neither decoded nor encoded", url: "/p?{{k}}={{v}}+%41", rows: [["{{k}}", "{{v}}+%41"]], shown: "/p?{{k}}={{v}}+%41" },
    { name: "unicode round trip", url: "/p?name=%C3%A9t%C3%A9", rows: [["name", "été"]], shown: "/p?name=%C3%A9t%C3%A9" },
    { name: "first = splits", url: "/p?a=b=c", rows: [["a", "b=c"]], shown: "/p?a=b%3Dc" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const got = await evalIn((url) => {
        const split = splitUrlIntoBaseAndParams(url, []);
        return { base: split.base, params: split.params, shown: buildDisplayUrlWithParams(split.base, split.params) };
      }, c.url);
      const expectRows = c.rows.map(([key, value]) => ({ enabled: true, key, value, description: "" }))
        .concat([{ enabled: true, key: "", value: "", description: "" }]);
      assert.deepEqual(got.params, expectRows);
      assert.equal(got.shown, c.shown);
    });
  }

  it("keeps disabled rows with content and drops enabled ones when the query is deleted", async () => {
    const got = await evalIn(() => {
      const current = [
        { enabled: true, key: "a", value: "1", description: "kept?" },
        { enabled: false, key: "d", value: "x", description: "off" },
        { enabled: false, key: "", value: "", description: "blank" },
      ];
      const withQuery = splitUrlIntoBaseAndParams("u?a=2", current);
      const withoutQuery = splitUrlIntoBaseAndParams("u", current);
      return { withQuery: withQuery.params, withoutQuery: withoutQuery.params,
        shown: buildDisplayUrlWithParams("u", withQuery.params) };
    });
    assert.deepEqual(got.withQuery.map((r) => [r.enabled, r.key, r.value, r.description]),
      [[true, "a", "2", ""], [false, "d", "x", "off"], [true, "", "", ""]]);
    assert.deepEqual(got.withoutQuery.map((r) => [r.enabled, r.key]), [[false, "d"], [true, ""]]);
    assert.equal(got.shown, "u?a=2");
  });

  it("leaves blank rows out and encodes a single space", async () => {
    const shown = await evalIn(() => buildDisplayUrlWithParams("https://h/x?old=1", [
      { enabled: true, key: "  ", value: " " },
      { enabled: true, key: "s", value: " " },
      { enabled: false, key: "off", value: "1" },
    ]));
    assert.equal(shown, "https://h/x?s=%20");
  });
});

describe("text helpers", () => {
  it("escapeHtml escapes markup characters and both quotes", async () => {
    assert.equal(await evalIn(() => escapeHtml(`<a href="x" title='y'>&</a>`)),
      "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
    assert.equal(await evalIn(() => escapeHtml(undefined) + escapeHtml(null) + escapeHtml(0)), "0");
  });

  it("Format re-indents without touching number or string texts", async () => {
    const src = '{"id":12345678901234567890,"f":1.50,"e":1E+2,"s":"\\u00e9\\n","a":[],"o":{},"n":[1,{"x":null}]}';
    const out = await evalIn((t) => formatJsonText(t), src);
    assert.equal(out, [
      "{",
      '  "id": 12345678901234567890,',
      '  "f": 1.50,',
      '  "e": 1E+2,',
      '  "s": "\\u00e9\\n",',
      '  "a": [],',
      '  "o": {},',
      '  "n": [',
      "    1,",
      "    {",
      '      "x": null',
      "    }",
      "  ]",
      "}",
    ].join("\n"));
    assert.equal(await evalIn(() => formatJsonText('{"a": {{v}}}')), null);
  });

  it("the lossless reader keeps big numbers for captured values", async () => {
    const got = await evalIn(() => {
      const p = parseJsonLossless('{"id":12345678901234567890,"n":[1,2.5],"__proto__":{"x":1}}');
      return [compactJsonLossless(p.value), compactJsonLossless(evalJsonPathJs(p.value, "$.id")),
        Object.getPrototypeOf(p.value) === Object.prototype];
    });
    assert.deepEqual(got, ['{"id":12345678901234567890,"n":[1,2.5],"__proto__":{"x":1}}', "12345678901234567890", true]);
  });

  it("JSONPath subset", async () => {
    const table = [
      ["$.a.b", 1], ["a.b", 1], ["$.list[-1]", 30], ["$.list[]", 10], ["$['a.b']", "dot"],
      ["$.list[1.5]", undefined], ["$.s.x", undefined], ["$.list.1", 20], ["$[\"q\\\"k\"]", "quoted"],
      ["$.list[9]", undefined], ["$.list.length", undefined], ["   ", undefined], ["$['a'x]", undefined],
    ];
    const got = await evalIn((paths) => {
      const root = { a: { b: 1 }, list: [10, 20, 30], "a.b": "dot", s: "text", 'q"k': "quoted" };
      return paths.map((p) => { const v = evalJsonPathJs(root, p); return v === undefined ? "<none>" : v; });
    }, table.map((t) => t[0]));
    assert.deepEqual(got, table.map((t) => (t[1] === undefined ? "<none>" : t[1])));
  });

  it("variable names suggested for paths", async () => {
    const got = await evalIn(() => ["$.data.accessToken", "$.items[0]['user-id']", "$", "$.a[3]", "x.y z"].map(inferVarNameFromPath));
    assert.deepEqual(got, ["accessToken", "user_id", "captured_value", "a", "y_z"]);
  });

  it("folder and leaf names, including legacy names", async () => {
    const got = await evalIn(() => [
      { name: "Untitled", url: "https://h/x", folder_path: [] },
      { name: "Untitled", url: "https://h/x", folder_path: ["F"] },
      { name: "Auth / Login", url: "" },
      { name: " / Solo / ", url: "u" },
      { name: "", url: "" },
    ].map((r) => formatFullRequestPath(r)));
    assert.deepEqual(got, ["https://h/x", "F / Untitled", "Auth / Login", " / Solo / ", "Untitled"]);
    const fn = await evalIn(() => getEffectiveFolderAndName({ name: "Auth / Login", url: "" }));
    assert.deepEqual(fn, { folder: ["Auth"], name: "Login" });
  });

  it("normalizeRows pads every row list once", async () => {
    const got = await evalIn(() => {
      const r = normalizeRows({ id: "x", name: "n", method: "GET", url: "",
        params: [{ enabled: true, key: "", value: "", description: "only a note" }],
        headers: [{ enabled: true, key: "A", value: "" }], extractors: [{ enabled: true, source: "status", path: "", variable: "" }] });
      const again = JSON.stringify(normalizeRows(JSON.parse(JSON.stringify(r))));
      return { r, same: again === JSON.stringify(r) };
    });
    assert.equal(got.r.params.length, 1);
    assert.equal(got.r.headers.length, 2);
    assert.equal(got.r.extractors.length, 1);
    assert.equal(got.r.body.body_type, "none");
    assert.deepEqual(got.r.folder_path, []);
    assert.equal(got.r.on_401_refresh_request_id, null);
    assert.ok(got.same);
  });

  it("highlighters", async () => {
    const got = await evalIn(() => [
      tokenizeHighlightJsonEditor('{"k": "v {{x}}", "n": -1.5e3, "b": true, "z": null, "w": {{bare}}}'),
      tokenizeHighlightRawEditor('<a href="x" b=\'y\'>{{v}}</a><br/>'),
      tokenizeHighlightJsonEditor("<img src=x onerror=alert(1)>"),
      tokenizeHighlightJsonEditor("x".repeat(180001)).length,
    ]);
    assert.match(got[0], /<span class="j-key-code">&quot;k&quot;<\/span>/);
    assert.match(got[0], /<span class="j-str">&quot;v <span class="c-var">\{\{x\}\}<\/span>&quot;<\/span>/);
    assert.match(got[0], /<span class="j-num">-1\.5e3<\/span>/);
    assert.match(got[0], /<span class="j-bool">true<\/span>/);
    assert.match(got[0], /<span class="j-null">null<\/span>/);
    assert.match(got[0], /<span class="c-var">\{\{bare\}\}<\/span>/);
    assert.match(got[1], /<span class="c-tag">a<\/span> <span class="c-attr">href<\/span><span class="j-punc">=<\/span><span class="j-str">&quot;x&quot;<\/span>/);
    assert.match(got[1], /<span class="c-attr">b<\/span>/);
    assert.match(got[1], /<span class="c-var">\{\{v\}\}<\/span>/);
    assert.ok(got[2].startsWith("&lt;img src=x onerror=alert(") && !got[2].includes("<img"));
    assert.equal(got[3], 180001);
  });

  it("typographic quotes become plain only outside strings", async () => {
    const got = await evalIn(() => [
      "{\u201Ca\u201D: \u201Cit\u2019s fine\u201D}",
      '{"a": "say \u201Chi\u201D \u2018x\u2019"}',
      "[\u2018a\u2019]",
    ].map(plainQuotesOutsideStrings));
    assert.deepEqual(got, ['{"a": "it\u2019s fine"}', '{"a": "say \u201Chi\u201D \u2018x\u2019"}', "['a']"]);
  });

  it("counts quotes that no backslash escapes", async () => {
    assert.deepEqual(await evalIn(() => [countUnescapedQuotesInLine('"a\\"b"', '"'), countUnescapedQuotesInLine("it's", "'")]), [2, 1]);
  });
});

describe("JSON read in pieces", () => {
  // Each text is fed in pieces of several sizes; the value must equal JSON.parse of the whole
  // (member order, repeated names and __proto__ included) and every first look must be JSON.
  const docs = [
    "[]", " [1, 2 ,3] ", "{}", '"only a string"', "42",
    '{"a":1,"b":[1,2,{"c":"]},[\\"}"}],"__proto__":{"x":1},"d":{"e":[1]},"a":2,"1":"one"}',
    '[{"a":"\\\\"}, [[1,2],[3]], "x,]\\"", {"k":{"__proto__":[]}}]',
  ];
  const big = JSON.stringify({ meta: { n: 1 }, data: Array.from({ length: 5000 }, (_, i) => ({ id: i, s: "v,]" + i, t: [i, { u: "}" }] })), tail: "end", "7": 5 });
  const array = JSON.stringify(Array.from({ length: 8000 }, (_, i) => ({ id: i, name: "n\u00e9" + i, arr: [1, 2, { z: "[" }] })));
  for (const [name, list] of [["small texts", docs], ["a root object with a large member", [big]], ["a large root array", [array]]]) {
    it(name, async () => {
      const got = await evalIn((texts) => {
        const out = [];
        for (const text of texts) {
          for (const size of [1, 7, 4096, 1 << 20]) {
            if (size === 1 && text.length > 2000) continue;
            const a = createJsonAssembler();
            const previews = [];
            for (let i = 0; i < text.length; i += size) {
              a.push(text.slice(i, i + size));
              while (a.busy()) a.step(Infinity);
              // The page takes the first look only; a few more are checked here.
              if (previews.length < 3 && (previews.length === 0 || i % (size * 97) === 0)) {
                const p = a.previewText();
                if (p !== null) previews.push(p);
              }
            }
            const r = a.finish();
            const want = JSON.parse(text);
            const value = r.ok ? r.value : JSON.parse(r.text);
            const ownProto = (v) => v && typeof v === "object" && Object.getPrototypeOf(v) === Object.getPrototypeOf(want);
            let previewsAreJson = true;
            for (const p of previews) { try { JSON.parse(p); } catch (e) { previewsAreJson = false; } }
            out.push({
              size, ok: r.ok, sameText: r.text === text, same: JSON.stringify(value) === JSON.stringify(want),
              keys: value && typeof value === "object" ? Object.keys(value).join() === Object.keys(want).join() : true,
              proto: typeof want !== "object" || ownProto(value), previewsAreJson,
              container: /^\s*[[{]/.test(text),
            });
          }
        }
        return out;
      }, list);
      for (const g of got) {
        assert.ok(g.sameText && g.same && g.keys && g.proto && g.previewsAreJson, JSON.stringify(g));
        assert.equal(g.ok, g.container, "built on the way: " + JSON.stringify(g));
      }
    });
  }

  it("text that is not JSON is handed back whole for the caller's own parse", async () => {
    const got = await evalIn(() => ["[1,2", "[1,]x", "{\"a\" 1}", "[1] [2]"].map((t) => {
      const a = createJsonAssembler();
      a.push(t);
      while (a.busy()) a.step(Infinity);
      const r = a.finish();
      return [r.ok, r.text === t];
    }));
    assert.deepEqual(got, [[false, true], [false, true], [false, true], [false, true]]);
  });
});

describe("a stream frame's drawn text", () => {
  it("re-indents JSON as JSON.stringify(value, null, 2) does, as far as the limit, and counts the whole", async () => {
    const texts = ['{"a":1,"b":[true,false,null],"c":{"d":"x"}}', "[]", "{}", '[[],{},[[]],{"e":{}}]', '"s"', "-1.5", "null",
      ' { "k\\"q" : [ 1 , "\\\\" ] ,\n\t"w":"é"} ', '["\u{1F600}\u{1F600}",{"\u00e9":[1,2]}]', JSON.stringify({ deep: [[[[{ x: [1] }]]]] })];
    const got = await evalIn((list) => list.map((text) => {
      const whole = JSON.stringify(JSON.parse(text), null, 2);
      const bad = [];
      for (const limit of [0, 1, 2, 3, 5, 8, 13, whole.length - 1, whole.length, whole.length + 10]) {
        const pieces = [];
        const total = prettyJson(text, limit, (cls, piece) => pieces.push(piece));
        const made = pieces.join("");
        // A cut lands on whole characters: at most one half of a surrogate pair short.
        const want = whole.slice(0, Math.max(0, limit));
        if (total !== whole.length || !(made === want || (made === want.slice(0, -1) && /[\ud800-\udbff]$/.test(want)))) bad.push([limit, total, made]);
      }
      return bad;
    }), texts);
    got.forEach((bad, i) => assert.deepEqual(bad, [], texts[i]));
  });

  it("reads as JSON exactly what JSON.parse reads", async () => {
    const texts = ["", " ", "1 2", "[1,]", "[,1]", "{,}", '{"a"}', '{"a":}', '{"a":1,}', '{1:2}', '[1:2]', '{"a" 1}', "[01]", "[1.]", "[.5]",
      "[-]", "[1e]", "[+1]", "[tru]", "[nul]", "[truex]", "[true false]", '["\\x"]', '["\\u12G4"]', '["a\tb"]', '["\\', "[", "]", "[]]",
      "{]", "[}", "\ufeff[]", "[1]\u00a0", "NaN", "[Infinity]", '"\\ud800"', "-0", "1E+2", "[[[[]]],{}]", ' {"a" : [ true , null ] } '];
    const got = await evalIn((list) => {
      const readsAsJson = (t) => prettyJson(t, 0, () => {}) >= 0;
      const parses = (t) => { try { JSON.parse(t); return true; } catch (e) { return false; } };
      const differ = list.filter((t) => readsAsJson(t) !== parses(t));
      // JSON texts made at random, half of them with one character changed, put in or taken out.
      const alphabet = ["[", "]", "{", "}", ",", ":", '"', "\\", "0", "1", "-", ".", "e", "+", "t", "n", "u", "a", " ", "\n", "\u0001"];
      let seed = 7;
      const rand = (k) => { seed = (seed * 1103515245 + 12345) % 2147483648; return Math.floor(seed / 65536) % k; };
      const value = (depth) => {
        const k = rand(depth > 3 ? 5 : 7);
        if (k === 5) return Array.from({ length: rand(4) }, () => value(depth + 1));
        if (k === 6) return Object.fromEntries(Array.from({ length: rand(4) }, (_, i) => ["k" + i + ["", '"', "\\", "\n", "é"][rand(5)], value(depth + 1)]));
        return [null, true, rand(2000) - 1000, rand(1000) / 7, "s" + ["", "\\", '"', "\u0001", "\ud83d\ude00"][rand(5)]][k];
      };
      let valid = 0;
      for (let i = 0; i < 20000; i++) {
        let t = JSON.stringify(value(0), null, rand(3));
        if (rand(2)) {
          const at = rand(t.length + 1);
          const how = rand(3);
          t = t.slice(0, at) + (how === 2 ? "" : alphabet[rand(alphabet.length)]) + t.slice(how === 0 ? at : at + 1);
        }
        if (parses(t)) valid++;
        if (readsAsJson(t) !== parses(t)) differ.push(t);
      }
      return { differ: differ.slice(0, 10), valid };
    }, texts);
    assert.deepEqual(got.differ, []);
    assert.ok(got.valid > 5000 && got.valid < 19000, String(got.valid));
  });

  it("tokens keep the text's own forms, with their classes", async () => {
    const got = await evalIn(() => {
      const pieces = [];
      prettyJson('{"n":1.0,"s":"\\u0041","t":true,"z":null}', 1000, (cls, piece) => pieces.push([cls, piece]));
      return pieces.filter(([cls]) => cls && cls !== "j-punc");
    });
    assert.deepEqual(got, [["j-key-code", '"n"'], ["j-num", "1.0"], ["j-key-code", '"s"'], ["j-str", '"\\u0041"'],
      ["j-key-code", '"t"'], ["j-bool", "true"], ["j-key-code", '"z"'], ["j-null", "null"]]);
  });

  it("arrays nested 32,000 deep: the start is made, the whole 2·d² only counted", async () => {
    const got = await evalIn(() => {
      const d = 32000;
      let made = "";
      const total = prettyJson("[".repeat(d) + "]".repeat(d), 65536, (cls, piece) => { made += piece; });
      return { total, length: made.length, start: made.slice(0, 12), lines: made.split("\n").length };
    });
    // The whole would be 2,048,000,000 characters, past what a string may hold.
    assert.deepEqual(got, { total: 2 * 32000 * 32000, length: 65536, start: "[\n  [\n    [\n", lines: 256 });
  });

  it("control characters are drawn as escapes, within the limit and whole", async () => {
    const cases = [
      ["a\0b\x7f\x9f\xa0", 100, "a\\u0000b\\u007F\\u009F\xa0", 6],
      ["tab\tline\nreturn\r\x0b\x0c\x1b", 100, "tab\tline\nreturn\r\\u000B\\u000C\\u001B", 19],
      ["\0\0\0", 13, "\\u0000\\u0000", 2],
      ["ab\0", 7, "ab", 2],
      ["abcdef", 4, "abcd", 4],
      ["a\u{1F600}b", 2, "a", 1],
      ["a\u{1F600}b", 3, "a\u{1F600}", 3],
      ["", 10, "", 0],
    ];
    const got = await evalIn((list) => list.map(([text, limit]) => visibleText(text, limit)), cases);
    got.forEach((g, i) => assert.deepEqual([g.text, g.used], cases[i].slice(2), JSON.stringify(cases[i][0])));
  });
});

describe("a text's change as one span of UTF-8 bytes", () => {
  // The span, applied to the older text's UTF-8 bytes, gives the newer text's bytes; it is no
  // wider than the change, and never splits a character.
  it("gives the newer text from the older one's bytes", async () => {
    const big = "ab".repeat(70000);
    const cases = [
      ["", ""], ["", "abc"], ["abc", ""], ["same", "same"], ["abc", "aXc"], ["abc", "abcd"], ["abc", "zabc"],
      ["aé😀b", "aé😁b"], ["😀", "😁"], ["x😀", "x"], ["aaaa", "aa"], ["é\u0000\n", "\u0000\n"],
      ["a\ud800b", "a\ud800c"], [big, "KEYS" + big], [big, big + "é"], [big, big.slice(0, 70001) + "😀" + big.slice(70001)],
      [big + "xyz" + big, big + big],
    ];
    const out = await evalIn((cases) => cases.map(([a, b]) => textPatch(a, b)), cases);
    cases.forEach(([a, b], i) => {
      const { at, remove, insert } = out[i];
      const from = Buffer.from(a, "utf8");
      const got = Buffer.concat([from.subarray(0, at), Buffer.from(insert, "utf8"), from.subarray(at + remove)]);
      assert.ok(got.equals(Buffer.from(b, "utf8")), `case ${i}: ${JSON.stringify(out[i]).slice(0, 200)}`);
      assert.ok(insert.length <= Math.max(2, Math.abs(b.length - a.length) + 2), `case ${i}: the span is the change`);
    });
  });
});

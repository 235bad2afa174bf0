// YAML documents as the OpenAPI import reads them: collections nested past the limit behind
// forms that hide the brackets (a block scalar before them, an anchor or a tag beside them, a
// quote starting a line) cost what the same brackets in plain sight cost, pasted and by
// address; and the reader gives the values another YAML reader (js-yaml) gives, on the
// example corpus and on random documents of anchors, aliases and repeated keys.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';

import { load } from 'js-yaml';

import { appAndTarget } from './lib/app_and_target.mjs';
import { cpuSeconds, peakMib, resetPeak, rssMib } from './lib/proc_meter.mjs';
import { rpc } from './lib/tarmel.mjs';
import { deepYaml } from './lib/yaml_shapes.mjs';

const MiB = 1 << 20;
const UNREADABLE = 'Không đọc được định dạng JSON hoặc YAML của OpenAPI: ';
// An import answers when it is done; on a loaded machine that may take minutes.
const LONG_WAIT_MS = 1_800_000;
// The reader alone: YAML on stdin, its tree as JSON (or "error: ...") on stdout.
const YAML_JSON = process.env.TARMEL_YAML_JSON;

describe('collections nested past the limit', () => {
  const held = appAndTarget();

  // Imports `text` pasted or by address: the answer, its CPU seconds and the resident peak
  // it added, in MiB.
  async function imported(text, byAddress) {
    const { app, target } = held;
    let body = { content: text };
    if (byAddress) {
      target.routes['/doc.yaml'] = (seen, res) => { res.writeHead(200); res.end(text); };
      body = { url: target.url('/doc.yaml') };
    }
    const before = rssMib(app);
    resetPeak(app);
    const start = cpuSeconds(app);
    const { status, json } = await rpc(app, '/rpc/import/openapi', body, { waitMs: LONG_WAIT_MS });
    assert.equal(status, 200);
    return { json, cpu: cpuSeconds(app) - start, peak: peakMib(app) - before };
  }

  const deeper = /^the document nests deeper than 127 levels at line \d+ column \d+$/;
  const shapes = [
    { what: 'after a block scalar of a compact mapping', shape: 'block_scalar', error: deeper },
    { what: 'after an anchor and a comma', shape: 'anchor_comma', error: deeper },
    // A tag's name may not run into a bracket: refused where the tag ends.
    { what: 'after a tag', shape: 'tag', error: /^did not find expected whitespace or line break at line \d+ column \d+ \(while scanning a tag at line \d+ column \d+\)$/ },
    { what: 'after a line that starts with a quote', shape: 'quote_line', error: deeper },
  ];

  for (const bytes of [2 * MiB, 8 * MiB]) {
    for (const byAddress of [false, true]) {
      const how = `${bytes / MiB} MiB, ${byAddress ? 'by address' : 'pasted'}`;
      test(`cost what the same brackets in plain sight cost (${how})`, async (t) => {
        const control = await imported(deepYaml('plain', bytes), byAddress);
        assert.equal(control.json.ok, false);
        assert.match(control.json.error.slice(UNREADABLE.length), deeper);
        for (const { what, shape, error } of shapes) {
          const text = deepYaml(shape, bytes);
          const chosen = await imported(text, byAddress);
          t.diagnostic(`${what}: ${chosen.cpu.toFixed(2)} CPU-s (control ${control.cpu.toFixed(2)}), +${chosen.peak.toFixed(0)} MiB`);
          assert.equal(chosen.json.ok, false, what);
          if (error) {
            assert.ok(chosen.json.error.startsWith(UNREADABLE), chosen.json.error);
            assert.match(chosen.json.error.slice(UNREADABLE.length), error, what);
          }
          assert.ok(chosen.cpu <= 5 * control.cpu + 1, `${what}: ${chosen.cpu.toFixed(2)} CPU-s against ${control.cpu.toFixed(2)}`);
          const peakBound = 32 * text.length / MiB + 64;
          assert.ok(chosen.peak <= peakBound, `${what}: +${chosen.peak.toFixed(0)} MiB (bound ${peakBound.toFixed(0)})`);
        }
      });
    }
  }
});

// A block YAML OpenAPI document of `n` paths, each with one operation; `extra(i)` adds lines
// to the i-th.
function paths(n, extra = () => '') {
  let doc = 'openapi: 3.0.0\ninfo:\n  title: t\n  version: "1"\npaths:\n';
  for (let i = 0; i < n; ++i) doc += `  /p${i}:\n    get:\n      summary: s${i}\n${extra(i)}`;
  return `${doc}components: {}\n`;
}

describe('documents imported whole', () => {
  const held = appAndTarget();

  test('40,000 paths, and 20 paths after a line longer than the parser looks ahead, pasted and by address', async () => {
    const docs = [
      [paths(40_000), 40_000],
      [paths(20, (i) => (i === 3 ? `      description: a${','.repeat(600)}b\n` : '')), 20],
      [paths(20, (i) => (i === 3 ? `      x-example: '${"it''s ".repeat(500)}'\n` : '')), 20],
    ];
    for (const [text, count] of docs) {
      for (const byAddress of [false, true]) {
        let body = { content: text };
        if (byAddress) {
          held.target.routes['/whole.yaml'] = (seen, res) => { res.writeHead(200); res.end(text); };
          body = { url: held.target.url('/whole.yaml') };
        }
        const { status, json } = await rpc(held.app, '/rpc/import/openapi', body, { waitMs: LONG_WAIT_MS });
        assert.equal(status, 200);
        assert.equal(json.ok, true, json.error);
        assert.equal(json.count, count, `${count} paths${byAddress ? ' by address' : ''}`);
      }
    }
  });
});

// The reader's tree for `text`: the parsed JSON, or { error } when it refuses.
function readerTree(text) {
  const r = spawnSync(YAML_JSON, { input: text, encoding: 'utf8', maxBuffer: 256 * MiB });
  assert.equal(r.error, undefined);
  if (r.status !== 0) return { error: r.stdout.trim() };
  return JSON.parse(r.stdout);
}

// js-yaml's values in JSON terms (its core schema; a repeated key replaces the value as in
// JSON). Known differences, kept out of the documents below: js-yaml names a key by its
// typed value (`1.0:` is "1", `True:` is "true") where this reader keeps the key's text,
// and js-yaml refuses nesting past 100 where this reader allows 127.
const jsYamlTree = (text) => JSON.parse(JSON.stringify(load(text, { json: true })));

describe('the reader against js-yaml', () => {
  test('the example corpus: every YAML document reads to the same values', () => {
    const require = createRequire(import.meta.url);
    const corpusDir = path.dirname(require.resolve('@readme/oas-examples/package.json'));
    let count = 0;
    for (const version of ['2.0', '3.0', '3.1']) {
      const dir = path.join(corpusDir, version, 'yaml');
      for (const name of readdirSync(dir).filter((n) => n.endsWith('.yaml')).sort()) {
        const text = readFileSync(path.join(dir, name), 'utf8');
        assert.deepStrictEqual(readerTree(text), jsYamlTree(text), `${version}/${name}`);
        ++count;
      }
    }
    assert.ok(count > 50, `${count} documents`);
  });

  // Small seeded random numbers (mulberry32), so that a failing document can be made again.
  function random(seed) {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  // A document of anchors, aliases and repeated keys, block mappings and sequences around flow
  // collections, with block scalars that carry an indentation indicator after an anchor or a
  // tag. An alias names only an anchor whose node is complete.
  function anchorDocument(rand) {
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const names = ['a', 'b', 'c', 'd'];
    const keys = ['k', 'v', 'x', 'y', '~', '200'];
    const scalars = ['word', 'two words', '12', '-3', '1.5', 'true', 'False', 'null', '~', '0x1F', '0o17', "'q: s'", '"d\\tq"', 'yes'];
    const usable = new Set();
    function flowNode(depth) {
      if (usable.size && rand() < 0.25) return `*${pick([...usable])}`;
      const anchor = rand() < 0.35 ? pick(names) : null;
      const prefix = anchor ? `&${anchor} ` : '';
      const r = rand();
      let text;
      if (depth >= 4 || r < 0.5) {
        text = prefix + pick(scalars);
      } else {
        if (anchor) usable.delete(anchor);  // open: an alias of it here would be inside it
        const items = [];
        const n = Math.floor(rand() * 4);
        for (let i = 0; i < n; ++i) items.push(r < 0.75 ? flowNode(depth + 1) : `${pick(keys)}: ${flowNode(depth + 1)}`);
        text = r < 0.75 ? `${prefix}[${items.join(', ')}]` : `${prefix}{${items.join(', ')}}`;
      }
      if (anchor) usable.add(anchor);
      return text;
    }
    function blockScalar(indent) {
      const anchor = pick(names);
      const tag = rand() < 0.5 ? '!!str ' : '';
      const extra = 1 + Math.floor(rand() * 3);
      const pad = ' '.repeat(indent + 1 + extra);
      usable.add(anchor);
      return `&${anchor} ${tag}${pick(['|', '>'])}1${pick(['', '-', '+'])}\n${pad}${pick(scalars)}\n${pad}more\n`;
    }
    let doc = '';
    const entries = 2 + Math.floor(rand() * 6);
    for (let i = 0; i < entries; ++i) {
      const key = pick(keys);
      const r = rand();
      if (r < 0.5) {
        doc += `${key}: ${flowNode(0)}\n`;
      } else if (r < 0.8) {
        doc += `${key}:\n`;
        const n = 1 + Math.floor(rand() * 3);
        for (let j = 0; j < n; ++j) doc += rand() < 0.4 ? `  - ${blockScalar(2)}` : `  - ${flowNode(1)}\n`;
      } else {
        doc += `${key}: ${blockScalar(0)}`;
      }
    }
    return doc;
  }

  // Documents whole, whatever the length of their lines: a long line of every kind among 20
  // paths, 40,000 paths, folded lines around more-indented ones, a block indicator on its own
  // line, an escaped line break. NEL is a line break to this reader (YAML 1.1), so a text
  // with one reads as js-yaml reads it with a line feed in its place.
  test('documents of long lines and many paths read whole, as js-yaml reads them', () => {
    const example = JSON.stringify({ items: Array.from({ length: 500 }, (_, i) => ({ id: i, name: `n${i}` })) });
    const shapes = {
      'a description of 600 commas': paths(20, (i) => (i === 3 ? `      description: a${','.repeat(600)}b\n` : '')),
      'a block of minified JSON': paths(20, (i) => (i === 3 ? `      description: |\n        ${example}\n` : '')),
      'a long comment line': paths(20, (i) => (i === 3 ? `      # ${'#'.repeat(3000)}\n` : '')),
      'a long single-quoted example': paths(20, (i) => (i === 3 ? `      x-example: '${"it''s ".repeat(500)}'\n` : '')),
      'a long double-quoted example': paths(20, (i) => (i === 3 ? `      x-example: "${'\\"q\\" '.repeat(500)}"\n` : '')),
      'a long flow sequence': paths(20, (i) => (i === 3 ? `      x-list: [${Array.from({ length: 5000 }, (_, k) => `v${k}`).join(', ')}]\n` : '')),
      '40,000 paths': paths(40_000),
      'folded lines around a more-indented one': 'd: >-\n  a\n\n   b\ne: >\n  - one\n\n  - two\n\n      code\n  end\n',
      'a block indicator on its own line': 'summary:\n  >-\n  List /p:\n    get:\n      x\nend: 1\n',
      'an escaped line break': 'a: "one\\\n  two \\\n  three"\nend: 1\n',
      '%YAML 1.1 with NEL': "%YAML 1.1\n---\na: 'x\u0085  y'\n# b: 'from a comment'\nb: c\n",
    };
    for (const [what, text] of Object.entries(shapes)) {
      assert.deepStrictEqual(readerTree(text), jsYamlTree(text.replaceAll('\u0085', '\n')), what);
    }
  });

  test('random documents of anchors, aliases and repeated keys read to the same values', () => {
    for (let seed = 1; seed <= 400; ++seed) {
      const text = anchorDocument(random(seed));
      assert.deepStrictEqual(readerTree(text), jsYamlTree(text), `seed ${seed}:\n${text}`);
    }
  });
});

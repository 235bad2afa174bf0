// What one import may make is bounded by what it reads: small documents that repeat one of
// their texts in every request, fan out through references, indent a deep example, nest
// without end or expand server variables into one another end within moments, with the
// import's error (and nothing saved) or a bounded result, and the back end's memory stays low.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { collectionFiles, environmentFiles } from './lib/datadir.mjs';
import * as docs from './lib/import_documents.mjs';
import { startTarget } from './lib/target_server.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const MiB = 1 << 20;
const TOO_LARGE = 'Không nhập được: dữ liệu tạo ra vượt quá giới hạn 64 MiB.';
const UNREADABLE = 'Không đọc được định dạng JSON hoặc YAML của OpenAPI: ';
// The back end's peak memory for any of these documents (each holds a few MiB at most and
// the import's bound is 64 MiB; about 160 MiB is seen), far below the GiB they took unbounded.
const PEAK_MIB = 400;
// An import answers when it is done; on a loaded machine that may take minutes.
const LONG_WAIT_MS = 1_800_000;

let app;
let target;
let work;
let dialogs;  // the dialog answers of the test seam, one line per dialog
beforeEach(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'tarmel-bounds-'));
  dialogs = path.join(work, 'dialogs.txt');
  writeFileSync(dialogs, '');
  app = await startTarmel({ env: { TARMEL_TEST_DIALOGS: dialogs } });
  target = await startTarget();
});
afterEach(async () => {
  await target.close();
  assert.equal(await app.stop(), 0);
  rmSync(work, { recursive: true, force: true });
});

const peakMib = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]) / 1024;
const stored = () => ({ collections: collectionFiles(app.dir), environments: environmentFiles(app.dir) });

function paths(count, operation = {}) {
  const out = {};
  for (let i = 0; i < count; ++i) out[`/p${i}`] = { get: operation };
  return out;
}

// The document served from a local address and imported from there, then pasted: both
// answers, each checked against the data directory and the peak memory.
async function importBoth(text, options = {}) {
  target.routes['/doc'] = (seen, res) => { res.writeHead(200); res.end(text); };
  const answers = [];
  for (const source of [{ url: target.url('/doc') }, { content: text }]) {
    const before = stored();
    const { status, json } = await rpc(app, '/rpc/import/openapi', { ...source, ...options }, { waitMs: LONG_WAIT_MS });
    assert.equal(status, 200);
    if (!json.ok) assert.deepEqual(stored(), before, 'a refused import saves nothing');
    answers.push(json);
  }
  assert.ok(peakMib() < PEAK_MIB, `peak ${peakMib()} MiB`);
  return answers;
}

async function refusedBoth(text, error, options) {
  for (const answer of await importBoth(text, options)) assert.deepEqual(answer, { ok: false, error });
}

describe('an OpenAPI document that repeats one text in every request', () => {
  const big = 'N'.repeat(MiB);
  test('a 1 MiB apiKey name under document-level security over 3,000 operations', async () => {
    await refusedBoth(JSON.stringify({
      openapi: '3.0.0', info: { title: 't' },
      components: { securitySchemes: { k: { type: 'apiKey', in: 'header', name: big } } },
      security: [{ k: [] }], paths: paths(3000),
    }), TOO_LARGE, { use_env_var: true });
  });

  test('a 1 MiB server address over 3,000 operations, written into each', async () => {
    await refusedBoth(JSON.stringify({
      openapi: '3.0.0', info: { title: 't' }, servers: [{ url: `http://h/${big}` }], paths: paths(3000),
    }), TOO_LARGE, { use_env_var: false });
  });

  test('a 1 MiB Swagger basePath and a 1 MiB parameter name reached by reference', async () => {
    await refusedBoth(JSON.stringify({
      swagger: '2.0', info: { title: 't' }, host: 'h', basePath: `/${big}`, paths: paths(3000),
    }), TOO_LARGE, { use_env_var: false });
    await refusedBoth(JSON.stringify({
      openapi: '3.0.0', info: { title: 't' },
      components: { parameters: { q: { name: big, in: 'query', schema: { type: 'string' } } } },
      paths: paths(3000, { parameters: [{ $ref: '#/components/parameters/q' }] }),
    }), TOO_LARGE);
  });
});

describe('samples and examples', () => {
  test('9,000 properties each a reference to a 100 KiB example: one body cut at the samples\' budget', async () => {
    const properties = {};
    for (let i = 0; i < 9000; ++i) properties[`p${i}`] = { $ref: '#/components/schemas/Big' };
    const text = JSON.stringify({
      openapi: '3.0.0', info: { title: 'fan' },
      components: { schemas: { Big: { type: 'string', example: 'x'.repeat(100 * 1024) }, Body: { type: 'object', properties } } },
      paths: { '/p': { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/Body' } } } } } } },
    });
    for (const answer of await importBoth(text)) {
      assert.equal(answer.ok, true, answer.error);
      assert.equal(answer.samples_cut, 1);
      const body = answer.collections.at(-1).requests[0].body.raw;
      assert.ok(body.length <= 9 * MiB, `body of ${body.length} bytes`);
      assert.ok(body.length >= 7 * MiB, `body of ${body.length} bytes`);
    }
  });

  const operationWith = (example) => ({
    openapi: '3.0.0', info: { title: 'deep' },
    paths: { '/p': { post: { requestBody: { content: { 'application/json': { example } } } } } },
  });

  test('a literal example nested 480 deep in YAML is refused by the reader', async () => {
    const leaves = '0,'.repeat(500_000) + '0';
    const text = `openapi: 3.0.0\ninfo: {title: deep}\npaths:\n  /p:\n    post:\n      requestBody:\n` +
      `        content:\n          application/json:\n            example: ${'['.repeat(480)}${leaves}${']'.repeat(480)}\n`;
    for (const answer of await importBoth(text)) {
      assert.equal(answer.ok, false);
      assert.match(answer.error, /^Không đọc được định dạng JSON hoặc YAML của OpenAPI: the document nests deeper than 127 levels at line 9 column /);
    }
  });

  test('a literal example 120 deep whose indented text would pass the bound', async () => {
    let example = new Array(300_000).fill(0);
    for (let i = 0; i < 118; ++i) example = [example];
    await refusedBoth(JSON.stringify(operationWith(example)), TOO_LARGE);
  });
});

describe('the YAML reader and server variables', () => {
  test('8 MB of unclosed "[" is refused before the parser grows with it', async () => {
    for (const answer of await importBoth('['.repeat(8 * MiB))) {
      assert.deepEqual(answer, { ok: false, error: `${UNREADABLE}the document nests deeper than 127 levels at line 1 column 128` });
    }
  });

  test('seven levels of server variables, each default ten uses of the next, are filled in once', async () => {
    const variables = {};
    for (let i = 0; i < 7; ++i) variables[`v${i}`] = { default: i === 6 ? 'x' : `{v${i + 1}}`.repeat(10) };
    const text = JSON.stringify({ openapi: '3.0.0', info: { title: 'vars' }, servers: [{ url: 'http://h/{v0}', variables }], paths: paths(1) });
    for (const answer of await importBoth(text, { use_env_var: true })) {
      assert.equal(answer.ok, true, answer.error);
      assert.equal(answer.environments.at(-1).variables[0].value, `http://h/${'{v1}'.repeat(10)}`);
    }
  });
});

describe('a Postman collection', () => {
  async function refusedCollection(doc) {
    const before = stored();
    const { status, json } = await rpc(app, '/rpc/import/collection', { content: JSON.stringify(doc), pick_file: false }, { waitMs: LONG_WAIT_MS });
    assert.equal(status, 200);
    assert.deepEqual(json, { ok: false, error: TOO_LARGE });
    assert.deepEqual(stored(), before);
    assert.ok(peakMib() < PEAK_MIB, `peak ${peakMib()} MiB`);
  }
  const info = { name: 'p', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' };
  const requests = (n) => Array.from({ length: n }, (_, i) => ({ name: `r${i}`, request: { method: 'GET', url: 'http://h/' } }));

  test('a 1 MiB collection bearer token inherited by 3,000 requests', async () => {
    await refusedCollection({ info, auth: { type: 'bearer', bearer: [{ key: 'token', value: 't'.repeat(MiB) }] }, item: requests(3000) });
  });

  test('folders 60 deep with 10 KiB names over 1,000 requests', async () => {
    let item = requests(1000);
    for (let d = 0; d < 60; ++d) item = [{ name: `${d}`.padEnd(10 * 1024, 'f'), item }];
    await refusedCollection({ info, item });
  });
});

// What a document controls past the size of its texts: anchors and their aliases, a great
// many tiny records or folders, a long flat flow sequence. Each import's peak memory stays
// within the stated bound of what it read; a refused one saves nothing, an accepted one
// writes at most its output bound to the data folder and into the answer.
describe('peak memory follows what an import reads', () => {
  // The stated bound: IMPORT_PER_INPUT_BYTE times the input, plus IMPORT_CONSTANT_MIB over what
  // the process held before the import.
  const IMPORT_PER_INPUT_BYTE = 32;
  const IMPORT_CONSTANT_MIB = 512;
  const rssMib = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]) / 1024;
  const fileBytes = (dir) => Object.values(dir).reduce((n, { file, folder }) => n + statSync(path.join(app.dir, folder, file)).size, 0);
  const storedBytes = () => {
    const { collections, environments } = stored();
    for (const c of Object.values(collections)) c.folder = 'collections';
    for (const e of Object.values(environments)) e.folder = 'environments';
    return fileBytes(collections) + fileBytes(environments);
  };
  const outputBound = (input) => Math.max(64 * MiB, 2 * input);

  // Imports `text` through `route` from every source the route has (a picked file, pasted
  // text, and an address for OpenAPI); gives the answers.
  async function importWithin(route, text, expected, options = {}) {
    const answers = [];
    const file = path.join(work, 'document');
    writeFileSync(file, text);
    const sources = [{ pick_file: true }, { content: text, pick_file: false }];
    if (route === 'openapi') sources.push({ url: target.url('/doc') });
    target.routes['/doc'] = (seen, res) => { res.writeHead(200); res.end(text); };
    for (const source of sources) {
      if (source.pick_file) writeFileSync(dialogs, `choose ${file}\n`, { flag: 'a' });
      const body = JSON.stringify({ ...source, ...options });
      const input = Math.max(Buffer.byteLength(text), Buffer.byteLength(body));
      writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');  // the peak starts again from here
      const held = rssMib('VmRSS');
      const before = stored();
      const diskBefore = storedBytes();
      const { status, json, raw } = await rpc(app, `/rpc/import/${route}`, body, { waitMs: LONG_WAIT_MS });
      assert.equal(status, 200);
      const peak = rssMib('VmHWM') - held;
      const bound = (IMPORT_PER_INPUT_BYTE * input) / MiB + IMPORT_CONSTANT_MIB;
      assert.ok(peak <= bound, `peak ${peak.toFixed(0)} MiB over the ${held.toFixed(0)} MiB held, bound ${bound.toFixed(0)} MiB`);
      if (expected instanceof RegExp || typeof expected === 'string') {
        assert.equal(json.ok, false);
        if (expected instanceof RegExp) assert.match(json.error, expected);
        else assert.equal(json.error, expected);
        assert.deepEqual(stored(), before, 'a refused import saves nothing');
      } else {
        assert.equal(json.ok, true, json.error);
        assert.ok(storedBytes() - diskBefore <= outputBound(input), 'on disk within the output bound');
        const made = route === 'env' ? json.environments.at(-1) : json.collections.at(-1);
        assert.ok(JSON.stringify(made).length <= outputBound(input), 'in the answer within the output bound');
        assert.ok(raw.body.length > 0);
      }
      answers.push(json);
      // The next source starts from the same data folder.
      for (const id of Object.keys(stored().collections)) if (!before.collections[id]) await rpc(app, '/rpc/collection/delete', { id }, { waitMs: LONG_WAIT_MS });
    }
    return answers;
  }

  test('eight chains of 120 nested anchors over 1 MiB each: anchors are not copied', async () => {
    const [answer] = await importWithin('openapi', docs.nestedAnchors({ chains: 8, depth: 120, bytes: MiB }), true);
    assert.equal(answer.count, 8);
  });

  test('the same chains each referred to eight times: the aliases count, refused as they expand', async () => {
    await importWithin('openapi', docs.nestedAnchors({ chains: 8, depth: 120, bytes: MiB, aliases: 8 }),
      new RegExp(`^${UNREADABLE}aliases expand the document past the size limit at line `));
  });

  test('300,000 tiny operations: counted as written, refused before the records pass the bound', async () => {
    await importWithin('openapi', docs.tinyOperations(300_000), TOO_LARGE);
  });

  test('a server address of control characters, written six bytes each into 20,000 requests', async () => {
    const text = JSON.stringify({
      openapi: '3.0.0', info: { title: 't' }, servers: [{ url: `http://h/${'\x01'.repeat(2000)}` }], paths: paths(20_000),
    });
    await importWithin('openapi', text, TOO_LARGE, { use_env_var: false });
  });

  test('40,000 operations each in a tag of its own', async () => {
    const [answer] = await importWithin('openapi', docs.manyTags(40_000), true);
    assert.equal(answer.count, 40_000);
    assert.equal(answer.collections.at(-1).folders.length, 40_000);
  });

  test('a flat YAML flow sequence of 8 MiB', async () => {
    await importWithin('openapi', docs.flatFlowSequence(8 * MiB), true);
  });

  test('300,000 tiny Postman requests and 3,000,000 dotenv lines', async () => {
    await importWithin('collection', docs.postmanItems(300_000), TOO_LARGE);
    await importWithin('env', docs.dotenvLines(3_000_000), TOO_LARGE);
  });
});

// What a document chooses beyond its size: keys that share one hash under a fixed-seed hash,
// samples that walk thousands of values while writing nothing behind a long reference name,
// YAML anchors inside values that a repeated key replaces, long parts that many items or
// operations share, a body nested deep, placeholders over many variables. Each costs the CPU
// of a control of the same form (random keys, a short name) within a few times, and every
// answer holds the values the document names.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import * as docs from './lib/import_documents.mjs';
import { cpuSeconds, peakMib, resetPeak, rssMib } from './lib/proc_meter.mjs';
import { request } from './lib/records.mjs';
import { startTarget } from './lib/target_server.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

// An import answers when it is done; on a loaded machine that may take minutes.
const LONG_WAIT_MS = 1_800_000;

let app;
let target;
before(async () => {
  app = await startTarmel();
  target = await startTarget();
});
after(async () => {
  await target.close();
  assert.equal(await app.stop(), 0);
});


const routes = { openapi: '/rpc/import/openapi', collection: '/rpc/import/collection', env: '/rpc/import/env' };

// Imports `text` through the route, pasted or (OpenAPI) by address; the answer and the CPU
// seconds it took.
async function imported(route, text, { byAddress = false } = {}) {
  let body = { content: text, pick_file: false, name: null };
  if (byAddress) {
    target.routes['/doc'] = (seen, res) => { res.writeHead(200); res.end(text); };
    body = { url: target.url('/doc') };
  }
  const start = cpuSeconds(app);
  const { status, json } = await rpc(app, routes[route], body, { waitMs: LONG_WAIT_MS });
  const cpu = cpuSeconds(app) - start;
  assert.equal(status, 200);
  assert.equal(json.ok, true, json.error);
  // What it made goes again, so that no later answer carries it.
  const [drop, id] = route === 'env' ? ['/rpc/env/delete', json.active_env_id] : ['/rpc/collection/delete', json.collection_id];
  assert.equal((await rpc(app, drop, { id }, { waitMs: LONG_WAIT_MS })).status, 200);
  return { json, cpu };
}

// A few times the control, and a second for the clock's ticks and a busy machine.
function assertCostsAboutTheSame(t, chosen, control, what) {
  const bound = 4 * control + 1;
  t.diagnostic(`${what}: ${chosen.toFixed(2)} CPU-s, control ${control.toFixed(2)}`);
  assert.ok(chosen <= bound, `${what}: ${chosen.toFixed(2)} CPU-s against ${control.toFixed(2)} for the control (bound ${bound.toFixed(2)})`);
}

describe('keys that share one fixed-seed hash cost what random keys of the same form cost', () => {
  const rows = [
    { what: '50,000 keys of an OpenAPI document, pasted', route: 'openapi', make: (n) => docs.openapiWithKeys(n) },
    { what: '50,000 keys of an OpenAPI document, by address', route: 'openapi', make: (n) => docs.openapiWithKeys(n), byAddress: true },
    { what: '50,000 keys of an OpenAPI document in YAML', route: 'openapi', make: (n) => docs.openapiWithKeys(n, { yaml: true }) },
    { what: '40,000 declared tags', route: 'openapi', make: (n) => docs.namedTags(n, { operations: 1 }), count: 40_000, keyPrefix: docs.folderKeyPrefix },
    { what: '50,000 keys of a Postman collection', route: 'collection', make: docs.postmanWithKeys },
    { what: '40,000 Postman folders', route: 'collection', make: docs.postmanFolders, count: 40_000, keyPrefix: docs.folderKeyPrefix },
    { what: '50,000 keys of a Postman environment', route: 'env', make: docs.environmentWithKeys },
  ];
  for (const { what, route, make, count = 50_000, keyPrefix, byAddress } of rows) {
    test(what, async (t) => {
      const control = await imported(route, make(docs.collidingNames(count, { collide: false, keyPrefix })), { byAddress });
      const chosen = await imported(route, make(docs.collidingNames(count, { keyPrefix })), { byAddress });
      assertCostsAboutTheSame(t, chosen.cpu, control.cpu, what);
      if (route === 'openapi') assert.equal(chosen.json.count, control.json.count);
    });
  }
});

test('samples that walk to empty parts behind a 64 KiB reference name cost what a short name costs', async (t) => {
  const doc = docs.sampleFanout();
  const controlDoc = docs.sampleFanout({ nameBytes: 1, padBytes: doc.length - docs.sampleFanout({ nameBytes: 1 }).length });
  assert.equal(controlDoc.length, doc.length);
  for (const byAddress of [false, true]) {
    const control = await imported('openapi', controlDoc, { byAddress });
    const chosen = await imported('openapi', doc, { byAddress });
    assertCostsAboutTheSame(t, chosen.cpu, control.cpu, byAddress ? 'by address' : 'pasted');
    assert.equal(chosen.json.count, 100);
    const made = chosen.json.collections.find((c) => c.id === chosen.json.collection_id);
    assert.ok(made.requests.every((r) => r.body.raw === '""'), made.requests[0].body.raw);
    assert.equal(chosen.json.samples_cut, undefined);
  }
});

// An anchor inside a value that a repeated key replaces still names its node: each alias
// gives the name it was defined with, and the program answers the next call.
describe('YAML anchors inside a value that a repeated key replaces', () => {
  const name = 'Anchored name that is longer than any short string buffer';
  const shapes = {
    'in a mapping': `x-k: {v: &n ${name}}\nx-k: 2\n`,
    'in a sequence item': `x-k: [{v: &n ${name}}, 3]\nx-k: 2\n`,
    'two levels deep': `x-k:\n  a:\n    b: &n ${name}\nx-k: 2\n`,
  };
  const block = (shape) => `openapi: 3.0.0\ninfo: {title: t}\n${shape}paths:\n  /a: {get: {summary: *n}}\n  /b: {get: {summary: *n, operationId: x}}\n`;
  const flow = `{openapi: 3.0.0, info: {title: t}, x-k: {v: &n ${name}}, x-k: 2, paths: {/a: {get: {summary: *n}}}}`;
  const cases = [...Object.entries(shapes).map(([what, shape]) => [what, block(shape), 2]), ['in a flow mapping', flow, 1]];
  for (const [what, text, count] of cases) {
    for (const byAddress of [false, true]) {
      test(`${what}, ${byAddress ? 'by address' : 'pasted'}`, async () => {
        const { json } = await imported('openapi', text, { byAddress });
        assert.equal(json.count, count);
        const made = json.collections.find((c) => c.id === json.collection_id);
        assert.deepEqual(made.requests.map((r) => r.name), Array(count).fill(name));
        const { status } = await rpc(app, '/rpc/bootstrap');
        assert.equal(status, 200);
      });
    }
  }
});

// The CPU seconds and the resident peak over what was held before (MiB) of `work`, with what
// it gave.
async function measured(work) {
  const rss = rssMib(app);
  resetPeak(app);
  const start = cpuSeconds(app);
  const value = await work();
  return { value, cpu: cpuSeconds(app) - start, peak: peakMib(app) - rss };
}

// Within five times the control's CPU and a second; within 32 times the input and 64 MB.
function assertScales(t, what, chosen, control, inputBytes) {
  const cpuBound = 5 * control.cpu + 1;
  const peakBound = (32 * inputBytes) / 2 ** 20 + 64;
  t.diagnostic(`${what}: ${chosen.cpu.toFixed(2)} CPU-s (control ${control.cpu.toFixed(2)}), peak +${chosen.peak.toFixed(0)} MiB (control +${control.peak.toFixed(0)}, bound ${peakBound.toFixed(0)})`);
  assert.ok(chosen.cpu <= cpuBound, `${what}: ${chosen.cpu.toFixed(2)} CPU-s against ${control.cpu.toFixed(2)} for the control`);
  assert.ok(chosen.peak <= peakBound, `${what}: peak +${chosen.peak.toFixed(0)} MiB past ${peakBound.toFixed(0)}`);
}

// A part written once costs once, however many items or operations share it.
describe('shared parts cost what a control of the same size costs', () => {
  const rows = [
    { what: 'a 1 MiB bearer token inherited by 20,000 empty Postman items', route: 'collection', make: docs.postmanInheritedAuth },
    { what: '20,000 repeated folders under a Postman folder with a 1 MiB name', route: 'collection', make: docs.postmanRepeatedFolders },
    { what: '3,000 operations sharing a request body with a 1 MiB media type', route: 'openapi', make: docs.openapiSharedMediaType, count: 3000 },
    { what: '3,000 operations sharing a parameter whose location is 1 MiB', route: 'openapi', make: docs.openapiSharedParameterIn, count: 3000 },
    { what: '3,000 security schemes behind one chain of long references', route: 'openapi', make: docs.openapiSchemeChains, count: 1 },
    { what: '3,000 operations sharing a schema whose example has 10^6 values', route: 'openapi', make: docs.openapiSharedExample, count: 3000 },
    { what: '500 paths sharing seven operations whose tags and summaries are 1 MiB of nothing', route: 'openapi', make: docs.openapiSharedOperationTexts, count: 3500 },
    { what: '3,000 Swagger operations with a form field reading a document-level consumes list of 1 MB', route: 'openapi', make: docs.swaggerDocumentConsumes, count: 3000 },
  ];
  for (const { what, route, make, count } of rows) {
    test(what, async (t) => {
      const controlDoc = make({ control: true });
      const doc = make();
      assert.equal(controlDoc.length, doc.length);
      const control = await measured(() => imported(route, controlDoc));
      const chosen = await measured(() => imported(route, doc));
      assertScales(t, what, chosen, control, doc.length);
      if (count !== undefined) assert.equal(chosen.value.json.count, count);
    });
  }

  test('a 2 MB cURL body nesting 10^6 values in 120 arrays is kept as written', async (t) => {
    const deep = docs.curlNestedBody();
    const flat = docs.curlNestedBody({ depth: 1 });
    const parse = (curl) => rpc(app, '/rpc/curl/parse', { curl }, { waitMs: LONG_WAIT_MS });
    const control = await measured(() => parse(flat));
    const chosen = await measured(() => parse(deep));
    assertScales(t, 'nested cURL body', chosen, control, deep.length);
    const body = chosen.value.json.request.body;
    assert.equal(body.body_type, 'json');
    assert.equal(body.raw, deep.slice('curl -d \''.length, deep.lastIndexOf('\'')));
    // One level deep the same values are indented.
    assert.ok(control.value.json.request.body.raw.length > flat.length);
  });

  test('a preview of 50,000 placeholders over 400,000 variables', async (t) => {
    const dotenv = docs.dotenvVariables(400_000);
    const made = await rpc(app, '/rpc/import/env', { content: dotenv, pick_file: false, name: 'many' }, { waitMs: LONG_WAIT_MS });
    assert.equal(made.json.ok, true, made.json.error);
    try {
      const preview = (url) => rpc(app, '/rpc/preview', { request: request({ url }) }, { waitMs: LONG_WAIT_MS });
      const controlUrl = docs.placeholderUrl({ control: true });
      const url = docs.placeholderUrl();
      const control = await measured(() => preview(controlUrl));
      const chosen = await measured(() => preview(url));
      assertScales(t, 'preview', chosen, control, url.length + dotenv.length);
      assert.equal(chosen.value.json.resolved_url, `http://h/${'x'.repeat(50_000)}`);
      assert.deepEqual(chosen.value.json.unresolved_vars, []);
    } finally {
      assert.equal((await rpc(app, '/rpc/env/delete', { id: made.json.active_env_id })).status, 200);
    }
  });
});

// Importing OpenAPI documents: pasted, fetched from a local server, and the failures of a
// fetch; every answer is checked against the data directory.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { collectionFiles, environmentFiles, storedEnvironment, workspaceFile } from './lib/datadir.mjs';
import { json, startTarget, unusedPort } from './lib/target_server.mjs';
import { parseAnswer, raw, rpc, startTarmel } from './lib/tarmel.mjs';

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

const yamlDoc = `openapi: 3.0.3
info: {title: Fetched Pets}
servers: [{url: /api/}]
components:
  securitySchemes:
    token: {type: http, scheme: bearer}
security: [{token: []}]
paths:
  /pets: {get: {summary: List pets}, post: {summary: Add pet}}
`;

const swaggerDoc = {
  swagger: '2.0',
  info: { title: 'Pasted Store', description: 'A store' },
  host: 'store.test',
  basePath: '/v2',
  securityDefinitions: { key: { type: 'apiKey', in: 'header', name: 'X-Key' } },
  paths: {
    '/orders/{id}': {
      get: { tags: ['Orders'], parameters: [{ name: 'id', in: 'path', required: true }] },
      delete: { operationId: 'deleteOrder', security: [{ key: [] }] },
    },
  },
};

// A call whose answer may take long (a large download on a loaded machine).
async function slowRpc(path, body) {
  const payload = JSON.stringify(body);
  const head = `POST ${path} HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(payload)}\r\n\r\n`;
  const r = await raw(app.port, [head + payload], { waitMs: 240000 });
  assert.ok(r.closed, 'answered in time');
  return { json: JSON.parse(parseAnswer(r.text).body) };
}

// The data directory as a whole, to show that a failure changed nothing.
function snapshot() {
  return { collections: collectionFiles(app.dir), environments: environmentFiles(app.dir), workspace: workspaceFile(app.dir) };
}

function checkFiles(answer) {
  const files = collectionFiles(app.dir);
  const stored = files[answer.collection_id];
  assert.ok(stored, 'the collection has its file');
  assert.equal(stored.json.name, answer.name);
  assert.equal(stored.json.requests.length, answer.count);
  assert.deepEqual(Object.keys(files).sort(), answer.collections.map((c) => c.id).sort());
  const envs = environmentFiles(app.dir);
  for (const env of answer.environments) assert.deepEqual(envs[env.id].json, storedEnvironment(env));
  assert.equal(workspaceFile(app.dir).active_env_id, answer.active_env_id);
}

describe('pasted content', () => {
  test('a Swagger document becomes a collection and the active environment', async () => {
    const before = (await rpc(app, '/rpc/bootstrap')).json;
    const { status, json: a } = await rpc(app, '/rpc/import/openapi', { content: JSON.stringify(swaggerDoc) });
    assert.equal(status, 200);
    assert.deepEqual(Object.keys(a), ['ok', 'collections', 'environments', 'active_env_id', 'collection_id', 'name', 'count']);
    assert.equal(a.ok, true);
    assert.equal(a.name, 'Pasted Store');
    assert.equal(a.count, 2);
    assert.equal(a.collections.length, before.collections.length + 1);
    const col = a.collections.at(-1);
    assert.equal(col.id, a.collection_id);
    assert.equal(col.description, 'A store');
    assert.deepEqual(col.requests.map((r) => [r.name, r.method, r.url]), [
      ['GET /orders/{id}', 'GET', '{{base_url}}/orders/{id}'],
      ['deleteOrder', 'DELETE', '{{base_url}}/orders/{id}'],
    ]);
    assert.deepEqual(col.requests[1].auth, { type: 'api_key', key: 'X-Key', value: '{{api_key}}', add_to: 'header' });
    const env = a.environments.at(-1);
    assert.equal(a.active_env_id, env.id);
    assert.equal(env.name, 'Pasted Store Env');
    assert.deepEqual(env.variables.map((v) => [v.key, v.value, v.secret]), [
      ['base_url', 'https://store.test/v2', false], ['api_key', '', true], ['', '', false],
    ]);
    checkFiles(a);
  });

  test('without the variable the environments and the active one stay as they were', async () => {
    const before = (await rpc(app, '/rpc/bootstrap')).json;
    const { json: a } = await rpc(app, '/rpc/import/openapi', { content: yamlDoc, use_env_var: false, url: '  ' });
    assert.equal(a.ok, true);
    assert.deepEqual(a.environments, before.environments);
    assert.equal(a.active_env_id, before.active_env_id);
    assert.equal(a.collections.at(-1).requests[0].url, 'http://localhost:8000/api/pets');
    checkFiles(a);
  });

  test('samples cut at the import\'s limit are counted in the answer; examples in place are not cut', async () => {
    const props = (n, ref) => Object.fromEntries(Array.from({ length: 100 }, (_, p) => [`p${p}`, ref ? { $ref: `#/components/schemas/L${n}` } : { type: 'string' }]));
    const schemas = { L0: { properties: props(1, true) }, L1: { properties: props(2, true) }, L2: { properties: props(3, true) }, L3: { type: 'string' } };
    const small = { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/L0' } } } } } };
    const doc = (first, n) => ({ openapi: '3.0.0', components: { schemas }, paths: { '/first': first, ...Object.fromEntries(Array.from({ length: n }, (_, i) => [`/x${i}`, small])) } });
    // A fan-out: each sample stops at its own limit of values, still some 150 kB: past 8 MiB
    // the later ones are cut.
    const fan = (await rpc(app, '/rpc/import/openapi', { content: JSON.stringify(doc(small, 200)), use_env_var: false })).json;
    assert.equal(fan.ok, true);
    const bodies = fan.collections.find((c) => c.id === fan.collection_id).requests.map((r) => r.body.raw);
    const cut = bodies.filter((b) => b === '{}').length;
    assert.ok(cut > 100, `${cut} cut`);
    assert.equal(fan.samples_cut, cut);
    assert.ok(Object.keys(fan).indexOf('samples_cut') > Object.keys(fan).indexOf('count'));
    // An example of 8 MiB written in the first operation leaves the others theirs.
    const big = { post: { requestBody: { content: { 'application/json': { example: { s: 'x'.repeat(8 << 20) } } } } } };
    const small2 = { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/L2' } } } } } };
    const lit = (await rpc(app, '/rpc/import/openapi', { content: JSON.stringify({ ...doc(big, 0), paths: { '/first': big, ...Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`/y${i}`, small2])) } }), use_env_var: false })).json;
    assert.equal(lit.ok, true);
    assert.equal('samples_cut' in lit, false);
    const kept = lit.collections.find((c) => c.id === lit.collection_id).requests.slice(1);
    assert.equal(kept.length, 50);
    for (const r of kept) assert.equal(Object.keys(JSON.parse(r.body.raw)).length, 100);
  });

  test('refusals answer the converter text and change nothing', async () => {
    const was = snapshot();
    const cases = [
      [{}, 'Nội dung OpenAPI / Swagger trống.'],
      [{ content: null }, 'Nội dung OpenAPI / Swagger trống.'],
      [{ content: '{"openapi":"3.0.0"}' }, 'Tài liệu không phải chuẩn OpenAPI 3.x hoặc Swagger 2.0 (thiếu trường `openapi`/`swagger` hoặc `paths`).'],
      [{ content: 'openapi: 3.0.0\npaths: {}' }, 'Không tìm thấy HTTP endpoint nào trong tài liệu OpenAPI / Swagger.'],
    ];
    for (const [body, error] of cases) {
      const { status, json: a } = await rpc(app, '/rpc/import/openapi', body);
      assert.equal(status, 200);
      assert.deepEqual(a, { ok: false, error });
    }
    const { json: bad } = await rpc(app, '/rpc/import/openapi', { content: 'a: [1,' });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /^Không đọc được định dạng JSON hoặc YAML của OpenAPI: .+line/);
    assert.deepEqual(snapshot(), was);
  });

  test('a body that does not decode answers 400', async () => {
    const { status, json: a } = await rpc(app, '/rpc/import/openapi', { pick_file: 'yes' });
    assert.equal(status, 400);
    assert.deepEqual(a, { error: 'Invalid JSON' });
  });

  // As the other import routes answer, so that the page falls back to its own file input.
  test('without a window the file dialog is unavailable and nothing is imported', async () => {
    const was = snapshot();
    const { status, json: a } = await rpc(app, '/rpc/import/openapi', { pick_file: true, content: yamlDoc });
    assert.equal(status, 200);
    assert.deepEqual(a, {
      ok: false,
      error: 'File dialogs need the Tarmel window; this instance runs without one (--headless).',
      unavailable: true,
    });
    assert.deepEqual(snapshot(), was);
  });
});

describe('by address', () => {
  test('the document is fetched and its server path joined to the source origin', async () => {
    target.routes['/spec.yaml'] = (seen, res) => {
      res.writeHead(200, { 'content-type': 'application/yaml; charset=latin1' });
      res.end(yamlDoc);
    };
    const address = target.url('/spec.yaml');
    const { json: a } = await rpc(app, '/rpc/import/openapi', { url: ` ${address} `, content: 'ignored' });
    assert.equal(a.ok, true, a.error);
    assert.equal(a.name, 'Fetched Pets');
    assert.equal(a.count, 2);
    const env = a.environments.at(-1);
    assert.deepEqual(env.variables.map((v) => v.key), ['base_url', 'bearer_token', '']);
    assert.equal(env.variables[0].value, `http://127.0.0.1:${target.port}/api`);
    assert.deepEqual(a.collections.at(-1).requests[0].auth, { type: 'bearer', token: '{{bearer_token}}' });
    assert.equal(target.log.at(-1).method, 'GET');
    checkFiles(a);
  });

  test('an address typed without a scheme is fetched completed, the converter gets it as typed', async () => {
    const { json: a } = await rpc(app, '/rpc/import/openapi', { url: `127.0.0.1:${target.port}/spec.yaml` });
    assert.equal(a.ok, true, a.error);
    // As typed, the text is no absolute address: no origin, so the local default is used.
    assert.equal(a.environments.at(-1).variables[0].value, 'http://localhost:8000/api');
  });

  test('bytes that are not UTF-8 are read with replacement characters', async () => {
    target.routes['/latin1.json'] = (seen, res) => {
      const doc = JSON.stringify({ openapi: '3.0.0', info: { title: 'Caf#' }, paths: { '/x': { get: {} } } });
      const body = Buffer.from(doc, 'latin1');
      body[body.indexOf('#')] = 0xe9;
      res.writeHead(200, { 'content-type': 'application/json; charset=iso-8859-1' });
      res.end(body);
    };
    const { json: a } = await rpc(app, '/rpc/import/openapi', { url: target.url('/latin1.json'), use_env_var: false });
    assert.equal(a.ok, true, a.error);
    assert.equal(a.name, 'Caf\uFFFD');
  });

  test('a 404, an unreachable address and a document past 256 MiB answer their texts', async () => {
    const was = snapshot();
    const { json: notFound } = await rpc(app, '/rpc/import/openapi', { url: target.url('/missing.yaml') });
    assert.deepEqual(notFound, { ok: false, error: 'Tải OpenAPI từ URL thất bại (HTTP 404 Not Found)' });

    target.routes['/odd'] = (seen, res) => { res.writeHead(599); res.end(); };
    const { json: odd } = await rpc(app, '/rpc/import/openapi', { url: target.url('/odd') });
    assert.deepEqual(odd, { ok: false, error: 'Tải OpenAPI từ URL thất bại (HTTP 599 <unknown status code>)' });

    const port = await unusedPort();
    const { json: down } = await rpc(app, '/rpc/import/openapi', { url: `http://127.0.0.1:${port}/spec.json` });
    assert.equal(down.ok, false);
    assert.ok(down.error.startsWith('Không thể kết nối tới URL OpenAPI: '), down.error);
    assert.ok(down.error.includes(`127.0.0.1:${port}`), down.error);

    const { json: scheme } = await rpc(app, '/rpc/import/openapi', { url: 'http://[::1/spec.json' });
    assert.deepEqual(scheme, { ok: false, error: 'Không thể kết nối tới URL OpenAPI: builder error' });

    target.routes['/huge.json'] = (seen, res) => {
      const chunk = Buffer.alloc(1 << 20, 0x20);
      let sent = 0;
      res.writeHead(200, { 'content-type': 'application/json' });
      const pump = () => {
        while (sent < 300) {
          sent += 1;
          if (!res.write(chunk)) { res.once('drain', pump); return; }
        }
        res.end();
      };
      res.on('error', () => {});
      pump();
    };
    const { json: huge } = await slowRpc('/rpc/import/openapi', { url: target.url('/huge.json') });
    assert.deepEqual(huge, { ok: false, error: 'Lỗi đọc nội dung từ URL: the document is larger than 256 MiB' });
    assert.deepEqual(snapshot(), was);
  });
});

describe('a fetch the page cancels', () => {
  test('ends at its cancel, before or after it began, and imports nothing', async () => {
    const was = snapshot();
    let closed;
    const connectionClosed = new Promise((resolve) => { closed = resolve; });
    target.routes['/hang.yaml'] = (seen) => { seen.req.socket.on('close', closed); };
    const from = target.log.length;
    const fetching = rpc(app, '/rpc/import/openapi', { url: target.url('/hang.yaml'), call_id: 'fetch-1' });
    while (target.log.length === from) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual((await rpc(app, '/rpc/cancel', { call_id: 'fetch-1' })).json, { ok: true });
    assert.deepEqual((await fetching).json, { cancelled: true });
    await connectionClosed;  // the exchange was dropped, not left to run

    // A cancel that overtook its fetch: the fetch never goes out.
    await rpc(app, '/rpc/cancel', { call_id: 'fetch-2' });
    const { json: early } = await rpc(app, '/rpc/import/openapi', { url: target.url('/spec.yaml'), call_id: 'fetch-2' });
    assert.deepEqual(early, { cancelled: true });
    assert.equal(target.log.length, from + 1);
    assert.deepEqual(snapshot(), was);
  });
});

describe('writes that fail', () => {
  let other;
  before(async () => { other = await startTarmel(); });
  after(async () => { assert.equal(await other.stop(), 0); });

  // A file where a folder should be: nothing can be written into it, even as root.
  function blockFolder(name) {
    rmSync(path.join(other.dir, name), { recursive: true, force: true });
    writeFileSync(path.join(other.dir, name), '');
  }

  test('a failed environment save is reported and the environment dropped', async () => {
    const was = (await rpc(other, '/rpc/bootstrap')).json;
    blockFolder('environments');
    const { json: a } = await rpc(other, '/rpc/import/openapi', { content: yamlDoc });
    assert.deepEqual(Object.keys(a), ['ok', 'collections', 'environments', 'active_env_id', 'collection_id', 'name', 'count', 'save_error']);
    assert.equal(a.ok, true);
    assert.equal(typeof a.save_error, 'string');
    assert.ok(a.save_error.length > 0);
    assert.deepEqual(a.environments, was.environments);
    assert.equal(a.active_env_id, was.active_env_id);
    assert.equal(workspaceFile(other.dir).active_env_id, was.active_env_id);
    assert.ok(collectionFiles(other.dir)[a.collection_id], 'the collection is saved all the same');
  });

  test('a failed collection save adds nothing', async () => {
    const was = (await rpc(other, '/rpc/bootstrap')).json;
    blockFolder('collections');
    const { json: a } = await rpc(other, '/rpc/import/openapi', { content: yamlDoc });
    assert.deepEqual(Object.keys(a), ['ok', 'error']);
    assert.equal(a.ok, false);
    const now = (await rpc(other, '/rpc/bootstrap')).json;
    assert.deepEqual(now.collections, was.collections);
    assert.deepEqual(now.environments, was.environments);
    assert.equal(now.active_env_id, was.active_env_id);
  });
});

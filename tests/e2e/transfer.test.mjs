// Collections and environments in and out: own format, Postman and dotenv, with the peers'
// own tools (the Postman schema, postman-collection, newman, npm dotenv, Debian's
// python3-dotenv) as oracles, and the dialog routes answered through the test seam.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { json, startTarget } from './lib/target_server.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const require = createRequire(import.meta.url);
const Ajv = require('ajv');
const sdk = require('postman-collection');
const transformer = require('postman-collection-transformer');
const newman = require('newman');
const dotenv = require('dotenv');

// The published schema, kept in the repository with its licence.
const here = path.dirname(new URL(import.meta.url).pathname);
const SCHEMA = path.resolve(here, '../data/postman/collection-v2.1.0.schema.json');

const uuid = () => crypto.randomUUID();
const kv = (key, value, enabled = true, description = '') => ({ enabled, key, value, description });
const blankBody = () => ({ body_type: 'none', raw: '', url_encoded: [], multipart: [] });
const request = (over = {}) => ({
  id: uuid(), name: 'Req', method: 'GET', url: '', params: [], headers: [], auth: { type: 'none' },
  body: blankBody(), extractors: [], ...over,
});
const isBlankRow = (r) => !r.key.trim() && !r.value.trim();
const stored = (rows) => rows.filter((r) => !isBlankRow(r));

let app;
let work;
let answers;
// The dialog answers of the test seam: one line per dialog, read in order.
const answer = (...lines) => writeFileSync(answers, lines.map((l) => l + '\n').join(''), { flag: 'a' });
const dialogLog = () => (existsSync(answers + '.log')
  ? readFileSync(answers + '.log', 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : []);

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'tarmel-transfer-'));
  answers = path.join(work, 'dialogs.txt');
  writeFileSync(answers, '');
  app = await startTarmel({ env: { TARMEL_TEST_DIALOGS: answers } });
});
after(async () => {
  assert.equal(await app.stop(), 0);
  rmSync(work, { recursive: true, force: true });
});

async function makeCollection(name, requests, folders = []) {
  const created = await rpc(app, '/rpc/collection/create', { name });
  const id = created.json.collection_id;
  for (const f of folders) {
    await rpc(app, '/rpc/collection/create-folder', { collection_id: id, parent_path: f.slice(0, -1), name: f.at(-1) });
  }
  let last;
  for (const r of requests) last = await rpc(app, '/rpc/collection/save-request', { collection_id: id, new_collection_name: null, request: r });
  return (last ?? created).json.collections.find((c) => c.id === id);
}

const exportText = async (id, format) => {
  const { json: a } = await rpc(app, '/rpc/export/collection', { collection_id: id, format, save_to_file: false });
  assert.equal(a.ok, true);
  return a;
};

describe('own format', () => {
  test('export → import gives an equal collection with new ids and refresh links into it', async () => {
    const login = request({ name: 'login', method: 'POST', url: 'http://h/login', folder_path: ['Auth'] });
    const me = request({
      name: 'me', url: 'http://h/me', params: [kv('a', '1'), kv('off', '2', false, 'note')],
      headers: [kv('X-H', 'v')], auth: { type: 'bearer', token: '{{tok}}' },
      extractors: [{ enabled: true, source: 'body', path: 'token', variable: 'tok', secret: true }],
      on_401_refresh_request_id: login.id,
    });
    const other = request({ name: 'other', url: 'http://h/o', on_401_refresh_request_id: uuid() });
    const col = await makeCollection('Round Trip', [login, me, other], [['Auth'], ['Empty', 'Deep']]);
    const { content, filename } = await exportText(col.id, 'TARMEL');
    assert.equal(filename, 'Round-Trip.tarmel.json');
    assert.ok(!content.endsWith('\n'));

    const { json: imp } = await rpc(app, '/rpc/import/collection', { name: 'ignored', content, pick_file: false });
    assert.equal(imp.ok, true);
    assert.deepEqual(Object.keys(imp), ['ok', 'collections', 'collection_id', 'name', 'count']);
    assert.equal(imp.name, 'Round Trip');
    assert.equal(imp.count, 3);
    const copy = imp.collections.at(-1);
    assert.equal(copy.id, imp.collection_id);
    assert.notEqual(copy.id, col.id);
    const strip = (c) => ({ ...c, id: null, requests: c.requests.map((r) => ({ ...r, id: null, on_401_refresh_request_id: null })) });
    assert.deepEqual(strip(copy), strip(col));
    assert.equal(copy.requests[1].on_401_refresh_request_id, copy.requests[0].id, 'the link follows the new id');
    assert.equal(copy.requests[2].on_401_refresh_request_id, col.requests[2].on_401_refresh_request_id);
    assert.ok(new Set(copy.requests.map((r) => r.id)).size === 3 && !copy.requests.some((r) => col.requests.some((o) => o.id === r.id)));
  });

  test('saved through the dialog: the data file byte for byte, without its write order', async () => {
    const col = await makeCollection('Saved Ünïcode', [request({ name: 'r', url: 'http://h/x' })]);
    const target = path.join(work, 'saved.tarmel.json');
    answer('choose ' + target);
    const { json: a } = await rpc(app, '/rpc/export/collection', { collection_id: col.id, format: 'tarmel', save_to_file: true });
    assert.deepEqual(a, { ok: true, saved_path: target, filename: 'Saved-Ünïcode.tarmel.json' });
    const dataFile = readdirSync(path.join(app.dir, 'collections')).map((f) => path.join(app.dir, 'collections', f))
      .find((f) => JSON.parse(readFileSync(f, 'utf8')).id === col.id);
    // The same bytes but for the data file's last member, its place in the write order.
    assert.equal(readFileSync(target, 'utf8'), readFileSync(dataFile, 'utf8').replace(/,\n {2}"write_seq": \d+\n\}\n$/, '\n}\n'));
    assert.deepEqual(dialogLog().at(-1), { dialog: 'save_collection_file_dialog', save: true, filter: { name: 'JSON', extensions: ['json'] }, suggested_name: 'Saved-Ünïcode.tarmel.json' });
  });
});

describe('dialog routes', () => {
  test('cancel and a failed dialog task answer only `cancelled`; nothing is stored', async () => {
    const before = (await rpc(app, '/rpc/bootstrap')).json;
    answer('cancel', 'fail', 'cancel', 'cancel');
    for (const [route, body] of [
      ['/rpc/import/collection', { pick_file: true }],
      ['/rpc/import/env', { pick_file: true, name: 'x', content: 'A=1' }],
      ['/rpc/export/env', { env_id: before.environments[0].id, format: 'dotenv', save_to_file: true }],
    ]) {
      const r = await rpc(app, route, body);
      assert.equal(r.status, 200);
      assert.deepEqual(r.json, { cancelled: true }, route);
    }
    assert.deepEqual((await rpc(app, '/rpc/pick-file', {})).json, { path: null });
    const after = (await rpc(app, '/rpc/bootstrap')).json;
    assert.equal(after.collections.length, before.collections.length);
    assert.equal(after.environments.length, before.environments.length);
    const log = dialogLog().slice(-4);
    assert.deepEqual(log.map((d) => [d.dialog, d.filter && d.filter.name]), [
      ['pick_collection_file', 'JSON Collection'], ['pick_env_file', null], ['save_env_file_dialog', null], ['pick_any_file', null],
    ]);
  });

  test('picked files: environment named by the whole file name, unreadable files, display paths', async () => {
    const env = path.join(work, 'staging.env');
    writeFileSync(env, 'export HOST = "https://api.test"\nAPI_TOKEN=abc\n');
    const latin1 = path.join(work, 'bad.json');
    writeFileSync(latin1, Buffer.from([0x7b, 0xe9, 0x7d]));
    const odd = Buffer.concat([Buffer.from(work + '/caf'), Buffer.from([0xe9]), Buffer.from('.bin')]);
    writeFileSync(odd, 'x');
    answer('choose ' + env, 'choose ' + latin1, 'choose ' + path.join(work, 'missing.json'));
    const { json: e } = await rpc(app, '/rpc/import/env', { pick_file: true, name: null, content: null });
    assert.equal(e.ok, true);
    assert.equal(e.name, 'staging.env');
    const made = e.environments.at(-1);
    assert.equal(made.id, e.active_env_id);
    assert.deepEqual(made.variables, [
      { enabled: true, key: 'HOST', value: 'https://api.test', secret: false },
      { enabled: true, key: 'API_TOKEN', value: 'abc', secret: true },
      { enabled: true, key: '', value: '', secret: false }]);
    const bad = await rpc(app, '/rpc/import/collection', { pick_file: true });
    assert.deepEqual(bad.json, { ok: false, error: 'Không đọc được file: stream did not contain valid UTF-8' });
    const missing = await rpc(app, '/rpc/import/collection', { pick_file: true });
    assert.deepEqual(missing.json, { ok: false, error: 'Không đọc được file: No such file or directory' });
    // A name that is not UTF-8 is only reachable as bytes: the answer line is written raw.
    writeFileSync(answers, Buffer.concat([Buffer.from('choose '), odd, Buffer.from('\n')]), { flag: 'a' });
    const { json: p } = await rpc(app, '/rpc/pick-file', {});
    assert.equal(p.path, `${work}/caf\ufffd.bin`);
  });

  test('saving over a file replaces it whole and keeps its mode; a failed write keeps it', async () => {
    const col = await makeCollection('Mode Kept', [request({ name: 'r', url: 'http://h/x' })]);
    const target = path.join(work, 'kept.json');
    writeFileSync(target, 'old content that is longer than nothing'.repeat(200));
    chmodSync(target, 0o640);
    answer('choose ' + target);
    const { json: ok } = await rpc(app, '/rpc/export/collection', { collection_id: col.id, format: 'postman', save_to_file: true });
    assert.equal(ok.ok, true);
    assert.equal(statSync(target).mode & 0o777, 0o640);
    const written = readFileSync(target, 'utf8');
    assert.ok(written.endsWith('}\n') && !written.endsWith('\n\n'));
    assert.equal(JSON.parse(written).info.name, 'Mode Kept');

    // Through a link: the file it points to is written, the link stays.
    const link = path.join(work, 'link.json');
    symlinkSync(target, link);
    answer('choose ' + link);
    await rpc(app, '/rpc/export/collection', { collection_id: col.id, format: 'tarmel', save_to_file: true });
    assert.ok(readFileSync(target, 'utf8').includes('"requests"'));

    const before = readFileSync(target);
    answer('choose ' + path.join(work, 'no-such-dir', 'x.json'));
    const { json: fail } = await rpc(app, '/rpc/export/collection', { collection_id: col.id, format: 'postman', save_to_file: true });
    assert.deepEqual(fail, { ok: false, error: 'Lỗi ghi file: No such file or directory' });
    if (process.getuid() !== 0) {
      chmodSync(work, 0o500);  // the folder refuses the temporary file: the old file stays whole
      answer('choose ' + target);
      const { json: refused } = await rpc(app, '/rpc/export/collection', { collection_id: col.id, format: 'postman', save_to_file: true });
      chmodSync(work, 0o700);
      assert.equal(refused.ok, false);
      assert.match(refused.error, /^Lỗi ghi file: /);
    }
    assert.deepEqual(readFileSync(target), before);
    assert.deepEqual(readdirSync(work).filter((f) => f.includes('.tmp-')), [], 'no temporary file is left');
  });

  test('environment exports: names, filters and final line feeds', async () => {
    const id = uuid();
    await rpc(app, '/rpc/env/save', { id, name: '', variables: [{ enabled: true, key: 'A', value: 'a b', secret: false }] });
    const dot = path.join(work, 'e.env');
    const pm = path.join(work, 'e.json');
    answer('choose ' + dot, 'choose ' + pm);
    const d = (await rpc(app, '/rpc/export/env', { env_id: id, format: 'DotEnv', save_to_file: true })).json;
    assert.deepEqual(d, { ok: true, saved_path: dot, filename: 'environment.env' });
    assert.equal(readFileSync(dot, 'utf8'), '# Environment: \nA="a b"\n');
    const p = (await rpc(app, '/rpc/export/env', { env_id: id, format: 'dotenv ', save_to_file: true })).json;
    assert.equal(p.filename, 'environment.postman_environment.json');
    assert.ok(readFileSync(pm, 'utf8').endsWith('}'));
    assert.deepEqual(dialogLog().slice(-2).map((x) => [x.filter, x.suggested_name]), [
      [null, 'environment.env'], [{ name: 'JSON', extensions: ['json'] }, 'environment.postman_environment.json']]);
    const missing = await rpc(app, '/rpc/export/env', { env_id: uuid(), format: 'dotenv', save_to_file: true });
    assert.deepEqual(missing.json, { ok: false, error: 'Không tìm thấy Environment' });
    const noCol = await rpc(app, '/rpc/export/collection', { collection_id: uuid(), format: 'x', save_to_file: true });
    assert.deepEqual(noCol.json, { ok: false, error: 'Không tìm thấy Collection' });
    assert.equal((await rpc(app, '/rpc/export/collection', { collection_id: 'nope', format: 'x' })).status, 400);
  });

  test('clipboard through the seam: what is written is read back', async () => {
    assert.deepEqual((await rpc(app, '/rpc/clipboard/write', { text: 'héllo\nworld' })).json, { ok: true });
    assert.deepEqual((await rpc(app, '/rpc/clipboard/read')).json, { text: 'héllo\nworld' });
    assert.deepEqual((await rpc(app, '/rpc/clipboard/write', '{"text":1}')).json, { ok: false, error: 'Invalid JSON' });
  });
});

describe('without a window', () => {
  let bare;
  before(async () => { bare = await startTarmel(); });
  after(async () => { assert.equal(await bare.stop(), 0); });

  test('dialogs and the clipboard answer at once with a clear error', async () => {
    const boot = (await rpc(bare, '/rpc/bootstrap')).json;
    for (const [route, body] of [
      ['/rpc/import/collection', { pick_file: true }],
      ['/rpc/import/env', { pick_file: true }],
      ['/rpc/export/collection', { collection_id: boot.collections[0].id, format: 'postman', save_to_file: true }],
      ['/rpc/export/env', { env_id: boot.environments[0].id, format: 'dotenv', save_to_file: true }],
    ]) {
      const { json: a } = await rpc(bare, route, body);
      assert.equal(a.ok, false, route);
      assert.equal(a.unavailable, true);
      assert.match(a.error, /window/);
    }
    const pick = (await rpc(bare, '/rpc/pick-file', {})).json;
    assert.equal(pick.path, null);
    assert.equal(pick.unavailable, true);
    const w = (await rpc(bare, '/rpc/clipboard/write', { text: 'x' })).json;
    assert.equal(w.ok, false);
    assert.match(w.error, /clipboard/);
    assert.deepEqual((await rpc(bare, '/rpc/clipboard/read')).json, { text: '', unavailable: true });
    // Text exports still work: the page offers them as downloads.
    const t = (await rpc(bare, '/rpc/export/env', { env_id: boot.environments[0].id, format: 'dotenv', save_to_file: false })).json;
    assert.equal(t.ok, true);
    assert.ok(t.content.endsWith('\n'));
  });

  // A folder where workspace.json belongs: the environment is written, the workspace is not,
  // so the environment that was active stays so.
  test('an environment import whose workspace write fails stands and says so', async () => {
    const ws = path.join(bare.dir, 'workspace.json');
    const was = (await rpc(bare, '/rpc/bootstrap')).json.active_env_id;
    rmSync(ws, { force: true });
    mkdirSync(path.join(ws, 'inside'), { recursive: true });
    try {
      const { json: a } = await rpc(bare, '/rpc/import/env', { name: 'Kept', content: 'A=1', pick_file: false });
      assert.deepEqual(Object.keys(a), ['ok', 'environments', 'active_env_id', 'name', 'save_error']);
      assert.equal(a.ok, true);
      assert.ok(a.save_error.length > 0);
      assert.equal(a.environments.at(-1).name, 'Kept');
      assert.equal(a.active_env_id, was);
      assert.equal((await rpc(bare, '/rpc/bootstrap')).json.active_env_id, was);
    } finally {
      rmSync(ws, { recursive: true, force: true });
    }
    const { json: b } = await rpc(bare, '/rpc/import/env', { name: 'Next', content: 'B=1', pick_file: false });
    assert.deepEqual(Object.keys(b), ['ok', 'environments', 'active_env_id', 'name']);
  });
});

describe('Postman', () => {
  let capture;
  let upload;
  before(async () => {
    capture = await startTarget({ '*': (r, res) => json(res, { ok: true }) });
    upload = path.join(work, 'upload.txt');
    writeFileSync(upload, 'file body\n');
  });
  after(async () => { await capture.close(); });

  const sample = () => [
    request({ name: 'list', url: capture.url('/items'), params: [kv('page', '2'), kv('off', 'x', false)],
      headers: [kv('X-One', '1'), kv('X-Off', '0', false)], auth: { type: 'bearer', token: 'tok123' } }),
    request({ name: 'create', method: 'POST', url: capture.url('/items'), folder_path: ['Items', 'Write'],
      auth: { type: 'basic', username: 'user', password: 'pa ss' },
      body: { ...blankBody(), body_type: 'json', raw: '{"name":"n","n":12345678901234567890}' } }),
    request({ name: 'form', method: 'PUT', url: capture.url('/form'), folder_path: ['Items'],
      auth: { type: 'api_key', key: 'X-Api-Key', value: 'k1', add_to: 'header' },
      body: { ...blankBody(), body_type: 'form_url_encoded', url_encoded: [kv('a', '1'), kv('b', 'two'), kv('c', 'off', false)] } }),
    request({ name: 'text', method: 'PATCH', url: capture.url('/text'),
      auth: { type: 'api_key', key: 'key', value: 'k2', add_to: 'query' },
      body: { ...blankBody(), body_type: 'raw_text', raw: 'plain text' } }),
    request({ name: 'upload', method: 'POST', url: capture.url('/upload'),
      body: { ...blankBody(), body_type: 'multipart', multipart: [
        { enabled: true, key: 'title', value: 'T', is_file: false },
        { enabled: true, key: 'doc', value: upload, is_file: true },
        { enabled: false, key: 'off', value: 'x', is_file: false }] } }),
    request({ name: 'remove', method: 'DELETE', url: capture.url('/items/7') }),
  ];

  // What a server sees of one request, in a form both clients can agree on.
  function seen(r) {
    const header = (name) => {
      const out = [];
      for (let i = 0; i < r.rawHeaders.length; i += 2) if (r.rawHeaders[i].toLowerCase() === name) out.push(r.rawHeaders[i + 1]);
      return out;
    };
    const type = (header('content-type')[0] ?? '').split(';')[0].trim();
    let body = r.body.toString('utf8');
    if (type === 'multipart/form-data') {
      const boundary = /boundary=([^;]+)/.exec(header('content-type')[0])[1];
      body = body.split('--' + boundary).slice(1, -1).map((part) => {
        const [head, ...rest] = part.split('\r\n\r\n');
        const name = /name="([^"]*)"/.exec(head)[1];
        const file = /filename="([^"]*)"/.exec(head);
        return `${name}${file ? ' file ' + path.basename(file[1]) : ''}=${rest.join('\r\n\r\n').slice(0, -2)}`;
      });
    }
    return {
      method: r.method, url: r.url, type, body,
      authorization: header('authorization'), xone: header('x-one'), xoff: header('x-off'), apikey: header('x-api-key'),
    };
  }

  test('exports validate against the schema, load in postman-collection, and newman sends what /rpc/send sends', async () => {
    const requests = sample();
    const col = await makeCollection('Peer Check', requests, [['Empty']]);
    const { content, filename } = await exportText(col.id, 'postman');
    assert.equal(filename, 'Peer-Check.postman_collection.json');
    const doc = JSON.parse(content);

    const ajv = new Ajv({ strict: false, allErrors: true });
    const validate = ajv.compile(JSON.parse(readFileSync(SCHEMA, 'utf8')));
    assert.ok(validate(doc), JSON.stringify(validate.errors, null, 1));
    const loaded = new sdk.Collection(doc);
    const names = [];
    loaded.forEachItem((item) => names.push(item.name));
    assert.deepEqual(names, ['list', 'create', 'form', 'text', 'upload', 'remove']);
    assert.deepEqual(loaded.items.map((i) => i.name), ['Empty', 'list', 'Items', 'text', 'upload', 'remove']);
    // The SDK writes the same document back (ids and defaults aside).
    assert.equal(loaded.toJSON().item[1].request.url.query.length, 2);

    for (const r of col.requests) {
      const s = await rpc(app, '/rpc/send', { call_id: uuid(), request: r });
      assert.equal(s.json.response.status, 200, JSON.stringify(s.json).slice(0, 300));
    }
    const ours = capture.log.splice(0).map(seen);
    await new Promise((resolve, reject) => newman.run({ collection: doc, reporters: [], timeoutRequest: 10000, workingDir: work, insecureFileRead: true },
      (err, summary) => (err ? reject(err) : summary.run.failures.length ? reject(new Error(JSON.stringify(summary.run.failures[0].error))) : resolve())));
    const theirs = capture.log.splice(0).map(seen);
    const order = (list) => [...list].sort((a, b) => (a.method + a.url).localeCompare(b.method + b.url));
    assert.deepEqual(order(theirs), order(ours));
    assert.equal(ours.length, 6);
  });

  test("the parts beside raw are the ones Postman's own parser finds in it", async () => {
    const urls = ['https://api.test/v1/items/{{id}}', '{{base_url}}/users', 'http://127.0.0.1:8080', 'localhost:3000/a//b/',
      'https://u:p@h.x.com:8443/p/{{a.b}}#frag', 'http://[::1]:9000/x', '{{scheme}}://{{host}}:{{port}}/{{path}}', 'h', ''];
    const col = await makeCollection('Url Parts', urls.map((url, i) => request({ name: 'u' + i, url })));
    const doc = JSON.parse((await exportText(col.id, 'postman')).content);
    for (const item of doc.item) {
      const ours = item.request.url;
      const theirs = sdk.Url.parse(ours.raw);
      for (const key of ['protocol', 'host', 'port', 'path', 'hash']) {
        assert.deepEqual(ours[key], theirs[key] === null ? undefined : theirs[key], `${key} of ${ours.raw}`);
      }
      assert.deepEqual(ours.auth, theirs.auth, `auth of ${ours.raw}`);
    }
  });

  test('collections made by postman-collection import as v2.1 and, through the transformer, v2.0', async () => {
    const built = new sdk.Collection({
      info: { name: 'SDK Made', description: 'from the sdk' },
      auth: { type: 'bearer', bearer: [{ key: 'token', value: 'root-token' }] },
    });
    const folder = new sdk.ItemGroup({ name: 'Open', auth: { type: 'noauth' } });
    folder.items.add(new sdk.Item({ name: 'public', request: { method: 'get', url: 'https://h/p?x=1&y' } }));
    built.items.add(folder);
    built.items.add(new sdk.Item({ name: 'inherits', request: {
      method: 'POST', url: 'https://h/json', header: [{ key: 'X-A', value: '1' }, { key: 'X-B', value: '2', disabled: true }],
      body: { mode: 'raw', raw: '{"a":1}', options: { raw: { language: 'json' } } } } }));
    built.items.add(new sdk.Item({ name: 'upload', request: { method: 'POST', url: 'https://h/up',
      auth: { type: 'apikey', apikey: [{ key: 'key', value: 'X-K' }, { key: 'value', value: 'kv' }, { key: 'in', value: 'query' }] },
      body: { mode: 'formdata', formdata: [{ key: 'f', type: 'file', src: '/tmp/a.png' }, { key: 't', type: 'text', value: 'v', disabled: true }] } } }));
    built.items.add(new sdk.Item({ name: 'text', request: { method: 'PUT', url: 'https://h/t',
      body: { mode: 'raw', raw: 'hello', options: { raw: { language: 'text' } } } } }));
    const v21 = built.toJSON();
    v21.info.schema = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';
    // The transformer goes from 2.1 to 2.0 through 1.0.
    const convert = (doc, from, to) => new Promise((resolve, reject) => transformer.convert(doc, { inputVersion: from, outputVersion: to, retainIds: true },
      (err, out) => (err ? reject(err) : resolve(out))));
    const v20 = await convert(await convert(v21, '2.1.0', '1.0.0'), '1.0.0', '2.0.0');
    assert.match(v20.info.schema, /v2\.0\.0/);
    // The text form of a URL (2.0 and 2.1 both allow it): its query is dropped.
    v20.item.push({ name: 'text url', request: { method: 'GET', url: 'https://h/s?dropped=1' } });

    for (const [label, doc] of [['2.1', v21], ['2.0', v20]]) {
      const { json: a } = await rpc(app, '/rpc/import/collection', { content: JSON.stringify(doc), pick_file: false });
      assert.equal(a.ok, true, label + ' ' + a.error);
      assert.equal(a.count, label === '2.0' ? 5 : 4);
      const c = a.collections.at(-1);
      assert.equal(c.name, 'SDK Made');
      assert.equal(c.description, 'from the sdk');
      assert.deepEqual(c.folders, [['Open']]);
      const [pub, inh, up, text] = c.requests;
      assert.deepEqual(pub.auth, { type: 'none' }, label);
      assert.deepEqual(pub.folder_path, ['Open']);
      assert.equal(pub.method, 'GET');
      assert.equal(pub.url, 'https://h/p');
      assert.deepEqual(stored(pub.params).map((p) => [p.key, p.value]), [['x', '1'], ['y', '']]);
      assert.deepEqual(inh.auth, { type: 'bearer', token: 'root-token' });
      assert.deepEqual(stored(inh.headers).map((h) => [h.key, h.enabled]), [['X-A', true], ['X-B', false]]);
      assert.equal(inh.body.body_type, 'json');
      assert.deepEqual(stored(up.body.multipart), [
        { enabled: true, key: 'f', value: '/tmp/a.png', is_file: true },
        { enabled: false, key: 't', value: 'v', is_file: false }]);
      assert.equal(up.body.body_type, 'multipart');
      assert.deepEqual(up.auth, { type: 'api_key', key: 'X-K', value: 'kv', add_to: 'query' });
      assert.equal(text.body.body_type, 'raw_text');
      if (label === '2.0') {
        assert.equal(c.requests[4].url, 'https://h/s');
        assert.deepEqual(stored(c.requests[4].params), []);
      }
    }
  });
});

describe('dotenv', () => {
  // Texts on which our reading and the peers' agree (no escapes, no comments after a bare
  // value, no duplicate keys: there the rules differ on purpose).
  const agreed = [
    'A=1',
    'A=1\r\nB=2\r\n',
    'export A=1\nexport B = two',
    '  SPACED  =  value with spaces  ',
    'Q="double quoted"\nS=\'single quoted\'',
    '# comment\n\nA=1\n   # indented comment\nB=',
    'URL=https://h.test/p?a=1&b=2',
    'EQ=a=b=c',
    'API_KEY=k\nclient_secret=s\nAccessToken=t\nPASSWORD=p',
    'UNI=héllo wörld',
    // A comment after a closing quote; quoted values over several lines.
    'KEY="v" # note\nB=\'w\' # n\nC="x"\t#t',
    'PEM="-----BEGIN KEY-----\nMIIB\nabc=\n-----END KEY-----"\nNEXT=1',
    'A="one\n\ntwo" # c\nS=\'three\nfour\'\nB=2',
  ];

  // python-dotenv's reading; `interpolate` false leaves "${NAME}" as it stands.
  function python(text, interpolate = true) {
    const out = execFileSync('/usr/bin/python3', ['-c',
      'import sys, json, io\nfrom dotenv import dotenv_values\n' +
      `print(json.dumps(dotenv_values(stream=io.StringIO(sys.stdin.read()), interpolate=${interpolate ? 'True' : 'False'})))`],
    { input: text, encoding: 'utf8' });
    return JSON.parse(out);
  }
  const havePython = existsSync('/usr/bin/python3') &&
    (() => { try { python('A=1'); return true; } catch { return false; } })();

  test('variables agree with npm dotenv and python3-dotenv', async () => {
    for (const text of agreed) {
      const { json: a } = await rpc(app, '/rpc/import/env', { name: 'T', content: text, pick_file: false });
      assert.equal(a.ok, true, text);
      const ours = Object.fromEntries(stored(a.environments.at(-1).variables).map((v) => [v.key, v.value]));
      assert.deepEqual(ours, dotenv.parse(text), 'npm dotenv: ' + JSON.stringify(text));
      if (havePython) assert.deepEqual(ours, python(text), 'python3-dotenv: ' + JSON.stringify(text));
    }
  });

  test('secret flags, names and error texts', async () => {
    const { json: a } = await rpc(app, '/rpc/import/env', { name: null, content: agreed[8], pick_file: false });
    assert.equal(a.name, 'Imported .env');
    assert.deepEqual(stored(a.environments.at(-1).variables).map((v) => v.secret), [true, true, true, true]);
    assert.equal((await rpc(app, '/rpc/import/env', { name: '  word  ', content: 'A=1', pick_file: false })).json.name, 'word');
    const doc = await rpc(app, '/rpc/import/env', { name: 'n', content: '{"name":"Doc","values":[]}', pick_file: false });
    assert.equal(doc.json.name, 'Doc');
    assert.equal((await rpc(app, '/rpc/import/env', { name: 'n', content: 'A=1' })).status, 400, 'pick_file is required');
    for (const content of [null, '', '# only\n=x\nnothing']) {
      const { json: e } = await rpc(app, '/rpc/import/env', { name: 'n', content, pick_file: false });
      assert.deepEqual(e, { ok: false, error: 'Không tìm thấy cặp KEY=VALUE nào hợp lệ.' });
    }
    const { json: c } = await rpc(app, '/rpc/import/collection', { pick_file: false });
    assert.match(c.error, /^File JSON không hợp lệ: /);
  });

  test('export → import: enabled variables come back, flags from key words', async () => {
    const id = uuid();
    const variables = [
      { enabled: true, key: 'PLAIN', value: 'v', secret: false },
      { enabled: true, key: 'SPACE', value: 'a b', secret: false },
      { enabled: true, key: 'QUOTE', value: 'say "x"', secret: false },
      { enabled: false, key: 'OFF', value: 'gone', secret: false },
      { enabled: true, key: 'my_token', value: 't', secret: false },
    ];
    await rpc(app, '/rpc/env/save', { id, name: 'Round', variables });
    const { json: ex } = await rpc(app, '/rpc/export/env', { env_id: id, format: 'dotenv', save_to_file: false });
    assert.deepEqual(Object.keys(ex), ['ok', 'content', 'filename']);
    assert.equal(ex.content, '# Environment: Round\nPLAIN=v\nSPACE="a b"\nQUOTE=\'say "x"\'\n# OFF=gone\nmy_token=t\n');
    const { json: back } = await rpc(app, '/rpc/import/env', { name: 'Round', content: ex.content, pick_file: false });
    assert.deepEqual(stored(back.environments.at(-1).variables), [
      { enabled: true, key: 'PLAIN', value: 'v', secret: false },
      { enabled: true, key: 'SPACE', value: 'a b', secret: false },
      { enabled: true, key: 'QUOTE', value: 'say "x"', secret: false },
      { enabled: true, key: 'my_token', value: 't', secret: true }]);
    const { json: pm } = await rpc(app, '/rpc/export/env', { env_id: id, format: 'postman', save_to_file: false });
    const { json: pmBack } = await rpc(app, '/rpc/import/env', { name: 'x', content: pm.content, pick_file: false });
    assert.equal(pmBack.name, 'Round');
    assert.deepEqual(stored(pmBack.environments.at(-1).variables), variables);
  });

  test('export → import gives every value back, as npm dotenv and python3-dotenv read it', async () => {
    // Read back the same by all three readers.
    const everyReader = ['plain', '', 'a b', 'say "hi"', "it's", 'it\'s "x"', '"', "'", '""', "''",
      '\\', '\\n', 'C:\\new dir\\', 'a\\\\b c', 'x \\', '\\"', '#', 'v # c', 'a#b', '#"',
      '$HOME', 'price $5 ${', 'a=b', 'line1\nline2', '\n', '\r', 'a\r\nb', ' lead', 'trail ',
      '\ttab\t', ' ', '`x`', '`', '\u00a0nb\u00a0', '\ufeffbom', 'unit\u001f', '日 本'];
    // No form that npm dotenv reads as the others do: escaped between double quotes, which
    // npm dotenv reads with the backslashes before a backslash or a double quote kept.
    const escaped = ['it\'s "x"\n', '"\'\r', '#"\'', "'q' \"\\\\\"", ' "\''];
    // Ends with a backslash as well: python-dotenv takes the escaped backslash and the closing
    // quote for an escaped quote and reads on to the next double quote in the file.
    const lastBackslash = ['"\n\\'];
    // python-dotenv replaces "${NAME}" unless told not to.
    const interpolated = ['${HOME}', 'a ${X:-d} b'];
    const values = [...everyReader, ...escaped, ...interpolated, ...lastBackslash];
    const id = uuid();
    const variables = values.map((value, i) => ({ enabled: true, key: `K${i}`, value, secret: false }));
    await rpc(app, '/rpc/env/save', { id, name: 'Table', variables });
    const { json: ex } = await rpc(app, '/rpc/export/env', { env_id: id, format: 'dotenv', save_to_file: false });
    const { json: back } = await rpc(app, '/rpc/import/env', { name: 'T', content: ex.content, pick_file: false });
    assert.deepEqual(stored(back.environments.at(-1).variables).map((v) => v.value), values);

    const byNpm = dotenv.parse(ex.content);
    const pyPlain = havePython ? python(ex.content, false) : null;
    const pyInterpolated = havePython ? python(ex.content) : null;
    values.forEach((value, i) => {
      const line = ex.content.split('\n').find((l) => l.startsWith(`K${i}=`));
      if (lastBackslash.includes(value)) return;
      if (!escaped.includes(value)) assert.equal(byNpm[`K${i}`], value, 'npm dotenv: ' + line);
      if (!havePython) return;
      assert.equal(pyPlain[`K${i}`], value, 'python3-dotenv: ' + line);
      if (!interpolated.includes(value)) assert.equal(pyInterpolated[`K${i}`], value, 'python3-dotenv: ' + line);
    });
    // What npm dotenv does differently, so that the README stays true.
    assert.equal(byNpm[`K${values.indexOf('#"\'')}`], '#\\"\'');
  });
});

// Data files that cannot be loaded, a data folder that cannot exist, and saving into a
// collection that is gone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { rpc, startTarmel } from './lib/tarmel.mjs';

const root = mkdtempSync(path.join(os.tmpdir(), 'tarmel-safety-'));
after(() => rmSync(root, { recursive: true, force: true }));

const uuid = () => crypto.randomUUID();
const collectionText = (id, name) => JSON.stringify({ id, name, requests: [] });

test('record files that cannot be loaded are listed last in the bootstrap answer and on stderr', async () => {
  const dir = path.join(root, 'skipped');
  mkdirSync(path.join(dir, 'collections'), { recursive: true });
  mkdirSync(path.join(dir, 'environments'), { recursive: true });
  writeFileSync(path.join(dir, 'collections', 'good.json'), collectionText(uuid(), 'Good'));
  // An editor's byte-order mark, a named pipe (which must not stall the start) and a
  // file that is not an environment.
  writeFileSync(path.join(dir, 'collections', 'bom.json'), '\ufeff' + collectionText(uuid(), 'Bom'));
  execFileSync('mkfifo', [path.join(dir, 'collections', 'pipe.json')]);
  writeFileSync(path.join(dir, 'environments', 'list.json'), '[]');

  const app = await startTarmel({ dataDir: dir });
  try {
    const { json } = await rpc(app, '/rpc/bootstrap');
    assert.deepEqual(json.collections.map((c) => c.name), ['Good']);
    assert.equal(Object.keys(json).at(-1), 'skipped_files');
    assert.deepEqual(json.skipped_files.slice(0, 2), [
      { file: 'collections/bom.json', reason: 'begins with a byte-order mark' },
      { file: 'collections/pipe.json', reason: 'cannot be read: is not a regular file' },
    ]);
    assert.equal(json.skipped_files.length, 3);
    assert.equal(json.skipped_files[2].file, 'environments/list.json');
    assert.match(json.skipped_files[2].reason, /^is not a valid environment: /);
    for (const f of json.skipped_files) assert.ok(app.stderr.includes(`skipped ${f.file}: ${f.reason}\n`), app.stderr);
    // The skipped files are left as they were.
    assert.equal(readFileSync(path.join(dir, 'environments', 'list.json'), 'utf8'), '[]');
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('without a skipped file the bootstrap answer has no skipped_files key', async () => {
  const app = await startTarmel();
  try {
    const { json } = await rpc(app, '/rpc/bootstrap');
    assert.equal(Object.keys(json).at(-1), 'storage_dir');
    assert.equal('skipped_files' in json, false);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('a data folder under a regular file: saves give their own reason', async () => {
  const plain = path.join(root, 'plain');
  writeFileSync(plain, 'a file, not a folder');
  const app = await startTarmel({ dataDir: path.join(plain, 'data') });
  try {
    const select = await rpc(app, '/rpc/env/select', { env_id: null });
    assert.equal(select.status, 200);
    assert.match(select.json.save_error, /Not a directory/);
    assert.doesNotMatch(select.json.save_error, /kept unchanged/);
    const cleared = await rpc(app, '/rpc/history/clear', '');
    assert.equal(cleared.json.save_error, 'Lỗi ghi history: Not a directory');
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('save-request into a collection that does not exist stores nothing and says so', async () => {
  const app = await startTarmel();
  try {
    const before = (await rpc(app, '/rpc/bootstrap')).json.collections;
    const gone = uuid();
    const request = { id: uuid(), name: 'Lost', method: 'GET', url: 'http://127.0.0.1:1/' };
    const { status, json } = await rpc(app, '/rpc/collection/save-request',
      { collection_id: gone, new_collection_name: null, request });
    assert.equal(status, 200);
    assert.equal(json.ok, false);
    assert.equal(json.error, 'Không tìm thấy Collection');
    assert.deepEqual(json.collections, before);
    assert.equal(json.collection_id, gone);
    assert.equal(readdirSync(path.join(app.dir, 'collections')).length, before.length);
    // A known collection still answers as before.
    const ok = await rpc(app, '/rpc/collection/save-request',
      { collection_id: before[0].id, new_collection_name: null, request });
    assert.deepEqual(Object.keys(ok.json), ['collections', 'collection_id']);
    assert.ok(ok.json.collections[0].requests.some((r) => r.id === request.id));
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

// What a move cut short leaves: Alpha (the source) and Beta (the target) both hold the moved
// request. The first start keeps it in Alpha (first by name) and rewrites Beta's file without
// it before it answers anything, so whatever is then done to it holds after a restart.
test('a request left in two collection files is repaired at start, and later changes hold', async () => {
  const [alpha, beta, gamma, moved, stays] = [uuid(), uuid(), uuid(), uuid(), uuid()];
  const request = (id, name, folder) => ({ id, name, method: 'GET', url: 'http://127.0.0.1:1/', folder_path: folder });
  const holding = (dir) => readdirSync(path.join(dir, 'collections')).filter((f) =>
    JSON.parse(readFileSync(path.join(dir, 'collections', f), 'utf8')).requests.some((r) => r.id === moved));
  const move = (target) => ['/rpc/collection/move-item', {
    item_type: 'request', source_collection_id: alpha, request_id: moved, folder_path: [],
    target_collection_id: target, target_folder_path: ['G'], before_request_id: null,
  }];
  const changes = {
    'delete request': ['/rpc/collection/delete-request', { collection_id: alpha, request_id: moved }],
    'delete collection': ['/rpc/collection/delete', { id: alpha }],
    rename: ['/rpc/collection/rename-request', { collection_id: alpha, request_id: moved, new_name: 'Renamed' }],
    'move back': move(beta),
    'move elsewhere': move(gamma),
    duplicate: ['/rpc/collection/duplicate-request', { collection_id: alpha, request_id: moved }],
  };
  for (const [what, [route, body]] of Object.entries(changes)) {
    const dir = path.join(root, 'two-files-' + what.replace(' ', '-'));
    mkdirSync(path.join(dir, 'collections'), { recursive: true });
    const write = (file, id, name, requests) =>
      writeFileSync(path.join(dir, 'collections', file), JSON.stringify({ id, name, requests }));
    write('alpha.json', alpha, 'Alpha', [request(moved, 'moved', ['F']), request(stays, 'stays', [])]);
    write('beta.json', beta, 'Beta', [request(moved, 'moved', [])]);
    write('gamma.json', gamma, 'Gamma', []);

    const app = await startTarmel({ dataDir: dir });
    let answer;
    try {
      assert.deepEqual(holding(dir), ['alpha.json'], what);  // before any call
      answer = (await rpc(app, route, body)).json;
      assert.ok(Array.isArray(answer.collections), what);
    } finally {
      assert.equal(await app.stop(), 0);
    }
    assert.match(app.stderr, new RegExp(`^tarmel: repaired collections/beta\\.json: .*${moved}$`, 'm'), what);

    const again = await startTarmel({ dataDir: dir });
    try {
      const { json } = await rpc(again, '/rpc/bootstrap');
      assert.deepEqual(json.collections, answer.collections, what);
      assert.ok(holding(dir).length <= 1, what);
    } finally {
      assert.equal(await again.stop(), 0);
    }
    assert.doesNotMatch(again.stderr, /repaired/, what);
  }
});

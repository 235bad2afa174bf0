// The model routes as scenarios: every answer is compared with the files on disk.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  collectionFiles, environmentFiles, historyFile, isBlankVar, storedEnvironment, workspaceFile,
} from './lib/datadir.mjs';
import { rssMib } from './lib/proc_meter.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

let app;
before(async () => { app = await startTarmel(); });
after(async () => { assert.equal(await app.stop(), 0); });

const NIL = '00000000-0000-4000-8000-000000000000';
const uuid = () => crypto.randomUUID();

describe('bootstrap on a first run', () => {
  test('the seed is answered and written', async () => {
    const { status, json } = await rpc(app, '/rpc/bootstrap');
    assert.equal(status, 200);
    assert.equal(json.storage_dir, app.dir);
    assert.ok(json.collections.length > 0 && json.environments.length > 0);
    const envFiles = environmentFiles(app.dir);
    for (const env of json.environments) {
      assert.ok(isBlankVar(env.variables.at(-1)), 'answers end with a blank row');
      assert.deepEqual(envFiles[env.id].json, storedEnvironment(env), 'files hold no blank row');
    }
    assert.deepEqual(Object.keys(collectionFiles(app.dir)).sort(), json.collections.map((c) => c.id).sort());
    assert.equal(workspaceFile(app.dir).active_env_id, json.active_env_id);
  });
});

describe('environments', () => {
  const id = uuid();
  test('save appends, answers with the blank row, writes without it', async () => {
    const before = (await rpc(app, '/rpc/bootstrap')).json.environments;
    const env = { id, name: 'Aaa first by name', variables: [{ enabled: true, key: 'k', value: 'v', secret: false }] };
    const { status, json } = await rpc(app, '/rpc/env/save', env);
    assert.equal(status, 200);
    assert.deepEqual(Object.keys(json), ['environments']);
    assert.equal(json.environments.length, before.length + 1);
    const saved = json.environments.at(-1);
    assert.equal(saved.id, id, 'appended at the end whatever its name');
    assert.equal(saved.variables.length, 2);
    assert.ok(isBlankVar(saved.variables[1]));
    assert.deepEqual(environmentFiles(app.dir)[id].json, storedEnvironment(saved));
  });

  test('saving under a new name replaces the file and keeps the position', async () => {
    const oldFile = environmentFiles(app.dir)[id].file;
    const { json } = await rpc(app, '/rpc/env/save', { id, name: 'Renamed env', variables: [] });
    const files = environmentFiles(app.dir);
    assert.notEqual(files[id].file, oldFile);
    assert.equal(Object.values(files).filter((f) => f.file === oldFile).length, 0, 'old file removed');
    assert.equal(json.environments.at(-1).name, 'Renamed env');
  });

  test('select stores any id, or none, and writes the workspace', async () => {
    let { json } = await rpc(app, '/rpc/env/select', { env_id: NIL });
    assert.deepEqual(json, { active_env_id: NIL });
    assert.equal(workspaceFile(app.dir).active_env_id, NIL);
    ({ json } = await rpc(app, '/rpc/env/select', { env_id: null }));
    assert.deepEqual(json, { active_env_id: null });
    ({ json } = await rpc(app, '/rpc/env/select', [id]));
    assert.equal(workspaceFile(app.dir).active_env_id, id);
  });

  test('upsert-var writes into the active environment', async () => {
    const { json } = await rpc(app, '/rpc/env/upsert-var', { key: ' token ', value: 'x'.repeat(41), secret: false });
    assert.deepEqual(Object.keys(json), ['ok', 'environments', 'active_env_id', 'extracted_vars']);
    assert.equal(json.ok, true);
    assert.equal(json.active_env_id, id);
    assert.deepEqual(json.extracted_vars, [{ variable: 'token', value_preview: 'x'.repeat(40) + '…', secret: false }]);
    const env = json.environments.find((e) => e.id === id);
    assert.deepEqual(environmentFiles(app.dir)[id].json, storedEnvironment(env));
  });

  test('deleting the active environment moves the active id to the first one', async () => {
    const { json } = await rpc(app, '/rpc/env/delete', { id });
    assert.deepEqual(Object.keys(json), ['environments', 'active_env_id']);
    assert.equal(json.active_env_id, json.environments[0]?.id ?? null);
    assert.equal(environmentFiles(app.dir)[id], undefined);
    assert.equal(workspaceFile(app.dir).active_env_id, json.active_env_id);
  });

  test('bad bodies change nothing', async () => {
    for (const [route, body] of [['/rpc/env/save', '{}'], ['/rpc/env/delete', '{}'], ['/rpc/env/select', '[]'],
      ['/rpc/env/upsert-var', '{"key":"k"}'], ['/rpc/history/delete', '']]) {
      const r = await rpc(app, route, body);
      assert.equal(r.status, 400, route);
      assert.deepEqual(r.json, { error: 'Invalid JSON' }, route);
    }
  });
});

describe('history and workspace', () => {
  test('clear accepts any body and empties history.json', async () => {
    const { status, json } = await rpc(app, '/rpc/history/clear', 'not json at all');
    assert.equal(status, 200);
    assert.deepEqual(json, { history: [] });
    assert.deepEqual(historyFile(app.dir), []);
    assert.deepEqual((await rpc(app, '/rpc/history/delete', { id: NIL })).json, { history: [] });
  });

  test('workspace save stores tabs and an index as received', async () => {
    const boot = (await rpc(app, '/rpc/bootstrap')).json;
    const request = boot.collections[0].requests[0];
    const tabs = [{ request, collection_id: boot.collections[0].id, dirty: true, req_sub_tab: 'headers', resp_sub_tab: 'body' }];
    const { status, json } = await rpc(app, '/rpc/workspace/save', { open_tabs: tabs, active_tab_idx: 7 });
    assert.equal(status, 200);
    assert.deepEqual(json, { ok: true });
    const file = workspaceFile(app.dir);
    assert.equal(file.active_tab_idx, 7);
    assert.equal(file.open_tabs.length, 1);
    const again = (await rpc(app, '/rpc/bootstrap')).json;
    assert.equal(again.active_tab_idx, 7);
    assert.equal(again.open_tabs[0].request.id, request.id);
  });

  // Each step: [page, seq, what the save's tab holds, what workspace.json holds afterwards].
  test('a page\'s older save arriving after a newer one is dropped', async () => {
    const [a, b] = [uuid(), uuid()];
    const tab = (url) => ({ request: { id: NIL, name: '', method: 'GET', url, params: [], headers: [] },
      collection_id: null, dirty: true, req_sub_tab: 'params', resp_sub_tab: 'body' });
    const steps = [
      [a, 2, 'a2', 'a2'],
      [a, 1, 'a1', 'a2'], // older, late: dropped
      [a, 2, 'a2 again', 'a2'], // the same number again: dropped
      [b, 1, 'b1', 'b1'], // another page: the last page to save wins
      [a, 3, 'a3', 'a3'],
      [b, 1, 'b1 late', 'a3'],
      [null, 0, 'no page', 'no page'], // without a page id: applied as it comes
    ];
    for (const [page, seq, url, stored] of steps) {
      const body = { open_tabs: [tab(url)], active_tab_idx: 0 };
      if (page) Object.assign(body, { page_id: page, seq });
      const { status, json } = await rpc(app, '/rpc/workspace/save', body);
      assert.equal(status, 200);
      assert.deepEqual(json, { ok: true });
      assert.equal(workspaceFile(app.dir).open_tabs[0].request.url, stored, `${url}`);
      assert.deepEqual(Object.keys(workspaceFile(app.dir)).sort(), ['active_env_id', 'active_tab_idx', 'open_tabs']);
    }
    // The 16 pages that saved last are remembered: after 16 others, page b is new again.
    for (let i = 0; i < 16; i++) await rpc(app, '/rpc/workspace/save', { open_tabs: [tab('other')], active_tab_idx: 0, page_id: uuid(), seq: 5 });
    await rpc(app, '/rpc/workspace/save', { open_tabs: [tab('b forgotten')], active_tab_idx: 0, page_id: b, seq: 1 });
    assert.equal(workspaceFile(app.dir).open_tabs[0].request.url, 'b forgotten');
    const long = await rpc(app, '/rpc/workspace/save', { open_tabs: [], active_tab_idx: 0, page_id: 'x'.repeat(65), seq: 1 });
    assert.deepEqual([long.status, long.json], [400, { ok: false, error: 'Invalid JSON' }]);
  });

  // A page going away sends its long bodies as spans of the bodies of a save it made before.
  test('a patch makes long bodies from the save it names, and from no other', async () => {
    const page = uuid();
    const tab = (url, raw) => ({ request: { id: NIL, name: '', method: 'POST', url, params: [], headers: [],
      body: { body_type: 'json', raw } }, collection_id: null, dirty: true, req_sub_tab: 'body', resp_sub_tab: 'body' });
    const long = '[' + '"é",'.repeat(5000) + '0]';
    const stored = () => workspaceFile(app.dir).open_tabs.map((t) => [t.request.url, t.request.body.raw]);
    const saved = await rpc(app, '/rpc/workspace/save', { open_tabs: [tab('short', '{}'), tab('long', long)], active_tab_idx: 1, page_id: page, seq: 4 });
    assert.deepEqual(saved.json, { ok: true });
    // The long body moves to tab 0 with KEYS typed after "[" (byte 1); tab 1 is new and short.
    const patch = (seq, base, bodies) => rpc(app, '/rpc/workspace/patch', { page_id: page, seq, base_seq: base,
      workspace: { open_tabs: [tab('long moved', ''), tab('new', 'x')], active_tab_idx: 0 }, bodies });
    const keys = [{ tab: 0, from: 1, at: 1, remove: 0, insert: 'KEYS' }];
    const want = [['long moved', '[KEYS' + long.slice(1)], ['new', 'x']];
    // [what, seq, base seq, bodies, status, answer]; only the first changes workspace.json.
    const rows = [
      ['applied', 5, 4, keys, 200, { ok: true }],
      ['older than the one applied', 5, 4, keys, 200, { ok: true }],
      ['from a save no longer held', 6, 4, keys, 200, { ok: false, error: 'the workspace this change starts from is not held' }],
      ['a body that was short', 6, 5, [{ tab: 0, from: 1, at: 0, remove: 0, insert: 'z' }], 400, { ok: false, error: 'Invalid JSON' }],
      ['inside a character', 6, 5, [{ tab: 0, from: 0, at: 7, remove: 0, insert: 'z' }], 400, { ok: false, error: 'Invalid JSON' }],
      ['past the end', 6, 5, [{ tab: 0, from: 0, at: 1, remove: 1e9, insert: '' }], 400, { ok: false, error: 'Invalid JSON' }],
    ];
    for (const [what, seq, base, bodies, status, answer] of rows) {
      const r = await patch(seq, base, bodies);
      assert.deepEqual([r.status, r.json], [status, answer], what);
      assert.deepEqual(stored(), want, what);
    }
    const bad = await rpc(app, '/rpc/workspace/patch', { page_id: page, seq: 9, base_seq: 5, bodies: [] });
    assert.deepEqual([bad.status, bad.json], [400, { ok: false, error: 'Invalid JSON' }]);
  });

  // The long bodies kept for patches stay within their 96 MiB however many pages save them:
  // 20 pages with 8 MiB each (0xFF and 0x01 among them, held as 2 and 1 bytes) would be 160 MiB.
  test('the bodies kept for patches stay within their bound, measured as RSS', { timeout: 300000 }, async () => {
    const own = await startTarmel();
    try {
      const tab = (raw) => ({ request: { id: NIL, name: '', method: 'POST', url: 'u', params: [], headers: [],
        body: { body_type: 'json', raw } }, collection_id: null, dirty: true, req_sub_tab: 'body', resp_sub_tab: 'body' });
      const raw = '\u00ff\u0001ab'.repeat(Math.ceil((8 << 20) / 5));
      const pages = Array.from({ length: 20 }, () => uuid());
      await rpc(own, '/rpc/workspace/save', { open_tabs: [tab('{}')], active_tab_idx: 0 });
      const base = rssMib(own);
      for (const page of pages) {
        const r = await rpc(own, '/rpc/workspace/save', { open_tabs: [tab(raw)], active_tab_idx: 0, page_id: page, seq: 1 });
        assert.deepEqual(r.json, { ok: true });
      }
      const held = rssMib(own) - base;
      // The 12 newest pages' bodies are kept (96 MiB); of the 16 pages remembered, the older
      // ones have none left; the oldest pages are forgotten.
      const patch = (page) => rpc(own, '/rpc/workspace/patch', { page_id: page, seq: 2, base_seq: 1,
        workspace: { open_tabs: [tab('')], active_tab_idx: 0 }, bodies: [{ tab: 0, from: 0, at: 0, remove: 0, insert: 'K' }] });
      assert.deepEqual((await patch(pages[19])).json, { ok: true });
      assert.equal((await patch(pages[5])).status, 400);
      assert.deepEqual((await patch(pages[0])).json, { ok: false, error: 'the workspace this change starts from is not held' });
      assert.ok(held < 96 + 40, `held ${held.toFixed(1)} MiB after 20 pages of 8 MiB`);
    } finally {
      await own.stop();
    }
  });

  test('workspace save bad body', async () => {
    const r = await rpc(app, '/rpc/workspace/save', '{"open_tabs":[]}');
    assert.equal(r.status, 400);
    assert.deepEqual(r.json, { ok: false, error: 'Invalid JSON' });
  });
});

describe('save failures are reported', () => {
  test('workspace.json that is a folder', async () => {
    const ws = path.join(app.dir, 'workspace.json');
    const before = (await rpc(app, '/rpc/bootstrap')).json;
    rmSync(ws, { force: true });
    mkdirSync(path.join(ws, 'inside'), { recursive: true });
    try {
      const save = await rpc(app, '/rpc/workspace/save', { open_tabs: [], active_tab_idx: 3 });
      assert.equal(save.status, 200);
      assert.equal(save.json.ok, false);
      assert.equal(typeof save.json.error, 'string');
      assert.ok(save.json.error.length > 0);
      const select = await rpc(app, '/rpc/env/select', { env_id: null });
      assert.deepEqual(Object.keys(select.json), ['active_env_id', 'save_error']);
      // What could not be written is not kept either: memory stays what was written last.
      const boot = (await rpc(app, '/rpc/bootstrap')).json;
      assert.equal(select.json.active_env_id, before.active_env_id);
      assert.equal(boot.active_env_id, before.active_env_id);
      assert.equal(boot.active_tab_idx, before.active_tab_idx);
      assert.deepEqual(boot.open_tabs, before.open_tabs);
    } finally {
      rmSync(ws, { recursive: true, force: true });
    }
    const ok = await rpc(app, '/rpc/env/select', { env_id: null });
    assert.deepEqual(ok.json, { active_env_id: null });
    assert.equal(workspaceFile(app.dir).active_tab_idx, before.active_tab_idx);
  });
});

describe('collections', () => {
  let cid;
  test('create trims, appends and writes', async () => {
    const before = (await rpc(app, '/rpc/bootstrap')).json.collections.length;
    const { json } = await rpc(app, '/rpc/collection/create', { name: '  Aardvark  ' });
    assert.deepEqual(Object.keys(json), ['collections', 'collection_id']);
    cid = json.collection_id;
    assert.equal(json.collections.length, before + 1);
    assert.equal(json.collections.at(-1).name, 'Aardvark');
    assert.equal(collectionFiles(app.dir)[cid].json.name, 'Aardvark');
  });

  test('blank names are refused', async () => {
    const cases = [
      ['/rpc/collection/create', { name: '   ' }, 'Tên trống'],
      ['/rpc/collection/rename', { id: NIL, name: '\u3000' }, 'Tên trống'],
      ['/rpc/collection/rename-request', { collection_id: NIL, request_id: NIL, new_name: ' ' }, 'Tên request trống'],
      ['/rpc/collection/create-folder', { collection_id: NIL, name: ' / // ' }, 'Tên folder trống'],
      ['/rpc/collection/rename-folder', { collection_id: NIL, folder_path: [], new_name: 'x' }, 'Tên folder không hợp lệ'],
      ['/rpc/collection/rename-folder', { collection_id: NIL, folder_path: ['a'], new_name: '  ' }, 'Tên folder không hợp lệ'],
    ];
    for (const [route, body, message] of cases) {
      const r = await rpc(app, route, body);
      assert.equal(r.status, 400, route);
      assert.deepEqual(r.json, { error: message }, route);
    }
  });

  test('save-request into a new collection named by default, then replaced in place', async () => {
    const request = { id: uuid(), name: 'Get users', method: 'GET', url: 'https://example.test/users' };
    let { json } = await rpc(app, '/rpc/collection/save-request', { collection_id: null, new_collection_name: '  ', request });
    const made = json.collections.find((c) => c.id === json.collection_id);
    assert.equal(made.name, 'My Collection');
    assert.equal(made.requests.length, 1);
    // Its id lives in the new collection now: a save into another one lands there, once.
    ({ json } = await rpc(app, '/rpc/collection/save-request', { collection_id: cid, request }));
    assert.equal(json.collection_id, made.id);
    assert.equal(json.collections.filter((c) => c.requests.some((r) => r.id === request.id)).length, 1);
    const other = { ...request, id: uuid() };
    ({ json } = await rpc(app, '/rpc/collection/save-request', { collection_id: cid, request: other }));
    ({ json } = await rpc(app, '/rpc/collection/save-request', { collection_id: cid, request: { ...other, name: 'Renamed' } }));
    const col = json.collections.find((c) => c.id === cid);
    assert.equal(col.requests.length, 1);
    assert.equal(col.requests[0].name, 'Renamed');
    const file = collectionFiles(app.dir)[cid].json;
    assert.equal(file.requests[0].name, 'Renamed');
    // The blank-row rule: the answer pads the rows, the file does not.
    const blank = { enabled: true, key: '', value: '' };
    assert.deepEqual(col.requests[0].params, [blank]);
    assert.deepEqual(col.requests[0].headers, [blank]);
    assert.deepEqual(file.requests[0].params, []);
    assert.deepEqual(file.requests[0].headers, []);
  });

  test('unknown ids answer like a success and write nothing', async () => {
    const unknown = uuid();
    const r = await rpc(app, '/rpc/collection/save-request', { collection_id: unknown, request: { id: uuid(), name: 'x', method: 'GET', url: '' } });
    assert.equal(r.json.collection_id, unknown);
    assert.equal(collectionFiles(app.dir)[unknown], undefined);
    const dup = await rpc(app, '/rpc/collection/duplicate', { id: unknown });
    assert.equal(dup.json.ok, true);
    assert.equal(dup.json.collection_id, null);
    const dupReq = await rpc(app, '/rpc/collection/duplicate-request', { collection_id: cid, request_id: unknown });
    assert.deepEqual([dupReq.json.ok, dupReq.json.request, dupReq.json.collection_id], [false, null, cid]);
  });

  test('folders: create several levels, rename with a slash, duplicate, delete', async () => {
    let { json } = await rpc(app, '/rpc/collection/create-folder', { collection_id: cid, parent_path: ['X'], name: ' a / /b ' });
    assert.deepEqual(json.folder_path, ['X', 'a', 'b']);
    ({ json } = await rpc(app, '/rpc/collection/rename-folder', { collection_id: cid, folder_path: ['X', 'a'], new_name: ' users/admin ' }));
    assert.deepEqual(json.new_folder_path, ['X', 'users-admin']);
    const folders = collectionFiles(app.dir)[cid].json.folders;
    assert.ok(folders.some((f) => JSON.stringify(f) === JSON.stringify(['X', 'users-admin', 'b'])), JSON.stringify(folders));
    ({ json } = await rpc(app, '/rpc/collection/duplicate-folder', { collection_id: cid, folder_path: [] }));
    assert.equal(json.folder_path, null);
    ({ json } = await rpc(app, '/rpc/collection/duplicate-folder', { collection_id: cid, folder_path: ['X'] }));
    assert.ok(Array.isArray(json.folder_path));
    const move = await rpc(app, '/rpc/collection/move-item', {
      item_type: 'folder', source_collection_id: cid, folder_path: ['X'],
      target_collection_id: cid, target_folder_path: ['X', 'users-admin'],
    });
    assert.equal(move.status, 200);
    assert.deepEqual(move.json, { ok: false, error: 'Không thể kéo folder vào bên trong chính nó.' });
    ({ json } = await rpc(app, '/rpc/collection/delete-folder', { collection_id: cid, folder_path: ['X'] }));
    assert.ok(!collectionFiles(app.dir)[cid].json.folders?.some((f) => f[0] === 'X'));
  });

  test('duplicate makes new ids and a new file; delete removes only its own file', async () => {
    const { json } = await rpc(app, '/rpc/collection/duplicate', { id: cid });
    const copy = json.collections.find((c) => c.id === json.collection_id);
    assert.equal(copy.name, 'Aardvark Copy');
    const original = json.collections.find((c) => c.id === cid);
    assert.notEqual(copy.requests[0].id, original.requests[0].id);
    const files = collectionFiles(app.dir);
    assert.ok(files[cid] && files[copy.id] && files[cid].file !== files[copy.id].file);
    const del = await rpc(app, '/rpc/collection/delete', { id: cid });
    assert.deepEqual(Object.keys(del.json), ['collections']);
    assert.equal(collectionFiles(app.dir)[cid], undefined);
    assert.ok(collectionFiles(app.dir)[copy.id]);
  });
});

describe('concurrent calls', () => {
  test('parallel upserts all land, in memory and on disk', async () => {
    const keys = Array.from({ length: 40 }, (_, i) => `parallel_${i}`);
    const answers = await Promise.all(keys.map((key) => rpc(app, '/rpc/env/upsert-var', { key, value: key })));
    assert.ok(answers.every((a) => a.status === 200 && a.json.ok === true));
    const boot = (await rpc(app, '/rpc/bootstrap')).json;
    const env = boot.environments.find((e) => e.id === boot.active_env_id);
    for (const key of keys) assert.ok(env.variables.some((v) => v.key === key && v.value === key), key);
    assert.deepEqual(environmentFiles(app.dir)[env.id].json, storedEnvironment(env));
  });
});

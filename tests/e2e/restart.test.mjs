// Sequences of calls, each ending in a restart: the next start shows what the last answer
// showed, also when a write fails (made to fail by lib/file_faults.c, preloaded) or two tabs
// race over one request. A request id lives in one collection, in the answers and on disk.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { EXE, rpc, startTarmel } from './lib/tarmel.mjs';

const FAULTS_LIB = process.env.FILE_FAULTS_LIB ?? path.resolve(path.dirname(EXE), '../../tests/e2e/libfile_faults.so');
const root = mkdtempSync(path.join(os.tmpdir(), 'tarmel-restart-'));
after(() => rmSync(root, { recursive: true, force: true }));

const uuid = () => crypto.randomUUID();
const request = (id, name, url, folder = []) => ({ id, name, method: 'GET', url, folder_path: folder });

// A data folder with collection files (and environment files) written in the order given, a
// second apart, so that their write order shows in their times: [[file name, id, name,
// requests or variables, { seq, time }], ...]; `seq` (a BigInt) is written as the file's
// place in the write order, `time` (seconds since 1970) is its time instead.
const t0 = Math.floor(Date.now() / 1000) - 100;
function dataDir(name, files, envs = []) {
  const dir = path.join(root, name);
  for (const [folder, list, key] of [['collections', files, 'requests'], ['environments', envs, 'variables']]) {
    mkdirSync(path.join(dir, folder), { recursive: true });
    list.forEach(([file, id, recordName, items, { seq, time: given } = {}], i) => {
      const p = path.join(dir, folder, file);
      const time = given ?? t0 + i;
      const text = JSON.stringify({ id, name: recordName, [key]: items });
      writeFileSync(p, seq === undefined ? text : `${text.slice(0, -1)},"write_seq":${seq}}`);
      utimesSync(p, time, time);
    });
  }
  return dir;
}
// A place in the write order as the program gives it: nanoseconds since 1970.
const nsAt = (seconds) => BigInt(seconds) * 1000000000n;
// Whether a file under `dir` (at any depth, under any name) holds exactly `bytes`.
function holdsBytes(dir, bytes) {
  return readdirSync(dir, { withFileTypes: true }).some((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return holdsBytes(p, bytes);
    return e.isFile() && readFileSync(p).equals(bytes);
  });
}

// A running program whose file calls fail as the rules say; `faults(rules)` changes them.
async function start(dir, rules = [], env = {}) {
  const rulesFile = dir + '.faults';
  const faults = (list) => writeFileSync(rulesFile, list.map(([err, pattern]) => `${err} ${pattern}\n`).join(''));
  faults(rules);
  const app = await startTarmel({
    dataDir: dir,
    env: { LD_PRELOAD: FAULTS_LIB, FILE_FAULTS: rulesFile, ASAN_OPTIONS: 'verify_asan_link_order=0', ...env },
  });
  const call = async (route, body) => (await rpc(app, route, body)).json;
  return { app, faults, call };
}

// Each request id at most once among the collections (of an answer, or of the loadable files).
function assertOneHome(collections, what) {
  const seen = new Map();
  for (const c of collections)
    for (const r of c.requests) {
      assert.ok(!seen.has(r.id), `${what}: ${r.id} in ${seen.get(r.id)} and ${c.name}`);
      seen.set(r.id, c.name);
    }
  assert.equal(new Set(collections.map((c) => c.id)).size, collections.length, `${what}: a collection id twice`);
}
const filesOnDisk = (dir) => readdirSync(path.join(dir, 'collections'))
  .filter((f) => f.endsWith('.json') && !f.startsWith('.'))
  .map((f) => JSON.parse(readFileSync(path.join(dir, 'collections', f), 'utf8')));

const A = uuid(), B = uuid(), X = uuid(), Y = uuid();
const moveX = (from, to) => ['/rpc/collection/move-item', {
  item_type: 'request', source_collection_id: from, request_id: X, folder_path: [],
  target_collection_id: to, target_folder_path: ['Moved'], before_request_id: null,
}];
const saveX = (colId, url, name = null) => ['/rpc/collection/save-request',
  { collection_id: colId, new_collection_name: name, request: request(X, 'x', url) }];
const urlsOf = (collections) => collections.flatMap((c) => c.requests.map((r) => r.url)).sort();
const holder = (collections, id) => collections.find((c) => c.requests.some((r) => r.id === id))?.name;
const alphaBeta = () => [['alpha.json', A, 'Alpha', []], ['beta.json', B, 'Beta', [request(X, 'x', 'http://old/')]]];
// The state a move cut short (or an older save) leaves: X in both files.
const xTwice = (betaUrl) => [
  ['alpha.json', A, 'Alpha', [request(X, 'x', 'http://old/', ['F']), request(Y, 'y', 'http://y/')]],
  ['beta.json', B, 'Beta', [request(X, 'x', betaUrl)]],
];
const C = uuid();
const twins = (oldName) => [
  [oldName, C, 'Aaa old name', [request(X, 'x', 'http://old/')]],
  ['zzz.json', C, 'Zzz new name', []],
  ['other.json', B, 'Other', []],
];

// A rename whose old file stays (it cannot be removed), then a save into the renamed
// collection that is answered as done: the next start must load the file written last.
const stem = (name, id) => `${name}-${id.slice(0, 8)}.json`;
const stuckRename = (requestName = 'y') => ({
  files: [[stem('alpha', A), A, 'Alpha', [request(Y, requestName, 'http://y/')]]],
  faults: [['EPERM', '*/collections/alpha-*']],
  steps: [
    ['/rpc/collection/rename', { id: A, name: 'Zulu' }],
    ({ last }) => assert.match(last.save_error, /^Không thể xóa .*alpha-.*: Operation not permitted$/),
    saveX(A, 'http://acked/'),
  ],
  check: (last) => {
    assert.equal(last.save_error, undefined);
    assert.deepEqual(last.collections.map((c) => c.name), ['Zulu']);
    assert.deepEqual(urlsOf(last.collections), ['http://acked/', 'http://y/']);
  },
});
// Every collection file gets one whole second as its time, as a file system with 1-second
// file times gives two writes within one second.
const sameSecond = (dir) => {
  const t = Math.floor(Date.now() / 1000);
  for (const f of readdirSync(path.join(dir, 'collections'))) utimesSync(path.join(dir, 'collections', f), t, t);
};
// A step that deletes X where the last answer shows it.
const deleteXWhereShown = ({ last, call }) =>
  call('/rpc/collection/delete-request', { collection_id: last.collections.find((c) => c.requests.some((r) => r.id === X)).id, request_id: X });
// The folder of the collection files cannot be synced (or opened) after a write's rename.
const folderFails = (call) => [['EIO:' + call, '*/collections']];
const moveFolderF = ['/rpc/collection/move-item', {
  item_type: 'folder', source_collection_id: B, request_id: null, folder_path: ['F'],
  target_collection_id: A, target_folder_path: [], before_request_id: null,
}];
const landedButFolderFails = {};
for (const call of ['fsync', 'open'])
  for (const [what, step] of [['a request move', moveX(B, A)], ['a folder move', moveFolderF], ['a save into a new collection', saveX(null, 'http://edited/', 'Fresh')]])
    landedButFolderFails[`${what} whose folder ${call} fails after the rename is done, and a delete afterwards holds`] = {
      files: [['alpha.json', A, 'Alpha', []], ['beta.json', B, 'Beta', [request(X, 'x', 'http://old/', ['F'])]]],
      steps: [({ faults }) => faults(folderFails(call)), step, ({ faults }) => faults([]), deleteXWhereShown],
      check: (last) => {
        assert.equal(last.save_error, undefined);
        assert.equal(holder(last.collections, X), undefined);
      },
    };

// A change that would make a record's file larger than a start reads is refused: its answer
// carries save_error and shows every collection and environment as it was (ids, names and
// order, here as at the start), and a later change that is acknowledged holds at the next start.
const LIMIT = 28000;
const big = (id, name, folder = []) => ({ ...request(id, name, 'http://big/', folder), body: { body_type: 'raw_text', raw: 'b'.repeat(15000) } });
const P = uuid(), BIG = uuid();
// Beta holds `count` requests, the large one last (first with `first`), in folder F; a list
// loaded from a file has no spare slot at 2, 4 or 8.
const pastTheLimit = ({ count = 4, first, step, refused = /^Lỗi ghi file .*: the file would be larger than 28000 bytes, the most a start reads back$/ }) => ({
  files: [
    ['alpha.json', A, 'Alpha', [request(Y, 'y', 'http://y/'), big(P, 'p')]],
    ['beta.json', B, 'Beta', (() => {
      const small = Array.from({ length: count - 1 }, (_, i) => request(uuid(), `s${i}`, `http://s${i}/`));
      return first ? [big(BIG, 'big', ['F']), ...small] : [...small, big(BIG, 'big', ['F'])];
    })()],
  ],
  envs: [['env.json', C, 'Env', [{ key: 'k', value: 'v' }]]],
  env: { TARMEL_MAX_DATA_FILE_BYTES: String(LIMIT) },
  steps: [
    async ({ call, last: boot }) => {
      const answer = await call(...step);
      assert.match(answer.save_error ?? answer.error, refused);
      const view = answer.collections ? answer : await call('/rpc/bootstrap');
      assert.deepEqual(view.collections, boot.collections, 'the refused answer shows the collections as they were');
      if (view.environments) assert.deepEqual(view.environments, boot.environments);
      return answer.collections ? answer : undefined;
    },
    ({ call, last }) => call('/rpc/collection/delete-request', { collection_id: B, request_id: last.collections.find((c) => c.id === B).requests[0].id }),
  ],
  check: (last, boot) => {
    assert.equal(last.save_error, undefined);
    const beta = (list) => list.find((c) => c.id === B).requests.map((r) => [r.id, r.name]);
    assert.deepEqual(beta(last.collections), beta(boot.collections).slice(1));
  },
});
const tooLarge = {
  ...Object.fromEntries([2, 4, 8].flatMap((count) => [
    [`a duplicate of the last of ${count} requests past the read limit`,
      pastTheLimit({ count, step: ['/rpc/collection/duplicate-request', { collection_id: B, request_id: BIG }] })],
    [`a duplicate of the first of ${count} requests past the read limit`,
      pastTheLimit({ count, first: BIG, step: ['/rpc/collection/duplicate-request', { collection_id: B, request_id: BIG }] })],
  ])),
  'a duplicate of a folder past the read limit': pastTheLimit({ step: ['/rpc/collection/duplicate-folder', { collection_id: B, folder_path: ['F'] }] }),
  'a saved request past the read limit': pastTheLimit({ step: ['/rpc/collection/save-request', { collection_id: B, new_collection_name: null, request: big(uuid(), 'new') }] }),
  'a move into a collection past the read limit': pastTheLimit({ step: ['/rpc/collection/move-item', {
    item_type: 'request', source_collection_id: A, request_id: P, folder_path: [],
    target_collection_id: B, target_folder_path: [], before_request_id: null,
  }] }),
  'an import past the read limit': pastTheLimit({
    step: ['/rpc/import/collection', { pick_file: false, content: JSON.stringify({ info: { name: 'Imported', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item: [{ name: 'r', request: `http://x/${'i'.repeat(LIMIT)}` }] }) }],
  }),
  'a collection rename past the read limit': pastTheLimit({ step: ['/rpc/collection/rename', { id: B, name: 'n'.repeat(13000) }] }),
  'a folder rename past the read limit': pastTheLimit({ step: ['/rpc/collection/rename-folder', { collection_id: B, folder_path: ['F'], new_name: 'f'.repeat(13000) }] }),
  'an environment saved past the read limit': pastTheLimit({ step: ['/rpc/env/save', { id: C, name: 'Env', variables: [{ enabled: true, key: 'k', value: 'v'.repeat(LIMIT), secret: false }] }] }),
};

// name: { files, prepare(dir) before the start, faults at start, steps: [route, body] or a
// function of the run, check of the last answer, beforeRestart(dir), faults at the restart,
// env of both starts, kept: files of the data folder (as they were after prepare) whose bytes
// must still be there at the end, under whatever name }
const cases = {
  'save-request into the collection a request was moved out of lands where it lives': {
    files: alphaBeta(),
    steps: [moveX(B, A), saveX(B, 'http://edited/')],
    check: (last) => {
      assert.equal(last.collection_id, A);
      assert.equal(holder(last.collections, X), 'Alpha');
      assert.deepEqual(last.collections.find((c) => c.id === A).requests[0].folder_path, ['Moved']);
      assert.deepEqual(urlsOf(last.collections), ['http://edited/']);
    },
  },
  'save-request before a move: the move takes the saved content': {
    files: alphaBeta(),
    steps: [saveX(B, 'http://edited/'), moveX(B, A)],
    check: (last) => assert.deepEqual(urlsOf(last.collections), ['http://edited/']),
  },
  'save-request while the move is in flight': {
    files: alphaBeta(),
    steps: [async ({ call }) => {
      await Promise.all([call(...moveX(B, A)), call(...saveX(B, 'http://edited/'))]);
      return call('/rpc/bootstrap');
    }],
    check: (last) => {
      assert.equal(holder(last.collections, X), 'Alpha');
      assert.deepEqual(urlsOf(last.collections), ['http://edited/']);
    },
  },
  'save-request into a new collection moves the request there': {
    files: alphaBeta(),
    steps: [saveX(null, 'http://edited/', 'Fresh')],
    check: (last) => {
      assert.equal(holder(last.collections, X), 'Fresh');
      assert.deepEqual(urlsOf(last.collections), ['http://edited/']);
    },
  },
  'copies that differ are both kept, one under a new id': {
    files: xTwice('http://edited/'),
    steps: [],
    check: (last) => {
      assert.deepEqual(urlsOf(last.collections), ['http://edited/', 'http://old/', 'http://y/']);
      assert.equal(holder(last.collections, X), 'Alpha');
    },
  },
  'the repair cannot be written (disk full) and a delete of the kept copy is refused': {
    files: xTwice('http://old/'),
    faults: [['ENOSPC', '*/collections/.*.tmp-*']],
    steps: [['/rpc/collection/delete-request', { collection_id: A, request_id: X }]],
    check: (last, boot) => {
      assert.deepEqual(boot.skipped_files.map((f) => f.file), ['collections/beta.json']);
      assert.match(last.save_error, /No space left on device/);
      assert.equal(holder(last.collections, X), 'Alpha');
    },
  },
  'the repair cannot be written until the disk is freed; then a delete holds': {
    files: xTwice('http://old/'),
    faults: [['ENOSPC', '*/collections/.*.tmp-*']],
    steps: [({ faults }) => faults([]), ['/rpc/collection/delete-request', { collection_id: A, request_id: X }]],
    check: (last) => {
      assert.equal(last.save_error, undefined);
      assert.equal(holder(last.collections, X), undefined);
    },
  },
  'the file to repair cannot be replaced, and a move of the kept copy is refused': {
    files: xTwice('http://old/'),
    faults: [['EPERM', '*/collections/beta.json']],
    steps: [moveX(A, B)],
    check: (last) => {
      assert.match(last.save_error, /Operation not permitted/);
      assert.equal(holder(last.collections, X), 'Alpha');
    },
    restartFaults: [['EPERM', '*/collections/beta.json']],
  },
  'a twin that cannot be set aside: the delete is refused and the collection stays': {
    files: twins('aaa.json'),
    faults: [['EPERM', '*/collections/aaa.json']],
    steps: [['/rpc/collection/delete', { id: C }]],
    check: (last, boot) => {
      assert.deepEqual(boot.collections.map((c) => c.name), ['Other', 'Zzz new name']);
      assert.deepEqual(boot.skipped_files.map((f) => f.file), ['collections/aaa.json']);
      assert.match(last.save_error, /aaa\.json: Operation not permitted/);
      assert.deepEqual(last.collections.map((c) => c.name), ['Other', 'Zzz new name']);
    },
  },
  'a twin set aside later: the delete holds': {
    files: twins('aaa.json'),
    faults: [['EPERM', '*/collections/aaa.json']],
    steps: [({ faults }) => faults([]), ['/rpc/collection/delete', { id: C }]],
    check: (last) => assert.deepEqual(last.collections.map((c) => c.name), ['Other']),
  },
  'a twin whose set-aside name would pass 255 bytes is set aside under a shorter one': {
    files: twins('a'.repeat(245) + '.json'),
    steps: [['/rpc/collection/delete', { id: C }]],
    check: (last) => assert.deepEqual(last.collections.map((c) => c.name), ['Other']),
  },
  "a rename whose old file cannot be removed says so, and the renamed collection loads": {
    files: [['alpha.json', A, 'Alpha', [request(Y, 'y', 'http://y/')]]],
    faults: [['EPERM', '*/collections/alpha.json']],
    steps: [
      ['/rpc/collection/rename', { id: A, name: 'Zeta' }],
      ({ last }) => assert.match(last.save_error, /^Không thể xóa .*alpha\.json: Operation not permitted$/),
      ['/rpc/collection/create-folder', { collection_id: A, parent_path: [], name: 'Later' }],
    ],
    check: (last) => {
      assert.equal(last.save_error, undefined);
      assert.deepEqual(last.collections.map((c) => c.name), ['Zeta']);
    },
    restartFaults: [['EPERM', '*/collections/alpha.json']],
  },
  'an environment twin that cannot be set aside: its delete is refused': {
    files: [['other.json', B, 'Other', []]],
    envs: [['aaa.json', C, 'Aaa old name', []], ['zzz.json', C, 'Zzz new name', []]],
    faults: [['EPERM', '*/environments/aaa.json']],
    steps: [['/rpc/env/delete', { id: C }]],
    check: (last) => {
      assert.match(last.save_error, /aaa\.json: Operation not permitted/);
      assert.deepEqual(last.environments.map((e) => e.name), ['Zzz new name']);
    },
  },
  'a read-only folder: one collection per id, and saves say they failed': {
    files: [...twins('aaa.json'), ...xTwice('http://old/')],
    faults: [['EROFS', '*/collections/*']],
    steps: [saveX(A, 'http://edited/'), ['/rpc/collection/delete', { id: C }]],
    check: (last, boot) => {
      assertOneHome(boot.collections, 'bootstrap');
      assert.match(last.save_error, /Read-only file system/);
    },
    restartFaults: [['EROFS', '*/collections/*']],
  },
  'the migration of older names beside a stuck rename does not outrank a later save': stuckRename('Old / y'),
  'a stuck rename on a file system with 1-second file times': { ...stuckRename(), beforeRestart: sameSecond },
  'a stuck rename while file times cannot be set and the old file is from a clock ahead': {
    ...stuckRename(),
    prepare: (dir) => {
      const ahead = Date.now() / 1000 + 3600;
      utimesSync(path.join(dir, 'collections', stem('alpha', A)), ahead, ahead);
    },
    faults: [['EPERM', '*/collections/alpha-*'], ['EPERM:futimens', '*']],
  },
  ...landedButFolderFails,
  ...tooLarge,
  // A record in two files (a rename whose old file stayed) whose newer file was written while
  // the clock stood an hour ahead; at the next start that file cannot be read (EIO) and the
  // clock is right again: what that start saves still comes after it.
  'a newer file that cannot be read at one start does not outrank what that start saves': {
    files: [
      ['alpha.json', A, 'Alpha', [request(Y, 'y', 'http://old/')], { seq: nsAt(t0), time: t0 }],
      ['zulu.json', A, 'Zulu', [request(Y, 'y', 'http://newer/')], { seq: nsAt(t0 + 3700), time: t0 + 3700 }],
    ],
    envs: [
      ['alpha.json', C, 'Env', [{ key: 'k', value: 'old' }], { seq: nsAt(t0), time: t0 }],
      ['zulu.json', C, 'Env', [{ key: 'k', value: 'newer' }], { seq: nsAt(t0 + 3700), time: t0 + 3700 }],
    ],
    faults: [['EIO:open', '*/zulu.json']],
    steps: [
      ['/rpc/env/save', { id: C, name: 'Env', variables: [{ enabled: true, key: 'k', value: 'acked', secret: false }] }],
      saveX(A, 'http://acked/'),
    ],
    check: (last, boot) => {
      assert.deepEqual(boot.skipped_files.map((f) => f.file), ['collections/zulu.json', 'environments/zulu.json']);
      assert.equal(last.save_error, undefined);
      assert.deepEqual(urlsOf(last.collections), ['http://acked/', 'http://old/']);
    },
    kept: ['collections/zulu.json', 'environments/zulu.json'],
  },
  'a save that would pass the size a start reads is refused, and memory stays what the disk holds': {
    files: alphaBeta(),
    env: { TARMEL_MAX_DATA_FILE_BYTES: '100000' },
    steps: [
      // Each body takes 36 KB in the file (control characters are written escaped).
      ...[1, 2, 3].map((n) => ['/rpc/collection/save-request', {
        collection_id: B, new_collection_name: null,
        request: { ...request(uuid(), `big ${n}`, 'http://big/'), body: { body_type: 'raw_text', raw: '\u0001'.repeat(6000) } },
      }]),
      ({ last }) => {
        assert.match(last.save_error, /^Lỗi ghi file .*: the file would be larger than 100000 bytes, the most a start reads back$/);
        assert.deepEqual(last.collections.find((c) => c.id === B).requests.map((r) => r.name), ['x', 'big 1', 'big 2']);
      },
      ['/rpc/collection/create-folder', { collection_id: B, parent_path: [], name: 'Later' }],
    ],
    check: (last) => {
      assert.equal(last.save_error, undefined);
      assert.equal(last.collections.find((c) => c.id === B).requests.length, 3);
    },
  },
  'a twin whose set-aside removes its old name but reports an error is kept under the new one': {
    files: twins('aaa.json'),
    faults: [['EIO+:unlink', '*/collections/aaa.json']],
    steps: [],
    check: (last, boot) => assert.deepEqual(boot.collections.map((c) => c.name), ['Other', 'Zzz new name']),
    kept: ['collections/aaa.json'],
  },
  'an unreadable history.json whose set-aside removes its old name but reports an error is kept': {
    files: alphaBeta(),
    prepare: (dir) => writeFileSync(path.join(dir, 'history.json'), '{"not": "a history"}\n'),
    faults: [['EIO+:unlink', '*/history.json']],
    steps: [({ call }) => call('/rpc/history/clear', '')],
    check: () => {},
    kept: ['history.json'],
  },
  'a rename whose old file is removed while the removal reports an error': {
    files: [[stem('alpha', A), A, 'Alpha', [request(Y, 'y', 'http://y/')]]],
    faults: [['EPERM:rename', '*/collections/alpha-*'], ['EIO+:unlink', '*/collections/alpha-*']],
    steps: [['/rpc/collection/rename', { id: A, name: 'Zulu' }]],
    check: (last) => {
      assert.equal(last.save_error, undefined);
      assert.deepEqual(last.collections.map((c) => c.name), ['Zulu']);
    },
  },
  // An older version ran after this one (a put-back of the previous program) and saved the
  // record under a new name; the old name's file, numbered by this version, stayed.
  "an older version's later write (no number) outranks an older numbered file": {
    files: [
      ['alpha.json', A, 'Alpha', [request(Y, 'y', 'http://old/')], { seq: nsAt(t0), time: t0 }],
      ['zulu.json', A, 'Zulu', [request(Y, 'y', 'http://newer/')], { time: t0 + 10 }],
    ],
    steps: [saveX(A, 'http://acked/')],
    check: (last, boot) => {
      assert.deepEqual(boot.collections.map((c) => c.name), ['Zulu']);
      assert.deepEqual(urlsOf(last.collections), ['http://acked/', 'http://newer/']);
    },
    kept: ['collections/alpha.json'],
  },
  // A write_seq of 2^64 - 1 made by hand in a file whose time is an hour ahead; a rename whose
  // old file stays, then a save.
  'a write order number of 2^64 - 1 does not stop the order': {
    ...stuckRename(),
    prepare: (dir) => {
      const file = path.join(dir, 'collections', stem('alpha', A));
      const text = readFileSync(file, 'utf8');
      writeFileSync(file, `${text.slice(0, -1)},"write_seq":18446744073709551615}`);
      const ahead = Date.now() / 1000 + 3600;
      utimesSync(file, ahead, ahead);
    },
    kept: [`collections/${stem('alpha', A)}`],
  },
  // The move's target is written, its source is not: the target is written back, and the
  // move is not shown by the answers that follow.
  'a move whose source cannot be written is taken back': {
    files: [[stem('alpha', A), A, 'Alpha', [request(X, 'x', 'http://x/')]], [stem('beta', B), B, 'Beta', []]],
    faults: [['EPERM', '*/collections/alpha-*']],
    steps: [
      moveX(A, B),
      ({ last }) => {
        assert.match(last.save_error, /alpha-.*Operation not permitted/);
        assert.equal(holder(last.collections, X), 'Alpha');
      },
      ['/rpc/collection/create', { name: 'Gamma' }],
    ],
    check: (last) => {
      assert.equal(last.save_error, undefined);
      assert.equal(holder(last.collections, X), 'Alpha');
    },
    kept: [`collections/${stem('alpha', A)}`],
  },
  'a save into a new collection that cannot be written adds no collection': {
    files: alphaBeta(),
    faults: [['ENOSPC', '*/collections/.*.tmp-*']],
    steps: [
      saveX(null, 'http://edited/', 'Fresh'),
      ({ last }) => assert.match(last.save_error, /No space left on device/),
      ['/rpc/collection/save-request', { collection_id: null, new_collection_name: 'Other', request: request(uuid(), 'n', 'http://n/') }],
    ],
    check: (last) => {
      assert.match(last.save_error, /No space left on device/);
      assert.deepEqual(last.collections.map((c) => c.name), ['Alpha', 'Beta']);
      assert.deepEqual(urlsOf(last.collections), ['http://old/']);
    },
  },
};

for (const [what, { files, envs, prepare, faults = [], steps, check, beforeRestart, restartFaults = [], env = {}, kept = [] }] of Object.entries(cases)) {
  test(what, async () => {
    const dir = dataDir(what.replace(/[^a-z0-9]+/g, '-').slice(0, 60), files, envs);
    prepare?.(dir);
    const keptBytes = kept.map((f) => [f, readFileSync(path.join(dir, f))]);
    const run = await start(dir, faults, env);
    let boot, last, lastEnvironments;
    try {
      boot = await run.call('/rpc/bootstrap');
      last = boot;
      lastEnvironments = boot.environments;
      assertOneHome(boot.collections, 'bootstrap');
      for (const step of steps) {
        const answer = typeof step === 'function' ? await step({ ...run, last }) : await run.call(...step);
        if (answer && Array.isArray(answer.environments)) lastEnvironments = answer.environments;
        if (answer && (Array.isArray(answer.collections) || Array.isArray(answer.environments))) last = answer;
        if (answer && Array.isArray(answer.collections)) assertOneHome(answer.collections, 'answer');
      }
      check(last, boot);
    } finally {
      assert.equal(await run.app.stop(), 0);
    }
    beforeRestart?.(dir);
    const again = await start(dir, restartFaults, env);
    try {
      const { collections, environments } = await again.call('/rpc/bootstrap');
      assert.deepEqual(collections, (last.collections ? last : boot).collections, 'the next start shows what the last answer showed');
      assert.deepEqual(environments, lastEnvironments);
    } finally {
      assert.equal(await again.app.stop(), 0);
    }
    if (restartFaults.length === 0) assertOneHome(filesOnDisk(dir), 'files');
    assert.ok(!readdirSync(path.join(dir, 'collections')).some((f) => f.startsWith('.')), 'temporary files left');
    for (const [f, bytes] of keptBytes) assert.ok(holdsBytes(dir, bytes), `${f} is gone`);
  });
}

// A record in two files (a rename whose old file could not be removed, then a save into the new
// one), written while the program's numbers led the clock by an hour: the clock stood an hour
// ahead, or a file dated an hour ahead (copied from a machine whose clock was) was read. At the
// next start the newer file cannot be read and the clock is right; the file system keeps whole
// seconds, refuses the times the program sets, or ignores them (a refused or ignored time is
// the system's coarse clock): what that start saves is acknowledged and holds at the start
// after, when both files can be read again.
const timeRules = [['whole-second file times', ['SECONDS', '*']], ['refused file times', ['EPERM:futimens', '*']], ['ignored file times', ['IGNORE:futimens', '*']]];
for (const [what, timeRule] of timeRules) for (const lead of ['the clock set back', 'a file dated ahead']) {
  test(`a newer twin unreadable at one start, with ${what} and ${lead}`, async () => {
    const ahead = Math.floor(Date.now() / 1000) + 3600;
    const dated = lead === 'a file dated ahead' ? { seq: nsAt(ahead), time: ahead } : undefined;
    const dir = dataDir(`lead-${what.replace(/[^a-z]+/g, '-')}-${lead.replace(/[^a-z]+/g, '-')}`,
      [[stem('alpha', A), A, 'Alpha', [request(Y, 'y', 'http://old/')], dated]],
      [[stem('env', C), C, 'Env', [{ key: 'k', value: 'old' }], dated]]);
    const variables = (value) => [{ enabled: true, key: 'k', value, secret: false }];
    const offset = lead === 'the clock set back' ? { FILE_FAULTS_CLOCK_OFFSET: '3600' } : {};
    let run = await start(dir, [timeRule, ['EPERM', '*/alpha-*'], ['EPERM', '*/env-*']], offset);
    try {
      assert.match((await run.call('/rpc/collection/rename', { id: A, name: 'Zulu' })).save_error, /^Không thể xóa .*alpha-/);
      assert.match((await run.call('/rpc/env/save', { id: C, name: 'Zulu', variables: variables('newer') })).save_error, /^Không thể xóa .*env-/);
      assert.equal((await run.call(...saveX(A, 'http://newer/'))).save_error, undefined);
      assert.equal((await run.call('/rpc/env/save', { id: C, name: 'Zulu', variables: variables('newest') })).save_error, undefined);
    } finally {
      assert.equal(await run.app.stop(), 0);
    }
    run = await start(dir, [timeRule, ['EIO:open', '*/zulu-*']]);
    let saved, savedEnv;
    try {
      const boot = await run.call('/rpc/bootstrap');
      assert.deepEqual(boot.skipped_files.map((f) => f.file.replace(/-.*/, '')), ['collections/zulu', 'environments/zulu']);
      saved = await run.call(...saveX(A, 'http://acked/'));
      savedEnv = await run.call('/rpc/env/save', { id: C, name: 'Env', variables: variables('acked') });
      assert.equal(saved.save_error, undefined);
      assert.equal(savedEnv.save_error, undefined);
    } finally {
      assert.equal(await run.app.stop(), 0);
    }
    run = await start(dir, [timeRule]);
    try {
      const { collections, environments } = await run.call('/rpc/bootstrap');
      assert.deepEqual(collections, saved.collections);
      assert.deepEqual(environments, savedEnv.environments);
    } finally {
      assert.equal(await run.app.stop(), 0);
    }
  });
}

// The write order file: a start finds it missing, unreadable, torn, or holding 2^64 - 1 or a
// number a century ahead (made by hand), or a kill ends the program as it raises the file:
// the next start shows every acknowledged change, and saves go on (while the file cannot be
// read, a save says it failed and changes nothing).
const writeOrder = (dir) => path.join(dir, 'write_order.json');
const centuryAhead = (BigInt(Math.floor(Date.now() / 1000) + 101 * 366 * 86400) * 1000000000n).toString();
const orderCases = {
  missing: { prepare: (dir) => rmSync(writeOrder(dir)) },
  torn: { prepare: (dir) => writeFileSync(writeOrder(dir), '17') },
  '2^64 - 1': { prepare: (dir) => writeFileSync(writeOrder(dir), '18446744073709551615\n') },
  'a century ahead': { prepare: (dir) => writeFileSync(writeOrder(dir), `${centuryAhead}\n`) },
  unreadable: { rules: [['EIO:open', '*/write_order.json']], refused: /write_order\.json cannot be read: Input\/output error/ },
  'a kill before its temporary file is synced': { rules: [['KILL:fsync', '*/.write_order.json.tmp-*']], killed: true },
  'a kill as it is renamed in place': { rules: [['KILL:rename', '*/write_order.json']], killed: true },
};
for (const [what, { prepare, rules = [], refused, killed }] of Object.entries(orderCases)) {
  test(`the write order file ${killed ? 'raised by' : 'found'} ${what}: nothing acknowledged is lost`, async () => {
    const dir = dataDir(`order-${what.replace(/[^a-z0-9]+/g, '-')}`, [[stem('alpha', A), A, 'Alpha', [request(Y, 'y', 'http://old/')]]]);
    let run = await start(dir);
    let acked;
    try {
      acked = await run.call(...saveX(A, 'http://acked/'));
      assert.equal(acked.save_error, undefined);
    } finally {
      assert.equal(await run.app.stop(), 0);
    }
    prepare?.(dir);
    run = await start(dir, rules);
    try {
      assert.deepEqual((await run.call('/rpc/bootstrap')).collections, acked.collections);
      if (killed) {
        const ended = new Promise((resolve) => run.app.proc.once('exit', (code, signal) => resolve(signal)));
        await assert.rejects(run.call(...saveX(A, 'http://cut/')));
        assert.equal(await ended, 'SIGKILL');
      } else {
        const next = await run.call(...saveX(A, 'http://later/'));
        if (refused) {
          assert.match(next.save_error, refused);
          assert.deepEqual(next.collections, acked.collections);
        } else {
          assert.equal(next.save_error, undefined);
          acked = next;
        }
      }
    } finally {
      if (!killed) assert.equal(await run.app.stop(), 0);
    }
    run = await start(dir);
    try {
      assert.deepEqual((await run.call('/rpc/bootstrap')).collections, acked.collections);
      const last = await run.call(...saveX(A, 'http://last/'));
      assert.equal(last.save_error, undefined);
      assert.match(readFileSync(writeOrder(dir), 'utf8'), /^[1-9][0-9]*\n$/);
    } finally {
      assert.equal(await run.app.stop(), 0);
    }
    assert.ok(!readdirSync(dir).some((f) => f.startsWith('.')), 'temporary files left');
  });
}

test('the fault library is there', () => assert.ok(existsSync(FAULTS_LIB), FAULTS_LIB));

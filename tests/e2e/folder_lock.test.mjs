// One running program per data folder: a second start on a folder in use changes nothing in it
// and serves nothing, a program that ended (however it ended) leaves the folder free, and
// programs on different folders run side by side.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { EXE, rpc, startTarmel } from './lib/tarmel.mjs';

const root = mkdtempSync(path.join(os.tmpdir(), 'tarmel-folder-lock-'));
after(() => rmSync(root, { recursive: true, force: true }));

const uuid = () => crypto.randomUUID();
const request = (id, name) => ({ id, name, method: 'GET', url: `http://example.test/${name}`, folder_path: [] });

// Runs a command to its end: { code, stdout, stderr }.
function runToEnd(file, args, env = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    proc.stdout.on('data', (d) => { stdout += d; });
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('error', reject);
    proc.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}
const startOn = (dir) => runToEnd(EXE, ['--headless'], { TARMEL_DATA_DIR: dir });

// Every file below `dir` with its bytes.
function snapshot(dir) {
  const out = {};
  for (const name of readdirSync(dir, { recursive: true }).sort()) {
    const file = path.join(dir, name);
    if (statSync(file).isFile()) out[name] = readFileSync(file).toString('base64');
  }
  return out;
}

const kill = (app) => new Promise((resolve) => {
  app.proc.once('exit', resolve);
  app.proc.kill('SIGKILL');
});

test('a second start on a folder in use changes nothing and serves nothing; a killed holder leaves it free', async () => {
  const dir = path.join(root, 'shared');
  const other = path.join(root, 'other');
  const first = await startTarmel({ dataDir: dir });
  const call = async (app, route, body) => {
    const { json } = await rpc(app, route, body);
    assert.equal(json.save_error, undefined, route);
    return json;
  };
  let beside;
  try {
    const created = await call(first, '/rpc/collection/save-request',
      { collection_id: null, new_collection_name: 'Shared', request: request(uuid(), 'first') });
    const shared = created.collections.find((c) => c.name === 'Shared').id;

    const before = snapshot(dir);
    assert.ok(Object.keys(before).includes('tarmel.lock'));
    const second = await startOn(dir);
    assert.notEqual(second.code, 0);
    assert.equal(second.stdout, '', 'no address printed');
    assert.match(second.stderr, /^tarmel: Tarmel is already running with the data folder (.*); only one Tarmel at a time can use a data folder\.$/m);
    assert.ok(second.stderr.includes(dir));
    assert.deepEqual(snapshot(dir), before, 'the second start changed the folder');

    // The holder goes on saving, and a program on another folder runs beside it.
    await call(first, '/rpc/collection/save-request',
      { collection_id: shared, new_collection_name: null, request: request(uuid(), 'fromA') });
    beside = await startTarmel({ dataDir: other });
    await call(beside, '/rpc/collection/save-request',
      { collection_id: null, new_collection_name: 'Beside', request: request(uuid(), 'beside') });
    assert.equal((await rpc(first, '/rpc/bootstrap')).status, 200);
  } finally {
    await kill(first);
    if (beside) assert.equal(await beside.stop(), 0);
  }

  // Killed, the holder leaves nothing to clear: the next start takes the folder and shows
  // every save the holder answered.
  const next = await startTarmel({ dataDir: dir });
  try {
    assert.doesNotMatch(next.stderr, /already running|cannot be locked/);
    const boot = (await rpc(next, '/rpc/bootstrap')).json;
    const shared = boot.collections.find((c) => c.name === 'Shared');
    assert.deepEqual(shared.requests.map((r) => r.name), ['first', 'fromA']);
    await call(next, '/rpc/collection/rename', { id: shared.id, name: 'Renamed' });
  } finally {
    assert.equal(await next.stop(), 0);
  }
});

test('a start waits for a holder that ends within a moment', async () => {
  const dir = path.join(root, 'ending');
  mkdirSync(dir);
  // A holder that lets go a second after it took the lock, as a program that is ending does.
  const holder = spawn('flock', ['--exclusive', path.join(dir, 'tarmel.lock'), 'sh', '-c', 'echo held; sleep 1'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => holder.once('exit', resolve));
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', (code) => reject(new Error(`the holder ended first (${code})`)));
  });
  const app = await startTarmel({ dataDir: dir });
  try {
    assert.equal(await ended, 0);
    assert.doesNotMatch(app.stderr, /already running|cannot be locked/);
    assert.equal((await rpc(app, '/rpc/bootstrap')).status, 200);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('a data folder that cannot be locked is used without the lock, and said so', async () => {
  const dir = path.join(root, 'unlockable');
  mkdirSync(path.join(dir, 'tarmel.lock'), { recursive: true });
  const app = await startTarmel({ dataDir: dir });
  try {
    assert.match(app.stderr, /^tarmel: the data folder cannot be locked \(.*tarmel\.lock: Is a directory\); going on without the lock/m);
    const { json } = await rpc(app, '/rpc/collection/save-request',
      { collection_id: null, new_collection_name: 'Kept', request: request(uuid(), 'kept') });
    assert.equal(json.save_error, undefined);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

// Start-up: the data directory's candidates, the update leftover, no display, fresh tokens.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { EXE, parseAnswer, raw, rpc, startTarmel } from './lib/tarmel.mjs';

const root = mkdtempSync(path.join(os.tmpdir(), 'tarmel-startup-'));
after(() => rmSync(root, { recursive: true, force: true }));

// A place of its own for every case: a working directory, XDG folders and HOME.
function sandbox(name) {
  const base = path.join(root, name);
  const dirs = { cwd: path.join(base, 'cwd'), xdg: path.join(base, 'xdg'), home: path.join(base, 'home') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  const env = { XDG_DATA_HOME: dirs.xdg, XDG_CACHE_HOME: path.join(base, 'cache'), HOME: dirs.home, TARMEL_DATA_DIR: undefined };
  return { ...dirs, env, base };
}

async function storageDir(options) {
  const app = await startTarmel({ dataDir: null, ...options });
  try {
    return (await rpc(app, '/rpc/bootstrap')).json.storage_dir;
  } finally {
    assert.equal(await app.stop(), 0);
  }
}

test('the data directory is made private with its two folders', async () => {
  const dir = path.join(root, 'fresh', 'nested', 'data');
  const app = await startTarmel({ dataDir: dir });
  assert.equal(await app.stop(), 0);
  assert.equal(statSync(dir).mode & 0o777, 0o700);
  assert.ok(statSync(path.join(dir, 'collections')).isDirectory());
  assert.ok(statSync(path.join(dir, 'environments')).isDirectory());
});

test('TARMEL_DATA_DIR of blanks only is ignored; XDG_DATA_HOME comes next', async () => {
  const s = sandbox('blank-env');
  assert.equal(await storageDir({ cwd: s.cwd, env: { ...s.env, TARMEL_DATA_DIR: '   ' } }), path.join(s.xdg, 'tarmel'));
});

test('HOME when XDG_DATA_HOME is not set', async () => {
  const s = sandbox('home');
  assert.equal(await storageDir({ cwd: s.cwd, env: { ...s.env, XDG_DATA_HOME: undefined } }),
    path.join(s.home, '.local', 'share', 'tarmel'));
});

test('tarmel-data in the working directory, then the source-tree marker', async () => {
  const s = sandbox('cwd');
  writeFileSync(path.join(s.cwd, '.tarmel-source-root'), '');
  assert.equal(await storageDir({ cwd: s.cwd, env: s.env }), path.join(s.cwd, 'tarmel-data'));
  assert.ok(existsSync(path.join(s.cwd, 'tarmel-data', 'collections')));
  const q = sandbox('legacy');
  mkdirSync(path.join(q.cwd, 'quellon-data'));
  assert.equal(await storageDir({ cwd: q.cwd, env: q.env }), path.join(q.cwd, 'quellon-data'));
});

test('portable.txt beside the executable, and the update leftover is removed', async () => {
  const s = sandbox('portable');
  const bin = path.join(s.base, 'bin');
  mkdirSync(bin);
  const exe = path.join(bin, 'tarmel');
  copyFileSync(EXE, exe);
  writeFileSync(path.join(bin, 'portable.txt'), '');
  writeFileSync(exe + '.old', 'left by an update');
  assert.equal(await storageDir({ exe, cwd: s.cwd, env: s.env }), path.join(bin, 'tarmel-data'));
  assert.equal(existsSync(exe + '.old'), false);
});

test('without a display the program says so and runs headless', async () => {
  const s = sandbox('nodisplay');
  const app = await startTarmel({ args: [], cwd: s.cwd, env: { ...s.env, DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
  try {
    assert.match(app.stderr, /no display/);
    assert.equal((await rpc(app, '/rpc/bootstrap')).status, 200);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('every run has a new token; an older page token is refused', async () => {
  const dir = path.join(root, 'tokens');
  const one = await startTarmel({ dataDir: dir });
  assert.equal(await one.stop(), 0);
  const two = await startTarmel({ dataDir: dir });
  try {
    assert.notEqual(one.token, two.token);
    const text = `GET /?t=${one.token} HTTP/1.1\r\nHost: ${two.host()}\r\n\r\n`;
    assert.equal(parseAnswer((await raw(two.port, [text])).text).status, 403);
  } finally {
    assert.equal(await two.stop(), 0);
  }
});

// Self-update against local servers: the manifest check, the install's refusals, the
// download's verification, the swap of a copy of the program and the fallback save.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync, chownSync, closeSync, constants as fsConstants, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync,
  readdirSync, readFileSync, readlinkSync, renameSync, rmSync, statSync, writeFileSync, writeSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { json, startTarget, unusedPort } from './lib/target_server.mjs';
import { EXE, rpc, startTarmel } from './lib/tarmel.mjs';
import { makeZip } from './lib/zip.mjs';

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');
const FAULTS_LIB = process.env.FILE_FAULTS_LIB ?? path.resolve(path.dirname(EXE), '../../tests/e2e/libfile_faults.so');
const PLATFORM = 'linux_x64';

// The program the installs swap and start: this build without its debug sections where
// objcopy is at hand (a tenth of the size, so that the many copies, downloads and syncs stay
// quick on a busy machine), else this build as it is.
const PROGRAM = (() => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-update-program-'));
  const file = path.join(dir, 'tarmel');
  if (spawnSync('objcopy', ['--strip-debug', EXE, file]).status !== 0) copyFileSync(EXE, file);
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return file;
})();

// A temporary folder that other users can enter (the fallback test runs the program as one).
function tempFolder(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  chmodSync(dir, 0o755);
  return dir;
}

// A folder holding a copy of the program, and a home folder with a stand-in for xdg-open.
function sandbox() {
  const root = tempFolder('tarmel-update-');
  const appDir = path.join(root, 'app');
  const home = path.join(root, 'home');
  const bin = path.join(root, 'bin');
  for (const d of [appDir, home, bin]) mkdirSync(d, { mode: 0o755 });
  const exe = path.join(appDir, 'tarmel');
  copyFileSync(PROGRAM, exe);
  chmodSync(exe, 0o755);
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$@" >> "${home}/opened"\n`, { mode: 0o755 });
  const env = {
    HOME: home, PATH: `${bin}:/usr/bin:/bin`, XDG_CONFIG_HOME: undefined, DBUS_SESSION_BUS_ADDRESS: undefined,
  };
  return { root, appDir, home, exe, env, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

function manifestFor(url, sha, extra = {}) {
  return { app: 'tarmel', version: '0.6.0', notes_en: 'New things', platforms: { [PLATFORM]: { url, sha256: sha, size_bytes: 0 } }, ...extra };
}

describe('update check', () => {
  let server, app;
  let answer = (_req, res) => json(res, {});
  before(async () => {
    server = await startTarget({ '/latest.json': (req, res) => answer(req, res) });
    app = await startTarmel({ env: { TARMEL_UPDATE_URL: server.url('/latest.json') } });
  });
  after(async () => { assert.equal(await app.stop(), 0); await server.close(); });

  const check = async (handler) => {
    answer = handler;
    const r = await rpc(app, '/rpc/update/check');
    assert.equal(r.status, 200);
    return r.json;
  };

  test('compares versions and reads this platform only', async () => {
    const asset = { url: 'https://velquor.com/p.zip', sha256: 'AB12', size_bytes: 4096 };
    const cases = [
      ['0.6.0', true], ['v0.6.0-beta.1', true], ['0.10.0', true], ['0.5.0', false], ['0.5.0+2', false], ['0.4.9', false],
    ];
    for (const [version, available] of cases) {
      const r = await check((_q, res) => json(res, { version, platforms: { [PLATFORM]: asset, windows_x64: { url: 'w', sha256: 'w' } } }));
      assert.equal(r.ok, true);
      // The host the manifest came from (TARMEL_UPDATE_URL here), for the update dialog.
      assert.equal(r.manifest_host, '127.0.0.1');
      assert.deepEqual(Object.keys(r.info), ['current_version', 'latest_version', 'min_supported_version', 'update_available',
        'force_update', 'published_at', 'notes_en', 'notes_vi', 'download_url', 'sha256', 'size_bytes', 'platform_key']);
      assert.equal(r.info.update_available, available, version);
      assert.equal(r.info.latest_version, version);
      assert.equal(r.info.current_version, '0.5.0');
      assert.equal(r.info.download_url, asset.url);
      assert.equal(r.info.sha256, 'AB12');
      assert.equal(r.info.size_bytes, 4096);
      assert.equal(r.info.platform_key, PLATFORM);
    }
    const last = server.log.at(-1);
    assert.equal(server.header(server.log.length - 1, 'cache-control')[0], 'no-cache');
    assert.equal(server.header(server.log.length - 1, 'user-agent')[0], 'Tarmel/0.5.0');
    assert.equal(last.method, 'GET');
  });

  test('forced update and a missing platform', async () => {
    const forced = await check((_q, res) => json(res, { version: '0.7.0', min_supported_version: ' 0.6.0 ',
      platforms: { [PLATFORM]: { url: 'https://velquor.com/p.zip', sha256: 'ab' } } }));
    assert.equal(forced.info.force_update, true);
    assert.equal(forced.info.min_supported_version, '0.6.0');

    const missing = await check((_q, res) => json(res, { version: '9.0.0', min_supported_version: '9.0.0',
      platforms: { windows_x64: { url: 'https://velquor.com/w.zip', sha256: 'ab' } } }));
    assert.equal(missing.info.update_available, false);
    assert.equal(missing.info.force_update, false);
    assert.equal(missing.info.latest_version, '9.0.0');
    assert.equal(missing.info.download_url, '');
    assert.equal(missing.info.size_bytes, 0);
  });

  test('failures come back as texts', async () => {
    const cases = [
      [(_q, res) => { res.writeHead(404, 'Nope'); res.end('gone'); }, /^Update server returned HTTP 404 Not Found$/],
      [(_q, res) => { res.writeHead(503); res.end(); }, /^Update server returned HTTP 503 Service Unavailable$/],
      [(_q, res) => { res.writeHead(200); res.end('<html>'); }, /^Invalid update manifest JSON: expected value at line 1 column 1$/],
      [(_q, res) => json(res, { app: 'tarmel' }), /^Invalid update manifest JSON: missing field `version` at line 1 column \d+$/],
      [(_q, res) => json(res, { version: 1 }), /^Invalid update manifest JSON: invalid type: integer `1`, expected a string/],
      [(_q, res) => { res.writeHead(200); res.end('{"version":"1","version":"2"}'); }, /^Invalid update manifest JSON: duplicate field `version`/],
      [(_q, res) => json(res, { version: '1', pad: 'x'.repeat(1 << 20) }), /^Invalid update manifest JSON: the manifest is larger than 1 MiB$/],
      [(_q, res) => { // chunked, no length announced
        res.writeHead(200);
        for (let i = 0; i < 20; i++) res.write(' '.repeat(65536));
        res.end('{"version":"1"}');
      }, /^Invalid update manifest JSON: the manifest is larger than 1 MiB$/],
      [(_q, res) => res.socket.destroy(), /^Could not reach update server: /],
    ];
    for (const [handler, want] of cases) {
      const r = await check(handler);
      assert.equal(r.ok, false);
      assert.match(r.error, want);
      assert.deepEqual(Object.keys(r), ['ok', 'error']);
    }
  });

  test('the manifest: the address read once, and redirects only to the update hosts', async () => {
    const foreign = await startTarget({ '*': (_q, res) => json(res, manifestFor('https://velquor.com/p.zip', 'ab')) }, { host: '127.0.0.2' });
    server.routes['/moved.json'] = (_q, res) => json(res, manifestFor('https://velquor.com/p.zip', 'ab'));
    const redirect = (location) => (_q, res) => { res.writeHead(302, { location }); res.end(); };
    try {
      let r = await check(redirect(foreign.url('/latest.json')));
      assert.deepEqual(r, { ok: false, error: `Could not reach update server: redirect to ${foreign.url('/latest.json')} is not an allowed update address` });
      // A relative redirect on the same host is followed.
      r = await check(redirect('/moved.json'));
      assert.equal(r.ok, true);
      assert.equal(r.info.latest_version, '0.6.0');

      // "host\@other" names the first host to the URL reader and another to the engine.
      const other = await startTarmel({ env: { TARMEL_UPDATE_URL: `http://127.0.0.1\\@127.0.0.2:${foreign.port}/latest.json` } });
      try {
        const walked = await rpc(other, '/rpc/update/check');
        assert.equal(walked.json.ok, false);
        assert.match(walked.json.error, /^Could not reach update server: /);
      } finally {
        assert.equal(await other.stop(), 0);
      }
      assert.deepEqual(foreign.log, [], 'the other host saw no request');
    } finally {
      await foreign.close();
    }
  });

  test('an address nobody listens on', async () => {
    // The free port can be handed to the program's own server when it starts: then try another.
    let other;
    for (;;) {
      const port = await unusedPort();
      other = await startTarmel({ env: { TARMEL_UPDATE_URL: `  http://127.0.0.1:${port}/latest.json ` } });
      if (other.port !== port) break;
      assert.equal(await other.stop(), 0);
    }
    try {
      const r = await rpc(other, '/rpc/update/check');
      assert.equal(r.json.ok, false);
      assert.match(r.json.error, /^Could not reach update server: ./);
    } finally {
      assert.equal(await other.stop(), 0);
    }
  });
});

describe('update install', () => {
  let server, box, app;
  const packageBytes = makeZip([{ name: 'README.txt', data: Buffer.from('notes') }, { name: 'bin/tarmel', data: Buffer.from('program') }]);
  const noProgram = makeZip([{ name: 'README.txt', data: Buffer.from('notes') }, { name: 'tarmel.txt', data: Buffer.from('x') }]);
  let hold = null;
  before(async () => {
    server = await startTarget({
      '/pkg.zip': (_q, res) => {
        res.writeHead(200, { 'content-length': packageBytes.length });
        res.end(packageBytes);
      },
      '/missing.zip': (_q, res) => { res.writeHead(404); res.end(); },
      '/no-program.zip': async (_q, res) => {
        if (hold) await hold.promise;
        res.writeHead(200, { 'content-length': noProgram.length });
        res.end(noProgram);
      },
    });
    box = sandbox();
    app = await startTarmel({ exe: box.exe, env: { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json') } });
  });
  after(async () => { assert.equal(await app.stop(), 0); await server.close(); box.cleanup(); });

  const install = (body) => rpc(app, '/rpc/update/install', body, { waitMs: 30000 });

  test('refuses addresses and checksums before fetching anything', async () => {
    const good = sha256(packageBytes);
    const cases = [
      [{ download_url: 'https://example.com/pkg.zip', sha256: good }, 'Update URL is not from an authorized Velquor domain.'],
      [{ download_url: 'http://velquor.com/pkg.zip', sha256: good }, 'Update URL is not from an authorized Velquor domain.'],
      [{ download_url: `http://[::1]:${server.port}/pkg.zip`, sha256: good }, 'Update URL is not from an authorized Velquor domain.'],
      [{ download_url: 'https://cdn.velquor.com/pkg.zip', sha256: good }, 'Update URL is not from an authorized Velquor domain.'],
      [{ download_url: server.url('/pkg.zip'), sha256: good.slice(1) }, 'Invalid expected SHA-256 checksum in update manifest.'],
      [{ download_url: server.url('/pkg.zip'), sha256: good.slice(1) + 'g' }, 'Invalid expected SHA-256 checksum in update manifest.'],
    ];
    for (const [req, error] of cases) {
      const r = await install({ version: '0.6.0', ...req });
      assert.equal(r.status, 200);
      assert.deepEqual(r.json, { ok: false, error });
    }
    assert.deepEqual(server.log, [], 'nothing was fetched');

    const bad = await install({ download_url: server.url('/pkg.zip'), version: '0.6.0' });
    assert.equal(bad.status, 400);
    assert.deepEqual(bad.json, { ok: false, error: 'Invalid JSON' });
  });

  test('download failures and a wrong checksum leave nothing behind', async () => {
    const real = sha256(packageBytes);
    const wrong = 'A'.repeat(64);
    let r = await install({ version: '0.6.0', download_url: server.url('/pkg.zip'), sha256: `${wrong}\n` });
    assert.deepEqual(r.json, { ok: false, error: `SHA-256 integrity check failed (expected ${'a'.repeat(64)}, got ${real}).` });

    r = await install({ version: '0.6.0', download_url: server.url('/missing.zip'), sha256: real });
    assert.deepEqual(r.json, { ok: false, error: 'Download failed with HTTP 404 Not Found' });

    r = await install({ version: '0.6.0', download_url: server.url('/pkg.zip'), sha256: real, size_bytes: packageBytes.length - 1 });
    assert.deepEqual(r.json, { ok: false, error: `Update package is too large (over ${packageBytes.length - 1} bytes).` });

    const closed = await unusedPort();
    r = await install({ version: '0.6.0', download_url: `http://localhost:${closed}/pkg.zip`, sha256: real });
    assert.equal(r.json.ok, false);
    assert.match(r.json.error, /^Download failed: ./);

    assert.deepEqual(readdirSync(box.appDir), ['tarmel']);
    assert.equal(existsSync(path.join(box.home, 'Downloads')), false);
  });

  test('the package: the address read once, and redirects only to the update hosts', async () => {
    const foreign = await startTarget({ '*': (_q, res) => { res.writeHead(200, { 'content-length': noProgram.length }); res.end(noProgram); } }, { host: '127.0.0.2' });
    const foreignPkg = foreign.url('/pkg.zip');
    server.routes['/to-foreign.zip'] = (_q, res) => { res.writeHead(302, { location: foreignPkg }); res.end(); };
    server.routes['/to-local.zip'] = (_q, res) => { res.writeHead(301, { location: `http://localhost:${server.port}/no-program.zip` }); res.end(); };
    const sha = sha256(noProgram);
    try {
      // "host\@other": the URL reader sees the first host, libcurl would take "host\" as a user
      // name and connect to the other.
      for (const local of ['127.0.0.1', 'localhost']) {
        const r = await install({ version: '0.6.0', download_url: `http://${local}\\@127.0.0.2:${foreign.port}/pkg.zip`, sha256: sha });
        assert.equal(r.json.ok, false);
        assert.match(r.json.error, /^Download failed/);
      }
      let r = await install({ version: '0.6.0', download_url: server.url('/to-foreign.zip'), sha256: sha });
      assert.deepEqual(r.json, { ok: false, error: `Download failed: redirect to ${foreignPkg} is not an allowed update address` });
      assert.deepEqual(foreign.log, [], 'the other host saw no request');

      r = await install({ version: '0.6.0', download_url: server.url('/to-local.zip'), sha256: sha });
      assert.deepEqual(r.json, { ok: false, error: "Entry ending with 'tarmel' not found in update ZIP." }, 'followed to localhost');
      assert.deepEqual(readdirSync(box.appDir), ['tarmel']);
    } finally {
      await foreign.close();
    }
  });

  test('an entry that is no program, or a build that does not start, leaves the program as it was', async () => {
    const original = readFileSync(box.exe);
    const putBack = '; the previous program was put back and keeps running.';
    const cases = [
      [{ name: 'tarmel', data: Buffer.from('/usr/bin/env'), unixMode: 0o120777 }, "ZIP entry 'tarmel' is a symbolic link, not a program."],
      [{ name: 'Tarmel-0.6.0/tarmel', data: Buffer.alloc(0), unixMode: 0o040755, dosAttributes: 0x10 }, "ZIP entry 'Tarmel-0.6.0/tarmel' is a directory, not a program."],
      [{ name: 'tarmel', data: Buffer.alloc(0), unixMode: 0o100755 }, "ZIP entry 'tarmel' is empty."],
      [{ name: 'tarmel', data: Buffer.from('Release notes\n') }, `Tarmel v0.6.0 did not start (it could not be started: Exec format error)${putBack}`],
      [{ name: 'tarmel', data: Buffer.from('#!/bin/sh\nexit 7\n') }, `Tarmel v0.6.0 did not start (it exited with status 7)${putBack}`],
    ];
    for (const [entry, error] of cases) {
      const zip = makeZip([{ name: 'README.txt', data: Buffer.from('notes') }, entry]);
      server.routes['/bad.zip'] = (_q, res) => { res.writeHead(200, { 'content-length': zip.length }); res.end(zip); };
      const r = await install({ version: '0.6.0', download_url: server.url('/bad.zip'), sha256: sha256(zip) });
      assert.deepEqual(r.json, { ok: false, error }, entry.name);
      assert.ok(readFileSync(box.exe).equals(original), 'the program file is byte for byte the same');
      assert.deepEqual(readdirSync(box.appDir), ['tarmel']);
      assert.equal((await rpc(app, '/rpc/bootstrap')).status, 200, 'still running');
    }
    assert.equal(existsSync(path.join(box.home, 'Downloads')), false);
  });

  test('one install at a time; an archive error saves nothing', async () => {
    let release;
    hold = { promise: new Promise((r) => { release = r; }) };
    const req = { version: '0.6.0', download_url: server.url('/no-program.zip'), sha256: sha256(noProgram).toUpperCase() };
    const seen = server.log.length;
    const first = install(req);
    while (server.log.length === seen) await new Promise((r) => setTimeout(r, 20));
    const second = await install(req);
    assert.deepEqual(second.json, { ok: false, error: 'Another update is already being installed.' });
    hold = null;
    release();
    assert.deepEqual((await first).json, { ok: false, error: "Entry ending with 'tarmel' not found in update ZIP." });
    assert.deepEqual(readdirSync(box.appDir), ['tarmel']);
    assert.equal(existsSync(path.join(box.home, 'Downloads')), false);
  });
});

// Every file below `dir` with its digest.
function snapshot(dir) {
  const out = {};
  for (const name of readdirSync(dir, { recursive: true })) {
    const file = path.join(dir, name);
    if (statSync(file).isFile()) out[name] = sha256(readFileSync(file));
  }
  return out;
}

// The pid of the process whose program file is `exe` (the restarted program is not our child).
function pidOf(exe, except = []) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || except.includes(Number(entry))) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === exe) return Number(entry);
    } catch { /* gone or not ours */ }
  }
  return null;
}

// Lines the program (and the one it restarts, which shares the pipe) print on stdout.
function lineReader(stream) {
  const lines = [];
  let partial = '';
  const waiters = [];
  stream.on('data', (d) => {
    partial += d;
    let nl;
    while ((nl = partial.indexOf('\n')) >= 0) {
      lines.push(partial.slice(0, nl));
      partial = partial.slice(nl + 1);
    }
    for (const w of waiters.splice(0)) w();
  });
  return {
    async line(n, timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs;
      while (lines.length <= n) {
        if (Date.now() > deadline) throw new Error(`no line ${n} on stdout`);
        await new Promise((r) => { waiters.push(r); setTimeout(r, 200); });
      }
      return lines[n];
    },
  };
}

describe('a full install', () => {
  let server, box;
  let newExe, packageBytes;
  before(async () => {
    box = sandbox();
    // The new program: this one with bytes appended that the loader ignores.
    newExe = Buffer.concat([readFileSync(PROGRAM), Buffer.from('\n-- update test build --\n')]);
    packageBytes = makeZip([{ name: 'Tarmel-0.6.0/README.txt', data: Buffer.from('notes') },
      { name: 'Tarmel-0.6.0/TARMEL', data: newExe }]);
    server = await startTarget({
      '/latest.json': (_q, res) => json(res, manifestFor(server.url('/pkg.zip'), sha256(packageBytes))),
      '/pkg.zip': (_q, res) => { res.writeHead(200, { 'content-length': packageBytes.length }); res.end(packageBytes); },
    });
  });
  after(async () => { await server.close(); box.cleanup(); });

  test('swaps the program, restarts it and the next start removes the old file', async () => {
    const app = await startTarmel({ exe: box.exe, env: { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json') } });
    const out = lineReader(app.proc.stdout);
    let restarted = null;
    try {
      const check = await rpc(app, '/rpc/update/check');
      assert.equal(check.json.info.update_available, true);
      const dataBefore = snapshot(app.dir);
      const exited = new Promise((resolve) => app.proc.once('exit', (code) => resolve(code)));
      const r = await rpc(app, '/rpc/update/install', {
        download_url: check.json.info.download_url, sha256: check.json.info.sha256, version: check.json.info.latest_version,
        size_bytes: check.json.info.size_bytes,
      }, { waitMs: 60000 });
      assert.deepEqual(r.json, { ok: true, mode: 'relaunching', message: 'Updated to Tarmel v0.6.0. Restarting…', installer_path: null });
      assert.equal(await exited, 0);

      const address = await out.line(0);
      assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?t=/);
      const m = /:(\d+)\/\?t=(.+)$/.exec(address);
      restarted = { port: Number(m[1]), token: m[2], host() { return `127.0.0.1:${this.port}`; } };
      const boot = await rpc(restarted, '/rpc/bootstrap');
      assert.equal(boot.status, 200);
      const page = await fetch(address);
      assert.equal(page.status, 200);
      assert.match(await page.text(), /<html/i);

      assert.ok(readFileSync(box.exe).equals(newExe), 'the program file holds the new bytes');
      assert.deepEqual(snapshot(app.dir), dataBefore, 'the data folder is as it was');
      assert.equal(statSync(box.exe).mode & 0o777, 0o755);
      assert.deepEqual(readdirSync(box.appDir), ['tarmel'], 'tarmel.old was removed by the new start');
    } finally {
      const pid = pidOf(box.exe);
      if (pid) process.kill(pid, 'SIGTERM');
      if (app.proc.exitCode === null) app.proc.kill('SIGTERM');
      rmSync(app.dir, { recursive: true, force: true });
    }
  });

  // Puts this build back as the program, without writing into a file that may still run.
  const resetProgram = () => {
    copyFileSync(PROGRAM, `${box.exe}.copy`);
    renameSync(`${box.exe}.copy`, box.exe);
  };

  test('two copies of one program file: the second does not install over the first one\'s update', async () => {
    resetProgram();
    const env = { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json') };
    const first = await startTarmel({ exe: box.exe, env });
    const second = await startTarmel({ exe: box.exe, env });
    const out = lineReader(first.proc.stdout);
    try {
      const exited = new Promise((resolve) => first.proc.once('exit', (code) => resolve(code)));
      const req = { download_url: server.url('/pkg.zip'), sha256: sha256(packageBytes), version: '0.6.0' };
      const r = await rpc(first, '/rpc/update/install', req, { waitMs: 60000 });
      assert.equal(r.json.mode, 'relaunching');
      assert.equal(await exited, 0);
      await out.line(0); // the new build is up, and has cleared what the swap left

      const refused = await rpc(second, '/rpc/update/install', req, { waitMs: 60000 });
      assert.deepEqual(refused.json, { ok: false, error: 'The program file was replaced by another copy of Tarmel since this one started; restart Tarmel before updating.' });
      assert.ok(readFileSync(box.exe).equals(newExe), 'the first copy\'s update stays');
      assert.deepEqual(readdirSync(box.appDir), ['tarmel']);
      assert.equal((await rpc(second, '/rpc/bootstrap')).status, 200, 'the second copy still runs');
    } finally {
      const pid = pidOf(box.exe, [first.proc.pid, second.proc.pid]);
      if (pid) process.kill(pid, 'SIGTERM');
      if (first.proc.exitCode === null) first.proc.kill('SIGTERM');
      await second.stop();
      rmSync(first.dir, { recursive: true, force: true });
      resetProgram();
    }
  });

  // A new build held at its start until the test lets it go: a script that notes its pid, waits
  // on a named pipe and then becomes this build (which tells the installing copy it runs). With
  // `real`, the build is the new program itself, held the same way by the fault library before
  // its main (`env` goes to the installing copy, which passes it on); it then stays the program
  // at P, whose own start can settle what the install left.
  const heldBuild = ({ real = false } = {}) => {
    const gate = mkdtempSync(path.join(os.tmpdir(), 'tarmel-update-gate-'));
    const fifo = path.join(gate, 'go');
    const startedFile = path.join(gate, 'started');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    const script = real ? newExe : Buffer.from(`#!/bin/sh\necho $$ >> ${startedFile}\nread line < ${fifo}\nexec ${PROGRAM} "$@"\n`);
    const zip = real ? packageBytes : makeZip([{ name: 'tarmel', data: script, unixMode: 0o100755 }]);
    server.routes['/held.zip'] = (_q, res) => { res.writeHead(200, { 'content-length': zip.length }); res.end(zip); };
    return {
      script,
      env: real ? { FILE_FAULTS_HOLD: gate } : {},
      req: { download_url: server.url('/held.zip'), sha256: sha256(zip), version: '0.6.0' },
      // The pids of the held builds started so far.
      started: () => (existsSync(startedFile) ? readFileSync(startedFile, 'utf8').trim().split('\n').map(Number) : []),
      // Lets the held build go once it waits on the pipe.
      async release() {
        for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
          try {
            const fd = openSync(fifo, fsConstants.O_WRONLY | fsConstants.O_NONBLOCK);
            writeSync(fd, 'go\n');
            closeSync(fd);
            return;
          } catch (e) {
            if (e.code !== 'ENXIO') throw e;
            await new Promise((r) => setTimeout(r, 20));
          }
        }
        throw new Error('the held build never waited on its pipe');
      },
      cleanup: () => rmSync(gate, { recursive: true, force: true }),
    };
  };
  // Waits for an event; the bound only ends a test whose event never comes, also on a machine
  // at a load of 80.
  const until = async (condition, what) => {
    const deadline = Date.now() + 120000;
    while (!condition()) {
      if (Date.now() > deadline) throw new Error(`never happened: ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));

  test('two copies installing at once: one hands over, the other is told another copy is installing', async () => {
    resetProgram();
    const held = heldBuild();
    const env = { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json') };
    const copies = [await startTarmel({ exe: box.exe, env }), await startTarmel({ exe: box.exe, env })];
    const outs = copies.map((c) => lineReader(c.proc.stdout));
    try {
      const answers = copies.map((c, i) => rpc(c, '/rpc/update/install', held.req, { waitMs: 60000 }).then((r) => ({ i, r })));
      // The copy that holds the lock waits on the held build; the other is refused meanwhile.
      const refused = await Promise.race(answers);
      assert.deepEqual(refused.r.json, { ok: false, error: 'Another copy of Tarmel is installing an update to this program file; restart Tarmel once it has finished.' });
      await until(() => held.started().length === 1, 'the held build started');
      const installer = copies[1 - refused.i];
      const exited = new Promise((resolve) => installer.proc.once('exit', (code) => resolve(code)));
      await held.release();
      const installed = (await answers[1 - refused.i]).r;
      assert.equal(installed.json.mode, 'relaunching');
      assert.equal(await exited, 0);

      const address = await outs[1 - refused.i].line(0);
      const m = /:(\d+)\/\?t=(.+)$/.exec(address);
      const restarted = { port: Number(m[1]), token: m[2], host() { return `127.0.0.1:${this.port}`; } };
      assert.equal((await rpc(restarted, '/rpc/bootstrap')).status, 200, 'the new build runs');
      assert.ok(readFileSync(box.exe).equals(held.script), 'the program file is the whole new build');
      assert.equal(statSync(box.exe).mode & 0o777, 0o755);
      // Until the program file's next start: the previous program; no lock, no new files.
      assert.deepEqual(readdirSync(box.appDir).sort(), ['tarmel', 'tarmel.old']);
      assert.equal((await rpc(copies[refused.i], '/rpc/bootstrap')).status, 200, 'the refused copy still runs');
    } finally {
      for (const pid of held.started()) if (alive(pid)) process.kill(pid, 'SIGTERM');
      for (const c of copies) await c.stop();
      held.cleanup();
      rmSync(path.join(box.appDir, 'tarmel.old'), { force: true });
      resetProgram();
    }
  });

  // SIGTERM, the signals from outside whose default would end the program at once, and a
  // storm of them.
  const stops = [['SIGTERM'], ['SIGHUP'], ['SIGQUIT'], ['SIGUSR1'], ['SIGHUP', 'SIGUSR2', 'SIGQUIT', 'SIGTERM', 'SIGUSR1', 'SIGALRM']];
  for (const signals of stops) {
    test(`a stop during the hand-off (${signals.join(', ')}) waits for it and puts the previous program back`, async () => {
      resetProgram();
      const held = heldBuild();
      const original = readFileSync(box.exe);
      const app = await startTarmel({ exe: box.exe, env: { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json') } });
      try {
        const answer = rpc(app, '/rpc/update/install', held.req, { waitMs: 60000 }).catch(() => null);
        await until(() => held.started().length === 1, 'the held build started');
        const [pid] = held.started();
        const exited = new Promise((resolve) => app.proc.once('exit', (code) => resolve(code)));
        for (const signal of signals) app.proc.kill(signal);
        await until(() => app.stderr.includes('waiting for it to finish first'), 'the stop says it waits');
        assert.equal(app.proc.exitCode, null, 'the stop waits for the verdict');
        // The new build tells it runs; the stop still wins, and the previous program goes back.
        await held.release();
        assert.equal(await exited, 0);
        await answer;
        assert.match(app.stderr, /Tarmel v0\.6\.0 started, but was ended as Tarmel is stopping; the previous program was put back\.\n/);
        assert.ok(readFileSync(box.exe).equals(original), 'the previous program is in place');
        assert.deepEqual(readdirSync(box.appDir), ['tarmel'], 'no tarmel.old, no mark, no lock, no new file');
        assert.equal(existsSync(`/proc/${pid}`), false, 'the held build was ended and reaped');

        const again = await startTarmel({ exe: box.exe, env: box.env });
        assert.equal((await rpc(again, '/rpc/bootstrap')).status, 200, 'the program starts');
        assert.equal(await again.stop(), 0);
      } finally {
        for (const pid of held.started()) if (alive(pid)) process.kill(pid, 'SIGKILL');
        await app.stop();
        held.cleanup();
        resetProgram();
      }
    });
  }

  // A copy of the program whose file calls follow `rules` (tests/e2e/lib/file_faults.c), set
  // once it runs, so that its start clears what it finds as usual.
  const startWithFaults = async (rules, env = {}) => {
    const rulesFile = path.join(box.root, 'faults');
    writeFileSync(rulesFile, '');
    const app = await startTarmel({
      exe: box.exe,
      env: { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json'), LD_PRELOAD: FAULTS_LIB, FILE_FAULTS: rulesFile, ASAN_OPTIONS: 'verify_asan_link_order=0', ...env },
    });
    writeFileSync(rulesFile, rules.map((r) => `${r}\n`).join(''));
    return app;
  };
  // An install of the new build that a KILL rule ends on its way; resolves once it has ended.
  const killedInstall = async (rules, beforeInstall = () => {}) => {
    const app = await startWithFaults(rules);
    const ended = new Promise((resolve) => app.proc.once('exit', (_code, sig) => resolve(sig)));
    beforeInstall();
    await rpc(app, '/rpc/update/install', { download_url: server.url('/pkg.zip'), sha256: sha256(packageBytes), version: '0.6.0' }, { waitMs: 60000 }).catch(() => null);
    assert.equal(await ended, 'SIGKILL', `${rules.join(', ')}: the install was killed`);
    rmSync(app.dir, { recursive: true, force: true });
  };
  // Two starts in a row, each runs the program at P (and the first clears what it finds).
  const startsTwice = async (what) => {
    const said = [];
    for (let i = 0; i < 2; ++i) {
      const again = await startTarmel({ exe: box.exe, env: box.env });
      assert.equal((await rpc(again, '/rpc/bootstrap')).status, 200, `${what}: start ${i + 1} runs`);
      assert.equal(readlinkSync(`/proc/${again.proc.pid}/exe`), box.exe, `${what}: the start runs P`);
      assert.equal(await again.stop(), 0);
      said.push(again.stderr);
    }
    return said[0];
  };
  const links = 'EPERM:link */app/tarmel.old';

  // A SIGKILL of the installing copy while the new build it started has not told it runs: the
  // rename over P is done. The next start takes out that build and puts the previous program
  // back; a build put at P by hand before it (written into P's file, or renamed over it) is
  // not the update's, and stays.
  const handPlaced = Buffer.concat([readFileSync(PROGRAM), Buffer.from('\n-- a build put in place by hand --\n')]);
  const killRows = [
    { copies: false }, { copies: true }, { copies: false, placed: 'written into P' }, { copies: true, placed: 'renamed over P' },
  ];
  for (const { copies, placed } of killRows) {
  test(`a SIGKILL during the hand-off${copies ? ' (P.old a copy)' : ''}: the held build ends with it, and ${placed ? `a build ${placed} then stays` : 'the next start puts the previous program back'}`, async () => {
    resetProgram();
    const held = heldBuild({ real: true });
    const original = readFileSync(box.exe);
    const app = await startWithFaults(copies ? [links] : [], held.env);
    let again = null;
    try {
      const answer = rpc(app, '/rpc/update/install', held.req, { waitMs: 60000 }).catch(() => null);
      await until(() => held.started().length === 1, 'the held build started');
      const [pid] = held.started();
      const exited = new Promise((resolve) => app.proc.once('exit', (_code, sig) => resolve(sig)));
      app.proc.kill('SIGKILL');
      assert.equal(await exited, 'SIGKILL');
      await answer;
      await until(() => !alive(pid), 'the held build ended with the program that started it');
      assert.ok(readFileSync(box.exe).equals(newExe), 'the unconfirmed build is the file until the next start');
      assert.deepEqual(readdirSync(box.appDir).sort(), ['tarmel', 'tarmel.old', 'tarmel.update-lock', 'tarmel.update-pending']);

      if (placed) {
        if (placed === 'written into P') {
          writeFileSync(box.exe, handPlaced);
        } else {
          writeFileSync(`${box.exe}.copy`, handPlaced, { mode: 0o700 });
          renameSync(`${box.exe}.copy`, box.exe);
        }
        const said = await startsTwice(placed);
        assert.match(said, /an unfinished update was not undone: .*\/app\/tarmel is not the build that update installed; this program is kept and .*\/app\/tarmel\.old was set aside as .*\/app\/tarmel\.old\.set-aside\n/);
        assert.ok(readFileSync(box.exe).equals(handPlaced), 'the build put at P stays');
        assert.deepEqual(readdirSync(box.appDir).sort(), ['tarmel', 'tarmel.old.set-aside'], said);
        assert.ok(readFileSync(`${box.exe}.old.set-aside`).equals(original), 'the previous program is set aside whole');
        rmSync(`${box.exe}.old.set-aside`);
        return;
      }
      // The next start runs that build, which finds the update unconfirmed.
      again = await startTarmel({ exe: box.exe, env: box.env });
      assert.equal((await rpc(again, '/rpc/bootstrap')).status, 200, 'the program starts');
      await until(() => again.stderr.includes('an unfinished update was undone'), 'the start says what it did').catch((e) => { throw new Error(`${e.message}: ${again.stderr}`); });
      assert.ok(readFileSync(box.exe).equals(original), 'the previous program is back');
      assert.deepEqual(readdirSync(box.appDir), ['tarmel'], 'nothing left beside it');
      assert.equal(readlinkSync(`/proc/${again.proc.pid}/exe`), box.exe, 'the start runs the program put back');
      assert.equal(pidOf(box.exe, [again.proc.pid]), null, 'no other process runs the program');
    } finally {
      for (const pid of held.started()) if (alive(pid)) process.kill(pid, 'SIGKILL');
      if (again) assert.equal(await again.stop(), 0);
      held.cleanup();
      resetProgram();
    }
  });
  }

  test('a kill at each step of the swap, with hard links and with copies: the next start runs the whole program', async () => {
    const original = readFileSync(PROGRAM);
    const stale = '#!/bin/sh\necho "an earlier update\'s program"\n';
    // The steps up to the rename of the new build over P; the copies' steps where hard links
    // are refused; and a P.old and an empty mark an earlier update left (its start found the
    // lock busy), killed before and after they are replaced.
    const rows = [
      { kill: ['KILL:link */app/tarmel.old'] },
      { kill: ['KILL:open */app/tarmel.update-pending'] },
      { kill: ['KILL:fsync */app/tarmel.update-pending'] },
      { kill: ['KILL:rename */app/tarmel'] },
      { kill: [links, 'KILL:open */app/tarmel.old'] },
      { kill: [links, 'KILL:fchmod */app/tarmel.old'] },
      { kill: [links, 'KILL:fsync */app/tarmel.old'] },
      { kill: [links, 'KILL:open */app/tarmel.update-pending'] },
      { kill: [links, 'KILL:rename */app/tarmel'] },
      { kill: ['KILL:unlink */app/tarmel.old'], stale: true },
      { kill: ['KILL:rename */app/tarmel'], stale: true },
    ];
    for (const row of rows) {
      const what = `${row.kill.join(', ')}${row.stale ? ', with an earlier update\'s P.old' : ''}`;
      resetProgram();
      await killedInstall(row.kill, () => {
        if (!row.stale) return;
        writeFileSync(`${box.exe}.old`, stale, { mode: 0o755 });
        writeFileSync(`${box.exe}.update-pending`, '');
      });
      assert.ok(readFileSync(box.exe).equals(original), `${what}: P is the whole previous program`);
      const said = await startsTwice(what);
      assert.ok(readFileSync(box.exe).equals(original), `${what}: P is still the previous program`);
      assert.deepEqual(readdirSync(box.appDir), ['tarmel'], `${what}: nothing left beside it; ${said}`);
    }
  });

  test('a mark beside a P.old that is not the program it describes: the start keeps P and sets P.old aside', async () => {
    const old = `${box.exe}.old`;
    const rows = [
      ['cut short', () => writeFileSync(old, readFileSync(old).subarray(0, 1 << 20))],
      ['not executable', () => chmodSync(old, 0o644)],
      ['empty', () => writeFileSync(old, '')],
      ['text', () => writeFileSync(old, 'release notes\n')],
    ];
    for (const [what, change] of rows) {
      resetProgram();
      // The mark and a whole P.old are on disk; the new build takes P's name (as the rename
      // would), and P.old is changed.
      await killedInstall([links, 'KILL:rename */app/tarmel']);
      writeFileSync(`${box.exe}.copy`, newExe);
      chmodSync(`${box.exe}.copy`, 0o755);
      renameSync(`${box.exe}.copy`, box.exe);
      change();
      const aside = readFileSync(old);

      const said = await startsTwice(what);
      assert.match(said, /an unfinished update was not undone: .*tarmel\.old is not the whole previous program; this program is kept and that file was set aside as .*tarmel\.old\.set-aside\n/, what);
      assert.ok(readFileSync(box.exe).equals(newExe), `${what}: P stays the new build`);
      assert.deepEqual(readdirSync(box.appDir).sort(), ['tarmel', 'tarmel.old.set-aside'], what);
      assert.ok(readFileSync(`${old}.set-aside`).equals(aside), `${what}: P.old is set aside as it was`);
      rmSync(`${old}.set-aside`);
    }
  });

  test('a named pipe or a folder under the lock\'s name: a start and an install answer', async () => {
    resetProgram();
    const lock = `${box.exe}.update-lock`;
    const plants = [['a named pipe', () => assert.equal(spawnSync('mkfifo', [lock]).status, 0)], ['a folder', () => mkdirSync(lock)]];
    for (const [what, plant] of plants) {
      plant();
      writeFileSync(`${box.exe}.old`, 'left by an update');
      const app = await startTarmel({ exe: box.exe, env: { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json') } });
      try {
        await until(() => app.stderr.includes(`${lock} is not a regular file; what an update left is kept`), `${what}: the start says why it clears nothing`);
        const r = await rpc(app, '/rpc/update/install', { download_url: server.url('/pkg.zip'), sha256: sha256(packageBytes), version: '0.6.0' }, { waitMs: 60000 });
        assert.deepEqual(r.json, { ok: false, error: `${lock} is not a regular file; remove it, then install the update again.` }, what);
        assert.ok(readFileSync(box.exe).equals(readFileSync(PROGRAM)), `${what}: the program is untouched`);
        assert.deepEqual(readdirSync(box.appDir).sort(), ['tarmel', 'tarmel.old', 'tarmel.update-lock'], what);
      } finally {
        assert.equal(await app.stop(), 0);
        rmSync(lock, { recursive: true, force: true });
        rmSync(`${box.exe}.old`, { force: true });
      }
    }
  });

  test('a folder it cannot write to: the package is saved for the user instead', async () => {
    const asRoot = process.getuid() === 0;
    const nobody = 65534;
    const dataDir = tempFolder('tarmel-update-data-');
    if (asRoot) {
      // Permission bits do not stop root: run the program as another user.
      chownSync(dataDir, nobody, nobody);
      chownSync(box.home, nobody, nobody);
    } else {
      chmodSync(box.appDir, 0o555);
    }
    const before = readFileSync(box.exe);
    const app = await startTarmel({
      exe: box.exe, dataDir, env: { ...box.env, TARMEL_UPDATE_URL: server.url('/latest.json') },
      ...(asRoot ? { spawnOptions: { uid: nobody, gid: nobody } } : {}),
    });
    try {
      const r = await rpc(app, '/rpc/update/install', { download_url: server.url('/pkg.zip'), sha256: sha256(packageBytes), version: '0.6.0 /x' }, { waitMs: 60000 });
      const saved = path.join(box.home, 'Downloads', 'Tarmel-0.6.0x-linux-x64.zip');
      assert.deepEqual(r.json, { ok: true, mode: 'opened_installer', message: 'Downloaded & verified Tarmel v0.6.0x to Downloads.', installer_path: saved });
      assert.ok(readFileSync(saved).equals(packageBytes), 'the saved file holds exactly the package');
      assert.ok(readFileSync(box.exe).equals(before), 'the program is untouched');
      assert.deepEqual(readdirSync(box.appDir), ['tarmel']);
      const opened = path.join(box.home, 'opened');
      while (!existsSync(opened)) await new Promise((res) => setTimeout(res, 20));
      assert.equal(readFileSync(opened, 'utf8'), path.dirname(saved) + '\n');
      assert.equal((await rpc(app, '/rpc/bootstrap')).status, 200, 'still running');
    } finally {
      chmodSync(box.appDir, 0o755);
      assert.equal(await app.stop(), 0);
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});

describe('the restart hand-off', () => {
  test('an inherited TARMEL_RESTART_FD with a foreign socket on descriptor 3 is left alone', async () => {
    // A socket this test (the program's parent) made, with no proof, or with digits it never sent.
    for (const value of ['3', `3:${'0123456789abcdef'.repeat(2)}`]) {
      const app = await startTarmel({ env: { TARMEL_RESTART_FD: value }, spawnOptions: { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] } });
      try {
        const foreign = app.proc.stdio[3];
        let received = '';
        let ended = false;
        foreign.on('data', (d) => { received += d; });
        foreign.on('end', () => { ended = true; });
        assert.equal((await rpc(app, '/rpc/bootstrap')).status, 200);
        assert.equal(received, '', `${value}: nothing written into it`);
        assert.equal(ended, false, `${value}: not closed`);
      } finally {
        assert.equal(await app.stop(), 0);
      }
    }
  });
});

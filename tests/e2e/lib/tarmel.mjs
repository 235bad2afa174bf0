// Starting `tarmel --headless` and talking to it over raw loopback sockets.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const EXE = process.env.TARMEL_EXE && path.resolve(process.env.TARMEL_EXE);
if (!EXE) throw new Error('set TARMEL_EXE to the tarmel executable');

// Starts tarmel headless on a fresh data folder; resolves once it printed its address.
// `dataDir: null` leaves TARMEL_DATA_DIR out so that the program chooses; `exe`, `args`, `cwd`,
// `env` (values of undefined remove a variable) and `spawnOptions` (uid, gid) adjust the start.
export async function startTarmel({ dataDir, env = {}, exe = EXE, args = ['--headless'], cwd, spawnOptions = {} } = {}) {
  const dir = dataDir === undefined ? mkdtempSync(path.join(os.tmpdir(), 'tarmel-e2e-')) : dataDir;
  const fullEnv = { ...process.env };
  if (dir !== null) fullEnv.TARMEL_DATA_DIR = dir;
  for (const [k, v] of Object.entries(env)) {
    if (v === undefined) delete fullEnv[k];
    else fullEnv[k] = v;
  }
  const proc = spawn(exe, args, { env: fullEnv, cwd, stdio: ['ignore', 'pipe', 'pipe'], ...spawnOptions });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no address printed; stderr: ' + stderr)), 15000);
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) { clearTimeout(timer); resolve(out.slice(0, nl)); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`exited ${code}: ${stderr}`)); });
  });
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/\?t=([0-9a-f-]{36})$/.exec(address);
  if (!m) throw new Error('unexpected address line: ' + address);
  const app = {
    proc, dir, address, port: Number(m[1]), token: m[2],
    get stderr() { return stderr; },
    host() { return `127.0.0.1:${this.port}`; },
    // Stops with SIGTERM and resolves with the exit code.
    async stop({ keepDir = false } = {}) {
      const code = await new Promise((resolve) => {
        if (proc.exitCode !== null) return resolve(proc.exitCode);
        proc.once('exit', (c) => resolve(c));
        proc.kill('SIGTERM');
      });
      if (!keepDir && dataDir === undefined) rmSync(dir, { recursive: true, force: true });
      return code;
    },
  };
  return app;
}

// The text of what the program answered. Every answer it writes is UTF-8: bytes that are not
// fail the test that reads them. An answer cut off by the wait may end inside a character.
const strictUtf8 = new TextDecoder('utf-8', { fatal: true });
export function answerText(bytes, { complete = true } = {}) {
  try {
    return strictUtf8.decode(bytes, { stream: !complete });
  } catch {
    const at = firstIllFormed(bytes);
    throw new Error(`the answer is not UTF-8 (byte ${at} of ${bytes.length}): ` +
      JSON.stringify(bytes.subarray(Math.max(0, at - 40), at + 8).toString('latin1')));
  }
}

// Offset of the first byte that no well-formed UTF-8 sequence holds.
function firstIllFormed(b) {
  for (let i = 0; i < b.length;) {
    const c = b[i];
    const n = c < 0x80 ? 0 : c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : -1;
    if (n < 0) return i;
    const lo = c === 0xe0 ? 0xa0 : c === 0xf0 ? 0x90 : 0x80;
    const hi = c === 0xed ? 0x9f : c === 0xf4 ? 0x8f : 0xbf;
    for (let k = 1; k <= n; k++) {
      const d = b[i + k];
      if (d === undefined || d < (k === 1 ? lo : 0x80) || d > (k === 1 ? hi : 0xbf)) return i;
    }
    i += n + 1;
  }
  return b.length;
}

// Sends `parts` (strings or Buffers) over one connection, each after `gapMs`; then
// half-closes when asked. Resolves with everything received until the server closed, or
// until `waitMs` passed (then `closed` is false); the text is strict UTF-8 (see answerText).
export function raw(port, parts, { halfClose = false, gapMs = 0, waitMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const chunks = [];
    let done = false;
    const finish = (closed) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      sock.destroy();
      const data = Buffer.concat(chunks);
      try {
        resolve({ closed, data, text: answerText(data, { complete: closed }) });
      } catch (e) {
        reject(e);
      }
    };
    const timer = setTimeout(() => finish(false), waitMs);
    sock.on('data', (d) => chunks.push(d));
    sock.on('end', () => finish(true));
    sock.on('close', () => finish(true));
    sock.on('error', (e) => (e.code === 'ECONNRESET' ? finish(true) : reject(e)));
    sock.on('connect', async () => {
      for (const p of [].concat(parts)) {
        if (done) return;
        sock.write(p);
        if (gapMs) await new Promise((r) => setTimeout(r, gapMs));
      }
      if (halfClose) sock.end();
    });
  });
}

// Splits a raw answer into status, headers (lower-case names) and body text.
export function parseAnswer(text) {
  const split = text.indexOf('\r\n\r\n');
  if (split < 0) return null;
  const [statusLine, ...lines] = text.slice(0, split).split('\r\n');
  const headers = {};
  for (const l of lines) {
    const c = l.indexOf(':');
    headers[l.slice(0, c).toLowerCase()] = l.slice(c + 1).trim();
  }
  return { statusLine, status: Number(statusLine.split(' ')[1]), headers, headLines: lines, body: text.slice(split + 4) };
}

// One JSON call the way the page makes it; `waitMs` bounds the wait for the answer (10 s).
export async function rpc(app, path, body, { method, waitMs } = {}) {
  const m = method ?? (body === undefined ? 'GET' : 'POST');
  const payload = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const head = `${m} ${path} HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(payload)}\r\n\r\n`;
  const r = await raw(app.port, [head + payload], waitMs === undefined ? {} : { waitMs });
  const a = parseAnswer(r.text);
  if (!a) throw new Error(`no answer to ${m} ${path}`);
  return { status: a.status, json: JSON.parse(a.body), raw: a };
}

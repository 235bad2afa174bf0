// Memory of answers that decode to far more than they weigh, and of bodies kept apart and never
// taken, side by side for one or more builds:
//   1. one /rpc/send per encoding (gzip, deflate, br) of an answer that decodes to BOMB_MB MiB
//      of 'a', in a fresh tarmel per build and encoding: bytes on the wire, the answer (ok or
//      its error), peak RSS above the RSS before the send (VmHWM after clear_refs), RSS once
//      the send has ended, and wall time;
//   2. KEPT sends asking for the body apart (body_apart) of KEPT_MB MB each, never taken: RSS
//      after each send and how many were kept;
//   3. part 1's brotli bomb with TARMEL_MAX_RESPONSE_BYTES=SMALL_BOUND (64 MiB) set.
// Usage: node bench/send/bomb_memory.mjs BEFORE/tarmel AFTER/tarmel
// Environment: BOMB_MB (2048), KEPT (6), KEPT_MB (400), SMALL_BOUND (67108864), PARTS (1,2,3).
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import zlib from 'node:zlib';

import { firstLine, getRequest as req } from './tarmel_client.mjs';

const builds = process.argv.slice(2);
if (builds.length === 0) throw new Error('give one or more tarmel executables');
const MiB = 1 << 20;
const BOMB_MB = Number(process.env.BOMB_MB ?? 2048);
const KEPT = Number(process.env.KEPT ?? 6);
const KEPT_MB = Number(process.env.KEPT_MB ?? 400);
const SMALL_BOUND = Number(process.env.SMALL_BOUND ?? 64 * MiB);
const PARTS = (process.env.PARTS ?? '1,2,3').split(',');

const status = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const dirs = [];
async function fresh(bin, env = {}) {
  dirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-')));
  const proc = spawn(bin, ['--headless'], { env: { ...process.env, TARMEL_DATA_DIR: dirs.at(-1), ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const m = /:(\d+)\/\?t=(.*)$/.exec(await firstLine(proc));
  return { proc, port: Number(m[1]), token: m[2] };
}

// One RPC call; keeps the first KiB of the answer and counts the rest.
function call(app, route, body) {
  const payload = Buffer.from(JSON.stringify(body));
  const head = `POST ${route} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
  return new Promise((resolve, reject) => {
    const sock = net.connect(app.port, '127.0.0.1');
    let first = Buffer.alloc(0);
    let bytes = 0;
    sock.on('connect', () => sock.end(Buffer.concat([Buffer.from(head), payload])));
    sock.on('data', (d) => { bytes += d.length; if (first.length < 1024) first = Buffer.concat([first, d.subarray(0, 1024)]); });
    sock.on('error', reject);
    sock.on('close', () => resolve({ bytes, text: first.toString('utf8') }));
  });
}
const outcome = (a) => {
  const error = /"error":"([^"]*)"/.exec(a.text);
  if (error) return `error "${error[1]}"`;
  return /"ok":true/.test(a.text) ? `ok, answer of ${(a.bytes / 1e6).toFixed(0)} MB` : a.text.slice(0, 80);
};

async function bomb(kind, size) {
  const z = kind === 'gzip' ? zlib.createGzip({ level: 9 }) : kind === 'deflate' ? zlib.createDeflate({ level: 9 })
    : zlib.createBrotliCompress({ params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 9 } });
  const out = [];
  z.on('data', (d) => out.push(d));
  const done = new Promise((resolve) => z.on('end', resolve));
  const chunk = Buffer.alloc(MiB, 'a');
  for (let n = 0; n < size; n += MiB) if (!z.write(chunk)) await new Promise((r) => z.once('drain', r));
  z.end();
  await done;
  return Buffer.concat(out);
}

const routes = {};
const target = http.createServer((q, res) => {
  const r = routes[q.url];
  if (!r) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'content-type': 'text/plain', ...r.headers });
  res.end(r.body);
});
await new Promise((r) => target.listen(0, '127.0.0.1', r));
const url = (p) => `http://127.0.0.1:${target.address().port}${p}`;
const rows = [];

async function bombRow(bin, kind, env = {}, label = '') {
  const app = await fresh(bin, env);
  await call(app, '/rpc/send', { call_id: 'w', request: req(url('/small')) });
  writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
  const before = status(app.proc.pid, 'VmRSS');
  const t0 = process.hrtime.bigint();
  const a = await call(app, '/rpc/send', { call_id: 'b', request: req(url(`/${kind}`)) });
  const wall = Number(process.hrtime.bigint() - t0) / 1e6;
  const peak = status(app.proc.pid, 'VmHWM');
  await sleep(500);
  const after = status(app.proc.pid, 'VmRSS');
  app.proc.kill('SIGTERM');
  rows.push([bin, `${kind} bomb: ${routes[`/${kind}`].body.length} bytes → ${BOMB_MB} MiB${label}`, outcome(a),
    `peak ${(peak - before).toFixed(0)} MiB above ${before.toFixed(0)} MiB, ${(after - before).toFixed(0)} MiB after, ${wall.toFixed(0)} ms`]);
}

try {
  routes['/small'] = { body: 'ok', headers: {} };
  if (PARTS.includes('1') || PARTS.includes('3')) {
    for (const kind of ['gzip', 'deflate', 'br']) {
      routes[`/${kind}`] = { body: await bomb(kind, BOMB_MB * MiB), headers: { 'content-encoding': kind } };
    }
  }
  // ---- 1. bombs ----
  for (const kind of PARTS.includes('1') ? ['gzip', 'deflate', 'br'] : []) {
    for (const bin of builds) await bombRow(bin, kind);
  }
  // ---- 2. kept bodies never taken ----
  if (PARTS.includes('2')) {
    routes['/kept'] = { body: Buffer.alloc(KEPT_MB * 1e6, 'k'), headers: {} };
    for (const bin of builds) {
      const app = await fresh(bin);
      await call(app, '/rpc/send', { call_id: 'w', request: req(url('/small')) });
      const before = status(app.proc.pid, 'VmRSS');
      const rss = [];
      let kept = 0;
      for (let i = 0; i < KEPT; i++) {
        const a = await call(app, '/rpc/send', { call_id: `k${i}`, request: req(url('/kept')), body_apart: true });
        if (/"ok":true/.test(a.text)) kept++;
        rss.push((status(app.proc.pid, 'VmRSS') - before).toFixed(0));
      }
      app.proc.kill('SIGTERM');
      rows.push([bin, `${KEPT} sends of ${KEPT_MB} MB, body apart, never taken`, `${kept} kept`, `RSS above the start after each: ${rss.join(' / ')} MiB`]);
    }
  }
  // ---- 3. a smaller bound set ----
  for (const bin of PARTS.includes('3') ? builds : []) {
    await bombRow(bin, 'br', { TARMEL_MAX_RESPONSE_BYTES: String(SMALL_BOUND) }, ` with TARMEL_MAX_RESPONSE_BYTES=${SMALL_BOUND}`);
  }
} finally {
  target.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
for (const r of rows) console.log(r.join(' | '));

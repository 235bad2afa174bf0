// The loopback server under a crowd of local connections that never show the token.
//
//   node bench/server/slow_connections.mjs build/test/src/main/tarmel [OLD_TARMEL]
//
// Each build is started headless with the open-file soft limit of a desktop session
// (`ulimit -Sn 1024`; the hard limit stays as it is) and measured in two rounds:
//   page load   IDLE connections (3,000) are opened and left idle; then the page's own two
//               requests (GET /?t=… and GET /rpc/bootstrap) are timed, one after the other.
//   slow heads  SLOW connections (500) each send HEAD_BYTES (2,000,000) of a head that never
//               ends, 16 KiB to each in turn, and stay open; the server's resident memory is read while they are held,
//               and again once they have closed and the server has settled (2 s).
//   large answers  LARGE_MB (50) of JSON text from a local server, sent three times through
//               /rpc/send (each answer carries the body twice, raw and pretty); resident
//               memory once the answers have been read and the server has settled (2 s).
//   connect flood  for FLOOD_S seconds (10) connections that send nothing are opened as fast
//               as this process can (at most FLOOD_OPEN, 1,000, open at once; the oldest is
//               closed), while the page's calls (/rpc/bootstrap, each on a connection of its
//               own, the request a moment after the connect) go on one after the other: the
//               calls that failed, and the resident memory at start, at the flood's end, and
//               once every connection has closed and the server has settled (35 s: the
//               connections left open end at the 30 s head limit).
//   trickling heads  for TRICKLE_S seconds (20) TRICKLE connections (5,000) each send
//               TRICKLE_KB (60) KiB of a head that never ends, then one byte every 150 ms,
//               and one the server closes is opened again at once; meanwhile the page's calls
//               go on as in the connect flood: the calls that failed, the connections the
//               server closed, and the resident memory at start, at its highest (read every
//               200 ms, and the kernel's VmHWM) and once every connection has closed (2 s).
//               With TRICKLE_COMPLETE=1 each connection sends instead a whole head that
//               announces 100 MB, then TRICKLE_KB KiB of that body (0xFF), and holds the
//               connection open without opening it again (see tests/e2e/lib/trickling_heads.mjs).
// ROUNDS picks rounds by name (page,slow,large,flood,trickle; all by default).
// Every connection goes to 127.0.0.1 only; every loop is bounded.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { startTrickling } from '../../tests/e2e/lib/trickling_heads.mjs';

const IDLE = Number(process.env.IDLE ?? 3000);
const SLOW = Number(process.env.SLOW ?? 500);
const HEAD_BYTES = Number(process.env.HEAD_BYTES ?? 2_000_000);
const LARGE_MB = Number(process.env.LARGE_MB ?? 50);
const FLOOD_S = Number(process.env.FLOOD_S ?? 10);
const FLOOD_OPEN = Number(process.env.FLOOD_OPEN ?? 1000);
const TRICKLE = Number(process.env.TRICKLE ?? 5000);
const TRICKLE_KB = Number(process.env.TRICKLE_KB ?? 60);
const TRICKLE_S = Number(process.env.TRICKLE_S ?? 20);
const TRICKLE_COMPLETE = process.env.TRICKLE_COMPLETE === '1';
const ROUNDS = new Set((process.env.ROUNDS ?? 'page,slow,large,flood,trickle').split(','));
const PAGE_LIMIT_MS = 120_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startApp(exe) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-'));
  const proc = spawn('/bin/sh', ['-c', 'ulimit -Sn 1024 && exec "$0" --headless', exe], {
    env: { ...process.env, TARMEL_DATA_DIR: dir }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    proc.on('exit', (c) => reject(new Error(`exited ${c}`)));
  });
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/\?t=(.+)$/.exec(line);
  return {
    proc, port: Number(m[1]), token: m[2],
    rssMb(key = 'VmRSS') {
      const status = readFileSync(`/proc/${proc.pid}/status`, 'utf8');
      return Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]) / 1024;
    },
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function connect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    s.once('connect', () => resolve(s));
    s.once('close', () => resolve(s));
  });
}

// One request on a connection of its own: resolves with the answer's status line.
function request(app, target, headers = '') {
  return new Promise((resolve, reject) => {
    const s = net.connect(app.port, '127.0.0.1');
    let got = '';
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`no answer to ${target}`)); }, PAGE_LIMIT_MS);
    s.on('error', () => {});
    s.on('data', (d) => { got += d.toString('latin1'); });
    s.on('close', () => { clearTimeout(timer); resolve(got.split('\r\n')[0]); });
    s.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n${headers}\r\n`);
  });
}

async function pageLoad(exe) {
  const app = await startApp(exe);
  const held = [];
  try {
    for (let i = 0; i < IDLE; i++) held.push(await connect(app.port));
    await sleep(500);
    const t0 = performance.now();
    const page = await request(app, `/?t=${app.token}`);
    const boot = await request(app, '/rpc/bootstrap', `X-Quellon-Token: ${app.token}\r\n`);
    const ms = performance.now() - t0;
    if (!page.includes(' 200 ') || !boot.includes(' 200 ')) throw new Error(`page ${page}, bootstrap ${boot}`);
    return ms;
  } finally {
    for (const s of held) s.destroy();
    await app.stop();
  }
}

async function slowHeads(exe) {
  const app = await startApp(exe);
  const held = [];
  try {
    const start = app.rssMb();
    const chunk = Buffer.alloc(16 * 1024, 'a');
    const head = Buffer.from(`GET / HTTP/1.1\r\nX-Pad: `);
    for (let i = 0; i < SLOW; i++) {
      const s = await connect(app.port);
      s.write(head);
      held.push(s);
    }
    // Round after round, a little more of every head: the heads grow side by side, as they
    // do when they trickle in.
    for (let sent = head.length; sent < HEAD_BYTES; sent += chunk.length) {
      const piece = chunk.subarray(0, Math.min(chunk.length, HEAD_BYTES - sent));
      const waits = [];
      for (const s of held) {
        if (s.destroyed) continue;
        if (!s.write(piece)) waits.push(new Promise((r) => { s.once('drain', r); s.once('close', r); }));
      }
      await Promise.all(waits);
    }
    await sleep(1000);
    const peak = app.rssMb();
    for (const s of held) s.destroy();
    await sleep(2000);
    const after = app.rssMb();
    return { start, peak, after };
  } finally {
    for (const s of held) s.destroy();
    await app.stop();
  }
}

function post(app, route, body) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1', port: app.port, path: route, method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Content-Length': data.length, 'X-Quellon-Token': app.token },
    }, (res) => {
      let n = 0;
      res.on('data', (d) => { n += d.length; });
      res.on('end', () => resolve(n));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function largeAnswers(exe) {
  const item = JSON.stringify({ id: 1, name: 'name', text: 'x'.repeat(100) });
  const count = Math.floor((LARGE_MB * 1024 * 1024) / (item.length + 1));
  const body = Buffer.from('[' + Array(count).fill(item).join(',') + ']');
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': body.length });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const app = await startApp(exe);
  try {
    const start = app.rssMb();
    const request = {
      id: crypto.randomUUID(), name: 'Large', method: 'GET', url: `http://127.0.0.1:${server.address().port}/large`,
      params: [], headers: [], auth: { type: 'none' },
      body: { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, extractors: [],
    };
    for (let i = 0; i < 3; i++) {
      const answered = await post(app, '/rpc/send', { call_id: `c${i}`, request });
      if (answered < body.length) throw new Error(`answer of ${answered} bytes`);
    }
    await sleep(2000);
    return { start, after: app.rssMb() };
  } finally {
    await app.stop();
    server.close();
  }
}

// One of the page's calls, the request a moment after the connect: its status line.
function pageCall(app) {
  return new Promise((resolve) => {
    const s = net.connect(app.port, '127.0.0.1');
    let got = '';
    const timer = setTimeout(() => s.destroy(), PAGE_LIMIT_MS);
    s.on('error', () => {});
    s.on('data', (d) => { got += d.toString('latin1'); });
    s.on('close', () => { clearTimeout(timer); resolve(got.split('\r\n')[0]); });
    s.once('connect', () => setTimeout(() => s.write(`GET /rpc/bootstrap HTTP/1.1\r\n` +
      `Host: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n\r\n`), 2));
  });
}

async function tricklingHeads(exe) {
  const app = await startApp(exe);
  let crowd = null;
  try {
    const start = app.rssMb();
    let peak = start;
    const sample = setInterval(() => { peak = Math.max(peak, app.rssMb()); }, 200);
    crowd = await startTrickling({ port: app.port, conns: TRICKLE, headKiB: TRICKLE_KB, complete: TRICKLE_COMPLETE });
    const until = performance.now() + TRICKLE_S * 1000;
    let calls = 0;
    let failed = 0;
    while (performance.now() < until) {
      calls++;
      if (!(await pageCall(app)).includes(' 200 ')) failed++;
    }
    clearInterval(sample);
    const hwm = app.rssMb('VmHWM');
    const closedByServer = await crowd.stop();
    crowd = null;
    await sleep(2000);
    return { start, peak, hwm, after: app.rssMb(), calls, failed, closedByServer };
  } finally {
    await crowd?.stop();
    await app.stop();
  }
}

async function connectFlood(exe) {
  const app = await startApp(exe);
  const open = [];
  let connects = 0;
  let calls = 0;
  let failed = 0;
  try {
    const start = app.rssMb();
    const until = performance.now() + FLOOD_S * 1000;
    const flooder = async () => {
      while (performance.now() < until) {
        open.push(await connect(app.port));
        connects++;
        while (open.length > FLOOD_OPEN) open.shift().destroy();
      }
    };
    const page = async () => {
      while (performance.now() < until) {
        calls++;
        if (!(await pageCall(app)).includes(' 200 ')) failed++;
      }
    };
    await Promise.all([flooder(), flooder(), flooder(), flooder(), page()]);
    const end = app.rssMb();
    for (const s of open.splice(0)) s.destroy();
    await sleep(35_000);
    return { connects, calls, failed, start, end, after: app.rssMb() };
  } finally {
    for (const s of open) s.destroy();
    await app.stop();
  }
}

const builds = process.argv.slice(2);
if (builds.length === 0) {
  console.error('usage: node bench/server/slow_connections.mjs TARMEL [OLD_TARMEL]');
  process.exit(2);
}
for (const exe of builds) {
  console.log(`${exe}`);
  if (ROUNDS.has('page')) {
    const ms = await pageLoad(exe);
    console.log(`  page load with ${IDLE} idle connections: ${ms.toFixed(0)} ms`);
  }
  if (ROUNDS.has('slow')) {
    const mem = await slowHeads(exe);
    console.log(`  ${SLOW} slow heads of ${HEAD_BYTES} bytes: RSS ${mem.start.toFixed(0)} MB at start, ` +
      `${mem.peak.toFixed(0)} MB while held, ${mem.after.toFixed(0)} MB after they closed`);
  }
  if (ROUNDS.has('large')) {
    const large = await largeAnswers(exe);
    console.log(`  3 sends of ${LARGE_MB} MB answers: RSS ${large.start.toFixed(0)} MB at start, ` +
      `${large.after.toFixed(0)} MB after`);
  }
  if (ROUNDS.has('flood')) {
    const flood = await connectFlood(exe);
    console.log(`  connect flood of ${FLOOD_S} s: ${flood.connects} connects, ${flood.failed} of ` +
      `${flood.calls} page calls failed; RSS ${flood.start.toFixed(0)} MB at start, ` +
      `${flood.end.toFixed(0)} MB at its end, ${flood.after.toFixed(0)} MB after they closed`);
  }
  if (ROUNDS.has('trickle')) {
    const t = await tricklingHeads(exe);
    const what = TRICKLE_COMPLETE ? `whole heads with ${TRICKLE_KB} KiB of body` : `trickling heads of ${TRICKLE_KB} KiB`;
    console.log(`  ${TRICKLE} ${what} for ${TRICKLE_S} s: ${t.closedByServer} ` +
      `${TRICKLE_COMPLETE ? 'answered' : 'closed'} by the server, ${t.failed} of ${t.calls} page calls failed; RSS ${t.start.toFixed(0)} MB at ` +
      `start, ${t.peak.toFixed(0)} MB at most (VmHWM ${t.hwm.toFixed(0)} MB), ${t.after.toFixed(0)} MB after they closed`);
  }
}

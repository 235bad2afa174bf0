// The server's own cost of a small call, next to its floor, in one run. Each server gets the
// same stream of /rpc/preview calls (with WS=1: /rpc/stream/send of a short text to a
// connected WebSocket session whose peer echoes it), one new loopback connection per call as
// the page makes them (CONC at a time, N per round, ROUNDS rounds taking turns):
//   tarmel   `tarmel --headless` (every build named on the command line)
//   floor    `bench_rpc --floor`: a single-threaded Asio loop that reads the head and body
//            and writes the same answer bytes, with no route work and no other thread
// Per call: the server process's CPU time (user + system, /proc/<pid>/stat), its context
// switches (summed over its threads, /proc/<pid>/task/*/status) and, when `perf` can count
// tracepoints here, its futex calls (`perf stat -e syscalls:sys_enter_futex -p`).
// With WS=1 a Node `ws` client also sends the peer N texts and waits for the N echoes, the
// comparison for a page that sends each text through the route.
//   node bench/server/call_cost.mjs build/test/bench/bench_rpc build/test/src/main/tarmel [OLD_TARMEL]
//   WS=1 N=10000 CONC=8 node bench/server/call_cost.mjs …   # texts to a WebSocket session
// Environment: N (20000), CONC (4), ROUNDS (3), WS (0).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import WebSocket, { WebSocketServer } from 'ws';

import { firstLine, rpc } from '../send/tarmel_client.mjs';

const rpcJson = async (app, route, body) => {
  const a = await rpc(app, route, body);
  return JSON.parse(a.small.slice(a.small.indexOf('\r\n\r\n') + 4));
};

const [floorBin, ...tarmelBins] = process.argv.slice(2);
if (!floorBin || tarmelBins.length === 0) throw new Error('usage: call_cost.mjs BENCH_RPC TARMEL [TARMEL…]');
const N = Number(process.env.N ?? 20000);
const CONC = Number(process.env.CONC ?? 4);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const TICK_MS = 1000 / Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim() || 100);
const WS = process.env.WS === '1';
const canCountFutex = spawnSync('perf', ['stat', '-x,', '-e', 'syscalls:sys_enter_futex', 'true']).status === 0;

function cpuMs(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) * TICK_MS;
}
function switches(pid) {
  let n = 0;
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      const s = readFileSync(`/proc/${pid}/task/${t}/status`, 'utf8');
      n += Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(s)[1]) + Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(s)[1]);
    } catch { /* a thread that ended meanwhile */ }
  }
  return n;
}

async function start(name, bin, args, env) {
  const proc = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const m = /:(\d+)\/\?t=(.*)$/.exec(await firstLine(proc));
  return { name, proc, port: Number(m[1]), token: m[2] };
}

const preview = JSON.stringify({ request: { id: '0f8e4a52-3c1d-4b6e-9a70-2d5c8e1f3b46', name: 'p', method: 'GET', url: 'http://127.0.0.1:1/' } });
const SESSION = '5a0c7a52-3c1d-4b6e-9a70-2d5c8e1f3b47';
let sent = 0;
function call(app) {
  const body = Buffer.from(WS ? JSON.stringify({ session_id: SESSION, message: `m${sent++}` }) : preview);
  const route = WS ? '/rpc/stream/send' : '/rpc/preview';
  const msg = Buffer.concat([Buffer.from(`POST ${route} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`), body]);
  return new Promise((resolve, reject) => {
    const sock = net.connect(app.port, '127.0.0.1', () => sock.write(msg));
    let head = '';
    sock.on('data', (d) => { if (!head) head = d.toString('latin1', 0, 12); });
    sock.on('end', () => sock.end());
    sock.on('error', reject);
    sock.on('close', () => (head === 'HTTP/1.1 200' ? resolve() : reject(new Error(`${app.name}: answered ${head}`))));
  });
}

async function round(app) {
  let futex = null;
  let perf = null;
  if (canCountFutex) {
    perf = spawn('perf', ['stat', '-x,', '-e', 'syscalls:sys_enter_futex', '-p', String(app.proc.pid)], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    perf.stderr.on('data', (d) => { err += d; });
    perf.done = new Promise((r) => perf.on('exit', () => r(err)));
    await new Promise((r) => setTimeout(r, 300));
  }
  const cpu0 = cpuMs(app.proc.pid);
  const cs0 = switches(app.proc.pid);
  const t0 = performance.now();
  let next = 0;
  const worker = async () => { while (next++ < N) await call(app); };
  await Promise.all(Array.from({ length: CONC }, worker));
  const wall = performance.now() - t0;
  const cpu = cpuMs(app.proc.pid) - cpu0;
  const cs = switches(app.proc.pid) - cs0;
  if (perf) {
    perf.kill('SIGINT');
    const out = await perf.done;
    const line = out.split('\n').find((l) => l.includes('sys_enter_futex'));
    if (line) futex = Number(line.split(',')[0]);
  }
  return { wall, cpu, cs, futex };
}

const dirs = [];
const apps = [];
try {
  apps.push(await start('floor (single-threaded loop)', floorBin, ['--floor'], {}));
  for (const bin of tarmelBins) {
    dirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-call-cost-')));
    apps.push(await start(bin, bin, ['--headless'], { TARMEL_DATA_DIR: dirs.at(-1) }));
  }
  let peer = null;
  if (WS) {
    peer = new WebSocketServer({ port: 0, host: '127.0.0.1' });
    await new Promise((r) => peer.on('listening', r));
    peer.on('connection', (sock) => sock.on('message', (d) => sock.send(d.toString())));
    const url = `ws://127.0.0.1:${peer.address().port}/`;
    for (const app of apps.slice(1)) {
      await rpcJson(app, '/rpc/stream/start', { session_id: SESSION, kind: 'ws', request: { id: crypto.randomUUID(), name: 'ws', method: 'WS', url, params: [], headers: [], auth: { type: 'none' }, body: { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, extractors: [] } });
      while (!(await rpcJson(app, '/rpc/stream/poll', { session_id: SESSION, after_seq: 1e15 })).status_label.startsWith('Connected')) await new Promise((r) => setTimeout(r, 10));
    }
  }
  for (const app of apps) for (let i = 0; i < 200; i++) await call(app);  // warm-up
  const results = apps.map(() => []);
  for (let r = 0; r < ROUNDS; r++) {
    for (let k = 0; k < apps.length; k++) {
      const i = r % 2 === 0 ? k : apps.length - 1 - k;  // alternate who goes first
      results[i].push(await round(apps[i]));
    }
  }
  console.log(`${N} calls of ${WS ? '/rpc/stream/send' : '/rpc/preview'} per round, ${CONC} at a time, ${ROUNDS} rounds; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log('| Server | calls/s | CPU µs/call | context switches/call | futex calls/call | CPU / floor |');
  console.log('|---|---|---|---|---|---|');
  const floorCpu = results[0].map((x) => x.cpu);
  apps.forEach((app, k) => {
    const rs = results[k];
    const fmt = (f, d) => rs.map(f).map((x) => (x === null ? '–' : x.toFixed(d))).join(' / ');
    console.log(`| ${app.name} | ${fmt((x) => N / x.wall * 1000, 0)} | ${fmt((x) => x.cpu * 1000 / N, 1)} | ${fmt((x) => x.cs / N, 2)} | ` +
      `${fmt((x) => (x.futex === null ? null : x.futex / N), 2)} | ${rs.map((x, j) => (x.cpu / floorCpu[j]).toFixed(2)).join(' / ')} |`);
  });
  if (WS) {
    // The comparison: a Node ws client sending the same texts straight to the peer.
    const client = new WebSocket(`ws://127.0.0.1:${peer.address().port}/`);
    await new Promise((r) => client.on('open', r));
    const t0 = performance.now();
    let got = 0;
    const all = new Promise((r) => client.on('message', () => { if (++got === N) r(); }));
    for (let i = 0; i < N; i++) client.send(`m${i}`);
    await all;
    const wsMs = performance.now() - t0;
    client.close();
    peer.close();
    console.log(`Node ws client, ${N} texts sent and echoed: ${wsMs.toFixed(0)} ms (${(N / wsMs * 1000).toFixed(0)} per second); ` +
      `each server's time for its ${N} sends, over this: ${results.map((rs) => rs.map((x) => (x.wall / wsMs).toFixed(1)).join(' / ')).join('; ')}`);
  }
} finally {
  for (const app of apps) app.proc.kill('SIGTERM');
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

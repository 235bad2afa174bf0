// The server's own cost of a small call, next to its floor, in one run. Each server gets the
// same stream of /rpc/preview calls, one new loopback connection per call as the page makes
// them (CONC at a time, N per round, ROUNDS rounds taking turns):
//   tarmel   `tarmel --headless` (every build named on the command line)
//   floor    `bench_rpc --floor`: a single-threaded Asio loop that reads the head and body
//            and writes the same answer bytes, with no route work and no other thread
// Per call: the server process's CPU time (user + system, /proc/<pid>/stat), its context
// switches (summed over its threads, /proc/<pid>/task/*/status) and, when `perf` can count
// tracepoints here, its futex calls (`perf stat -e syscalls:sys_enter_futex -p`).
//   node bench/server/call_cost.mjs build/test/bench/bench_rpc build/test/src/main/tarmel [OLD_TARMEL]
// Environment: N (20000), CONC (4), ROUNDS (3).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { firstLine } from '../send/tarmel_client.mjs';

const [floorBin, ...tarmelBins] = process.argv.slice(2);
if (!floorBin || tarmelBins.length === 0) throw new Error('usage: call_cost.mjs BENCH_RPC TARMEL [TARMEL…]');
const N = Number(process.env.N ?? 20000);
const CONC = Number(process.env.CONC ?? 4);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const TICK_MS = 1000 / Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim() || 100);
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

const body = Buffer.from(JSON.stringify({ request: { id: '0f8e4a52-3c1d-4b6e-9a70-2d5c8e1f3b46', name: 'p', method: 'GET', url: 'http://127.0.0.1:1/' } }));
function call(app) {
  const msg = Buffer.concat([Buffer.from(`POST /rpc/preview HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n` +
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
  for (const app of apps) for (let i = 0; i < 200; i++) await call(app);  // warm-up
  const results = apps.map(() => []);
  for (let r = 0; r < ROUNDS; r++) {
    for (let k = 0; k < apps.length; k++) {
      const i = r % 2 === 0 ? k : apps.length - 1 - k;  // alternate who goes first
      results[i].push(await round(apps[i]));
    }
  }
  console.log(`${N} calls of /rpc/preview per round, ${CONC} at a time, ${ROUNDS} rounds; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log('| Server | calls/s | CPU µs/call | context switches/call | futex calls/call | CPU / floor |');
  console.log('|---|---|---|---|---|---|');
  const floorCpu = results[0].map((x) => x.cpu);
  apps.forEach((app, k) => {
    const rs = results[k];
    const fmt = (f, d) => rs.map(f).map((x) => (x === null ? '–' : x.toFixed(d))).join(' / ');
    console.log(`| ${app.name} | ${fmt((x) => N / x.wall * 1000, 0)} | ${fmt((x) => x.cpu * 1000 / N, 1)} | ${fmt((x) => x.cs / N, 2)} | ` +
      `${fmt((x) => (x.futex === null ? null : x.futex / N), 2)} | ${rs.map((x, j) => (x.cpu / floorCpu[j]).toFixed(2)).join(' / ')} |`);
  });
} finally {
  for (const app of apps) app.proc.kill('SIGTERM');
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

// Request execution, side by side with curl against one local keep-alive server:
//   1. N sequential /rpc/send calls of a small GET (RPC round trip included), versus the same
//      N requests made by one curl process reusing its connection plus one fsync each on the
//      data folder's file system (the floor of a send that records its history entry), and
//      versus N curl processes (CURL_PROCESSES=0 leaves them out);
//   2. a BIG_MB JSON answer received through /rpc/send (without body_apart) and read by
//      `curl -o /dev/null`, versus the same curl fetching the body itself: time, and tarmel's
//      peak resident memory. BIG_ROUNDS rounds, each in a fresh tarmel sending twice.
// Usage: TARMEL_BIN=build/.../tarmel node bench/send/bench_send.mjs
// Environment: N (1000), BIG_MB (100), BIG_ROUNDS (3), PARTS (1,2), CURL_PROCESSES (1).
import { spawn } from 'node:child_process';
import { closeSync, fsyncSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { getRequest as req, rpc, startTarget, startTarmel as start } from './tarmel_client.mjs';

const BIN = process.env.TARMEL_BIN;
if (!BIN) throw new Error('set TARMEL_BIN to the tarmel executable');
const N = Number(process.env.N ?? 1000);
const BIG_MB = Number(process.env.BIG_MB ?? 100);
const BIG_ROUNDS = Number(process.env.BIG_ROUNDS ?? 3);
const PARTS = (process.env.PARTS ?? '1,2').split(',');
const CURL_PROCESSES = process.env.CURL_PROCESSES !== '0';
const startTarmel = (dataDir) => start(BIN, dataDir);

function run(cmd, args, { stdin } = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { stdio: [stdin ? 'pipe' : 'ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    if (stdin) p.stdin.end(stdin);
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve(err) : reject(new Error(`${cmd} exited ${code}: ${err}`))));
  });
}

const vm = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const fmt = (x) => x.toFixed(x < 10 ? 3 : 1);

const { proc: target, port: tport, bigBytes } = await startTarget(BIG_MB);
const smallUrl = `http://127.0.0.1:${tport}/small`;
const bigUrl = `http://127.0.0.1:${tport}/big`;
const dirs = [];
const rows = [];
try {
  dirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-')));
  let app;
  // ---- 1. small GETs ----
  if (PARTS.includes('1')) {
  app = await startTarmel(dirs.at(-1));
  for (let i = 0; i < 20; i++) await rpc(app, '/rpc/send', { call_id: 'w', request: req(smallUrl) });  // warm-up
  let t0 = process.hrtime.bigint();
  for (let i = 0; i < N; i++) {
    const r = await rpc(app, '/rpc/send', { call_id: `c${i}`, request: req(smallUrl) });
    if (i === 0 && !r.small.includes('"ok":true')) throw new Error('send failed: ' + r.small.slice(0, 300));
  }
  const sendMs = ms(t0);
  // The loopback RPC round trip alone: a preview resolves the same request and sends nothing.
  t0 = process.hrtime.bigint();
  for (let i = 0; i < N; i++) await rpc(app, '/rpc/preview', { request: req(smallUrl) });
  const previewMs = ms(t0);
  app.proc.kill('SIGTERM');

  const cfg = path.join(dirs[0], 'urls.txt');
  writeFileSync(cfg, Array.from({ length: N }, () => `url = "${smallUrl}"\n`).join(''));
  t0 = process.hrtime.bigint();
  await run('curl', ['-s', '-K', cfg]);
  const curlOneMs = ms(t0);

  // One fsync of a small file on the data folder's file system (a send must make its history
  // entry durable before it answers): write, fsync, close.
  const fsyncFile = path.join(dirs[0], 'fsync-probe');
  t0 = process.hrtime.bigint();
  for (let i = 0; i < N; i++) {
    const fd = openSync(fsyncFile, 'w');
    writeSync(fd, `probe ${i}\n`);
    fsyncSync(fd);
    closeSync(fd);
  }
  const fsyncMs = ms(t0);

  rows.push(['1', `${N} x small GET`, 'tarmel /rpc/send (sequential)', `${fmt(sendMs)} ms`, `${fmt(sendMs / N)} ms/request`]);
  rows.push(['1', `${N} x preview`, 'tarmel /rpc/preview (RPC round trip, nothing sent)', `${fmt(previewMs)} ms`, `${fmt(previewMs / N)} ms/call`]);
  rows.push(['1', `${N} x small GET`, 'one curl process, reused connection', `${fmt(curlOneMs)} ms`, `${fmt(curlOneMs / N)} ms/request`]);
  rows.push(['1', `${N} x fsync`, 'write, fsync and close a small file in the data folder', `${fmt(fsyncMs)} ms`, `${fmt(fsyncMs / N)} ms/fsync`]);
  rows.push(['1', 'send / (curl + one fsync)', '', '', `${((sendMs / N) / ((curlOneMs + fsyncMs) / N)).toFixed(2)}x`]);
  if (CURL_PROCESSES) {
    t0 = process.hrtime.bigint();
    for (let i = 0; i < N; i++) await run('curl', ['-s', smallUrl]);
    const curlManyMs = ms(t0);
    rows.push(['1', `${N} x small GET`, `${N} curl processes`, `${fmt(curlManyMs)} ms`, `${fmt(curlManyMs / N)} ms/request`]);
  }
  }

  // ---- 2. a large JSON answer, read by curl through /rpc/send and straight from the target ----
  // Each round starts a fresh tarmel (so its peak is this round's) and sends twice; the same
  // curl reads the answer to /dev/null, and right after it curl fetches the body itself.
  const bigBody = path.join(dirs[0], 'big-send.json');
  writeFileSync(bigBody, JSON.stringify({ call_id: 'big', request: req(bigUrl) }));
  const mb = bigBytes / 1048576;
  const curlTime = async (args) => Number((await run('curl', ['-s', '-o', '/dev/null', '-w', '%{stderr}%{time_total} %{size_download}', ...args])).trim().split(' ')[0]) * 1000;
  for (let round = 0; PARTS.includes('2') && round < BIG_ROUNDS; round++) {
    dirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-')));
    app = await startTarmel(dirs.at(-1));
    await rpc(app, '/rpc/send', { call_id: 'w', request: req(smallUrl) });
    const rssBefore = vm(app.proc.pid, 'VmRSS');
    const sends = [];
    for (let k = 0; k < 2; k++) {
      sends.push(await curlTime(['-H', `X-Quellon-Token: ${app.token}`, '-H', 'Content-Type: application/json', '--data-binary', `@${bigBody}`, `http://127.0.0.1:${app.port}/rpc/send`]));
    }
    const peak = vm(app.proc.pid, 'VmHWM');
    app.proc.kill('SIGTERM');
    const direct = await curlTime([bigUrl]);
    rows.push(['2', `${mb.toFixed(1)} MB JSON, round ${round + 1}`, 'curl -o /dev/null through tarmel /rpc/send (first, second send)',
      `${sends.map(fmt).join(', ')} ms`, `peak RSS ${peak.toFixed(0)} MB = ${(peak / mb).toFixed(2)}x body (${((peak - rssBefore) / mb).toFixed(2)}x above the ${rssBefore.toFixed(0)} MB before)`]);
    rows.push(['2', `${mb.toFixed(1)} MB JSON, round ${round + 1}`, 'curl -o /dev/null straight from the target',
      `${fmt(direct)} ms`, `tarmel / curl: ${sends.map((t) => (t / direct).toFixed(2)).join(', ')}`]);
  }
} finally {
  target.kill('SIGTERM');
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
console.log('| Part | Work | Client | Time | Per request / memory |');
console.log('|---|---|---|---|---|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);

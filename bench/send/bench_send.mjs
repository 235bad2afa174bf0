// Request execution, side by side with curl against one local keep-alive server:
//   1. N sequential /rpc/send calls of a small GET (RPC round trip included), versus the same
//      N requests made by one curl process reusing its connection, and versus N curl processes;
//   2. one BIG_MB JSON answer received through /rpc/send, versus curl -o /dev/null: time and
//      peak resident memory.
// Usage: TARMEL_BIN=build/.../tarmel node bench/send/bench_send.mjs   (N=1000 BIG_MB=100)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { getRequest as req, rpc, startTarget, startTarmel as start } from './tarmel_client.mjs';

const BIN = process.env.TARMEL_BIN;
if (!BIN) throw new Error('set TARMEL_BIN to the tarmel executable');
const N = Number(process.env.N ?? 1000);
const BIG_MB = Number(process.env.BIG_MB ?? 100);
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
  // ---- 1. small GETs ----
  dirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-')));
  let app = await startTarmel(dirs.at(-1));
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

  t0 = process.hrtime.bigint();
  for (let i = 0; i < N; i++) await run('curl', ['-s', smallUrl]);
  const curlManyMs = ms(t0);
  rows.push(['1', `${N} x small GET`, 'tarmel /rpc/send (sequential)', `${fmt(sendMs)} ms`, `${fmt(sendMs / N)} ms/request`]);
  rows.push(['1', `${N} x preview`, 'tarmel /rpc/preview (RPC round trip, nothing sent)', `${fmt(previewMs)} ms`, `${fmt(previewMs / N)} ms/call`]);
  rows.push(['1', `${N} x small GET`, 'one curl process, reused connection', `${fmt(curlOneMs)} ms`, `${fmt(curlOneMs / N)} ms/request`]);
  rows.push(['1', `${N} x small GET`, `${N} curl processes`, `${fmt(curlManyMs)} ms`, `${fmt(curlManyMs / N)} ms/request`]);

  // ---- 2. one large JSON answer (a fresh process, so its peak is this send's) ----
  dirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-')));
  app = await startTarmel(dirs.at(-1));
  await rpc(app, '/rpc/send', { call_id: 'w', request: req(smallUrl) });
  const rssBefore = vm(app.proc.pid, 'VmRSS');
  t0 = process.hrtime.bigint();
  const big = await rpc(app, '/rpc/send', { call_id: 'big', request: req(bigUrl) });
  const bigMs = ms(t0);
  if (big.status !== '200' || big.bytes < bigBytes) throw new Error(`big send answered ${big.status} with ${big.bytes} bytes`);
  const peak = vm(app.proc.pid, 'VmHWM');
  app.proc.kill('SIGTERM');

  const timed = await run('/usr/bin/time', ['-f', '%e %M', 'curl', '-s', '-o', '/dev/null', bigUrl]);
  const [curlSec, curlKb] = timed.trim().split('\n').at(-1).split(' ').map(Number);
  const mb = bigBytes / 1048576;
  rows.push(['2', `${mb.toFixed(1)} MB JSON`, 'tarmel /rpc/send (answer read whole)', `${fmt(bigMs)} ms`,
    `peak RSS ${peak.toFixed(0)} MB (${(peak / mb).toFixed(2)}x body; ${rssBefore.toFixed(0)} MB before), answer ${(big.bytes / 1048576).toFixed(1)} MB`]);
  rows.push(['2', `${mb.toFixed(1)} MB JSON`, 'curl -o /dev/null', `${fmt(curlSec * 1000)} ms`, `peak RSS ${(curlKb / 1024).toFixed(0)} MB`]);
} finally {
  target.kill('SIGTERM');
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
console.log('| Part | Work | Client | Time | Per request / memory |');
console.log('|---|---|---|---|---|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);

// Two or more tarmel builds side by side on the same small GET: each build runs as its own
// `tarmel --headless` with its own data directory (history filled to 100 entries first), and
// the builds take turns request by request, so load on a shared machine falls on all alike.
// Prints per-request quartiles and the mean for each build.
// Usage: [TMPDIR=/dev/shm] [ROUTE=/rpc/preview] [N=3000] node bench/send/compare_builds.mjs BIN_A BIN_B ...
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { getRequest, rpc, startTarget, startTarmel } from './tarmel_client.mjs';

const bins = process.argv.slice(2);
if (bins.length < 2) throw new Error('name two or more tarmel executables');
const N = Number(process.env.N ?? 3000);
const ROUTE = process.env.ROUTE ?? '/rpc/send';

const target = await startTarget(0);
const url = `http://127.0.0.1:${target.port}/small`;
const call = (app, i) => rpc(app, ROUTE, ROUTE === '/rpc/send' ? { call_id: `c${i}`, request: getRequest(url) } : { request: getRequest(url) });
const dirs = bins.map(() => mkdtempSync(path.join(os.tmpdir(), 'tarmel-compare-')));
const apps = [];
try {
  for (let k = 0; k < bins.length; k++) apps.push(await startTarmel(bins[k], dirs[k]));
  const answerBytes = [];
  for (const app of apps) {
    let last;
    for (let i = 0; i < 120; i++) last = await rpc(app, '/rpc/send', { call_id: 'w', request: getRequest(url) });
    if (!last.small.includes('"ok":true')) throw new Error('send failed: ' + last.small.slice(0, 300));
    answerBytes.push((await call(app, -1)).bytes);
  }
  const times = bins.map(() => []);
  for (let i = 0; i < N; i++) {
    for (let j = 0; j < apps.length; j++) {
      const k = i % 2 === 0 ? j : apps.length - 1 - j;  // alternate who goes first
      const t0 = process.hrtime.bigint();
      await call(apps[k], i);
      times[k].push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
  }
  const at = (xs, q) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * q)];
  console.log(`| Build | ${ROUTE} p25 | median | p75 | mean | answer |`);
  console.log('|---|---|---|---|---|---|');
  bins.forEach((b, k) => {
    const t = times[k];
    const mean = t.reduce((a, x) => a + x, 0) / t.length;
    console.log(`| ${b} | ${at(t, 0.25).toFixed(3)} ms | ${at(t, 0.5).toFixed(3)} ms | ${at(t, 0.75).toFixed(3)} ms | ${mean.toFixed(3)} ms | ${answerBytes[k]} B |`);
  });
} finally {
  for (const app of apps) app.proc.kill('SIGTERM');
  target.proc.kill('SIGTERM');
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

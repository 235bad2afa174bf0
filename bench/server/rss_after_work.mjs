// The back end's resident memory after a session's work with a model of REQUESTS requests
// (collections of 100), for one or more builds side by side. Each build starts headless on its
// own copy of the data folder, then does what a page session does: the bootstrap, SAVES saves
// of a request, SENDS small sends and BIG sends of a 1 MB JSON answer from a local server, and
// a second bootstrap. VmRSS is read at start, after each step and 2 s after the last one, with
// its file-backed part (the program and its shared libraries) and its anonymous part.
//   node bench/server/rss_after_work.mjs build/test/src/main/tarmel [OLD_TARMEL …]
// Environment: REQUESTS (10000), SAVES (50), SENDS (100), BIG (5).
import { readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';

import { getRequest, rpc, sampleRequest, startTarget, startTarmel, writeModel } from '../send/tarmel_client.mjs';

const bins = process.argv.slice(2);
if (bins.length === 0) throw new Error('name one or more tarmel executables');
const REQUESTS = Number(process.env.REQUESTS ?? 10000);
const SAVES = Number(process.env.SAVES ?? 50);
const SENDS = Number(process.env.SENDS ?? 100);
const BIG = Number(process.env.BIG ?? 5);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// GET /rpc/bootstrap, the answer read whole and dropped; resolves with the status.
const bootstrap = (app) => new Promise((resolve, reject) => {
  const sock = net.connect(app.port, '127.0.0.1', () => sock.end(`GET /rpc/bootstrap HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n\r\n`));
  let status = '';
  sock.on('data', (d) => { if (!status) status = d.toString('latin1', 9, 12); });
  sock.on('error', reject);
  sock.on('close', () => resolve(status));
});
function memory(pid) {
  const s = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(s)[1]) / 1024;
  return { rss: kb('VmRSS'), anon: kb('RssAnon'), file: kb('RssFile') + kb('RssShmem') };
}

// A model of REQUESTS requests, with its first collection's id.
function dataDir() {
  const { dir, collections } = writeModel(REQUESTS, 'tarmel-rss-bench-');
  return { dir, firstId: collections[0].id };
}

const target = await startTarget(1);
const small = `http://127.0.0.1:${target.port}/small`;
const big = `http://127.0.0.1:${target.port}/big`;
const dirs = [];
const results = [];
try {
  for (const bin of bins) {
    const data = dataDir();
    dirs.push(data.dir);
    const app = await startTarmel(bin, data.dir);
    const pid = app.proc.pid;
    const steps = [['started', memory(pid)]];
    if (await bootstrap(app) !== '200') throw new Error('bootstrap failed');
    steps.push(['bootstrap', memory(pid)]);
    const saved = sampleRequest(0);
    for (let i = 0; i < SAVES; i++) {
      saved.url = `https://api.example.com/v1/items/0?n=${i}`;
      const r = await rpc(app, '/rpc/collection/save-request', { collection_id: data.firstId, new_collection_name: null, request: saved });
      if (r.status !== '200') throw new Error('save failed');
    }
    steps.push([`${SAVES} saves`, memory(pid)]);
    for (let i = 0; i < SENDS; i++) await rpc(app, '/rpc/send', { call_id: `s${i}`, request: getRequest(small) });
    steps.push([`${SENDS} small sends`, memory(pid)]);
    for (let i = 0; i < BIG; i++) await rpc(app, '/rpc/send', { call_id: `b${i}`, request: getRequest(big) });
    steps.push([`${BIG} sends of 1 MB`, memory(pid)]);
    await bootstrap(app);
    steps.push(['bootstrap again', memory(pid)]);
    await pause(2000);
    steps.push(['2 s later', memory(pid)]);
    app.proc.kill('SIGTERM');
    results.push(steps);
  }
} finally {
  target.proc.kill('SIGTERM');
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
console.log(`${REQUESTS} requests in ${REQUESTS / 100} collections; VmRSS (anonymous + file-backed) in MB; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
console.log(`| Step | ${bins.join(' | ')} |`);
console.log(`|---|${bins.map(() => '---|').join('')}`);
results[0].forEach(([name], i) => {
  console.log(`| ${name} | ${results.map((steps) => {
    const m = steps[i][1];
    return `${m.rss.toFixed(1)} (${m.anon.toFixed(1)} + ${m.file.toFixed(1)})`;
  }).join(' | ')} |`);
});

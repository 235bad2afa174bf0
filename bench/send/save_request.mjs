// Saving one request into a large model, over the page's RPC, for two or more tarmel builds
// side by side. Each build gets its own copy of a data directory of REQUESTS requests in
// collections of 100; after one untimed save the builds take turns saving one
// request of the first collection (the whole answer read), while a worker thread (its own
// event loop, so the big answer's reading does not delay it) sends a /rpc/preview call at the
// same moment: its time shows how long other routes wait behind the save.
// Usage: [TMPDIR=/dev/shm] [REQUESTS=10000] [N=40] node bench/send/save_request.mjs BIN_A BIN_B ...
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';

import { startTarmel, writeModel } from './tarmel_client.mjs';

// Sends one /rpc/preview per message ({port, token}) and answers with its time in ms (-1
// when it was not answered 200).
const previewer = new Worker(`
  const { parentPort } = require('node:worker_threads');
  const net = require('node:net');
  parentPort.on('message', ({ port, token }) => {
    const body = JSON.stringify({ request: { id: crypto.randomUUID(), name: 'p', method: 'GET', url: 'http://127.0.0.1:1/' } });
    const t0 = performance.now();
    const sock = net.connect(port, '127.0.0.1', () => sock.end('POST /rpc/preview HTTP/1.1\\r\\nHost: 127.0.0.1:' + port +
      '\\r\\nX-Quellon-Token: ' + token + '\\r\\nContent-Type: application/json\\r\\nContent-Length: ' + Buffer.byteLength(body) + '\\r\\n\\r\\n' + body));
    let head = '';
    sock.on('data', (d) => { if (!head) head = d.toString('latin1', 0, 12); });
    sock.on('close', () => parentPort.postMessage(head === 'HTTP/1.1 200' ? performance.now() - t0 : -1));
  });
`, { eval: true });
const previewOnce = (app) => new Promise((resolve) => {
  previewer.once('message', resolve);
  previewer.postMessage({ port: app.port, token: app.token });
});

// One save-request call; resolves with its status, size and the times to the first byte of
// the answer and to its end.
function saveCall(app, body) {
  const payload = Buffer.from(JSON.stringify(body));
  const head = `POST /rpc/collection/save-request HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n` +
    `X-Quellon-Token: ${app.token}\r\nContent-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    let first = 0;
    let bytes = 0;
    let status = '';
    const sock = net.connect(app.port, '127.0.0.1', () => sock.end(Buffer.concat([Buffer.from(head), payload])));
    sock.on('data', (d) => {
      if (!first) { first = performance.now() - t0; status = d.toString('latin1', 9, 12); }
      bytes += d.length;
    });
    sock.on('error', reject);
    sock.on('close', () => resolve({ status, bytes, first, total: performance.now() - t0 }));
  });
}

const bins = process.argv.slice(2);
if (bins.length < 2) throw new Error('name two or more tarmel executables');
const REQUESTS = Number(process.env.REQUESTS ?? 10000);
const N = Number(process.env.N ?? 40);

const model = writeModel(REQUESTS, 'tarmel-save-bench-');
const first = model.collections[0];
const collections = model.collections;
// A copy of the data folder for each build.
const dirs = bins.map(() => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-save-bench-'));
  cpSync(model.dir, dir, { recursive: true });
  return dir;
});
const apps = [];
const quartiles = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `p25 ${at(0.25).toFixed(1)} / p50 ${at(0.5).toFixed(1)} / p75 ${at(0.75).toFixed(1)} ms`;
};
try {
  for (let k = 0; k < bins.length; k++) apps.push(await startTarmel(bins[k], dirs[k]));
  const answerBytes = [];
  const saved = { ...first.requests[0] };
  // The first answer that carries the list (the page's bootstrap does it first) is not timed.
  for (const app of apps) {
    const warm = await saveCall(app, { collection_id: first.id, new_collection_name: null, request: saved });
    if (warm.status !== '200') throw new Error('save failed');
    answerBytes.push(warm.bytes);
  }
  const saves = bins.map(() => []);
  const firstBytes = bins.map(() => []);
  const stalls = bins.map(() => []);
  for (let i = 0; i < N; i++) {
    for (let k = 0; k < apps.length; k++) {
      saved.url = `https://api.example.com/v1/items/0?n=${i}`;
      const save = saveCall(apps[k], { collection_id: first.id, new_collection_name: null, request: saved })
        .then((r) => { saves[k].push(r.total); firstBytes[k].push(r.first); return r; });
      const preview = previewOnce(apps[k]).then((ms) => {
        if (ms < 0) throw new Error('preview failed');
        stalls[k].push(ms);
      });
      const [answer] = await Promise.all([save, preview]);
      if (answer.status !== '200') throw new Error('save failed');
    }
  }
  console.log(`${REQUESTS} requests in ${collections.length} collections, ${N} saves each`);
  for (let k = 0; k < bins.length; k++) {
    console.log(`${bins[k]}\n  save-request answer ${(answerBytes[k] / 1e6).toFixed(1)} MB\n  save-request, first byte of the answer: ${quartiles(firstBytes[k])}\n  save-request (whole answer read): ${quartiles(saves[k])}\n  /rpc/preview sent with it: ${quartiles(stalls[k])}`);
  }
} finally {
  await previewer.terminate();
  for (const app of apps) app.proc.kill('SIGTERM');
  for (const d of [...dirs, model.dir]) rmSync(d, { recursive: true, force: true });
}

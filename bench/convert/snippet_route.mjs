// The code snippet route on a POST with a 5 MB JSON body, next to a Node server answering the
// very same bytes through the same client: one loopback connection per call, the request
// written whole, the answer read to the end. Languages go and curl (the writers that embed
// the body as it is), median of RUNS calls each, the two servers taking turns call by call.
// Usage: node bench/convert/snippet_route.mjs build/test/src/main/tarmel   (RUNS=15 BODY_MB=5)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { firstLine, startTarmel } from '../send/tarmel_client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = process.argv[2] ?? 'build/test/src/main/tarmel';
const runs = Number(process.env.RUNS || 15);
const bodyBytes = Number(process.env.BODY_MB || 5) * 1024 * 1024;

// The same document as bench_convert's: an array of small objects.
function jsonDocument(bytes) {
  const parts = [];
  let size = 1;
  for (let i = 0; size < bytes; i++) {
    const item = `{"id":${i},"name":"user ${i}","tags":["a","b"],"active":true,"score":12.5}`;
    parts.push(item);
    size += item.length + 1;
  }
  return `[${parts.join(',')}]`;
}

// One call on a fresh connection; resolves with the milliseconds and the answer's body.
function call(port, head, payload) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const sock = net.connect(port, '127.0.0.1');
    const chunks = [];
    sock.on('connect', () => sock.end(Buffer.concat([Buffer.from(head), payload])));
    sock.on('data', (d) => chunks.push(d));
    sock.on('error', reject);
    sock.on('close', () => {
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      const all = Buffer.concat(chunks);
      const split = all.indexOf('\r\n\r\n');
      resolve({ ms, status: all.subarray(9, 12).toString(), body: all.subarray(split + 4) });
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-snippet-'));
const app = await startTarmel(bin, dataDir);
const request = {
  id: crypto.randomUUID(), name: 'bench', method: 'POST', url: 'https://api.example.test/v1/items',
  params: [], headers: [], auth: { type: 'none' }, extractors: [],
  body: { body_type: 'json', raw: jsonDocument(bodyBytes), url_encoded: [], multipart: [] },
};
console.log(`body ${(request.body.raw.length / 1048576).toFixed(2)} MiB, ${runs} calls each, load average ${os.loadavg()[0].toFixed(1)}`);
try {
  for (const lang of ['go', 'curl']) {
    const payload = Buffer.from(JSON.stringify({ lang, request, resolve_vars: false }));
    const head = (port) => `POST /rpc/codegen HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Quellon-Token: ${app.token}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
    const first = await call(app.port, head(app.port), payload);
    if (first.status !== '200' || !JSON.parse(first.body).ok) throw new Error(`${lang}: ${first.body.subarray(0, 200)}`);
    const answerFile = path.join(dataDir, `answer-${lang}.json`);
    fs.writeFileSync(answerFile, first.body);
    const peer = spawn(process.execPath, [path.join(here, 'same_bytes_server.mjs'), answerFile], { stdio: ['ignore', 'pipe', 'inherit'] });
    const peerPort = Number(await firstLine(peer));
    const ours = [];
    const theirs = [];
    for (let i = 0; i < runs; i++) {
      ours.push((await call(app.port, head(app.port), payload)).ms);
      const p = await call(peerPort, head(peerPort), payload);
      if (!p.body.equals(first.body)) throw new Error('the peer answered other bytes');
      theirs.push(p.ms);
    }
    peer.kill();
    const [a, b] = [median(ours), median(theirs)];
    console.log(`${lang.padEnd(5)} answer ${(first.body.length / 1048576).toFixed(2)} MiB  tarmel /rpc/codegen ${a.toFixed(1)} ms  node same bytes ${b.toFixed(1)} ms  ratio ${(a / b).toFixed(2)}x  (tarmel min ${Math.min(...ours).toFixed(1)}, node min ${Math.min(...theirs).toFixed(1)})`);
  }
} finally {
  app.proc.kill();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

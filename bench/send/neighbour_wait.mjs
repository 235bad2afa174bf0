// How long other work waits while one send takes a large answer, side by side for one or more
// builds. Per build and row, in a fresh `tarmel --headless`:
//   - the large send alone: the time of its answer (body kept apart, then taken and dropped);
//   - the large send again while, one after another until its answer, a tiny send goes to
//     another server and a send to a server that never answers is cancelled: the sends' waits
//     (median and worst of each round's longer one: the tiny send's answer, or the other send
//     reaching its server) and the cancels' (from the cancel to the send's answer).
// Rows (sent gzipped by a local server): 0xFF bytes (each becomes a three-byte U+FFFD), valid
// ASCII of the same size, and a JSON text with 0xFF inside read by a `$.token` extractor.
// Usage: node bench/send/neighbour_wait.mjs BEFORE/tarmel AFTER/tarmel
// Environment: MB (300, the size of the rows), ROUNDS (2, builds alternating), ROWS (all).
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { getRequest, rpc, startTarmel } from './tarmel_client.mjs';

const builds = process.argv.slice(2);
if (builds.length === 0) throw new Error('give one or more tarmel executables');
const MiB = 1 << 20;
const MB = Number(process.env.MB ?? 300);
const ROUNDS = Number(process.env.ROUNDS ?? 2);

const allRows = [
  { name: `0xFF, ${MB} MiB`, bytes: () => Buffer.alloc(MB * MiB, 0xff) },
  { name: `ASCII, ${MB} MiB`, bytes: () => Buffer.alloc(MB * MiB, 'a') },
  {
    name: `JSON with 0xFF, ${MB / 3 | 0} MiB, extractor`,
    bytes: () => Buffer.concat([Buffer.from('{"token":"abc","pad":"'), Buffer.alloc((MB / 3 | 0) * MiB, 0xff), Buffer.from('"}')]),
    type: 'application/json',
    extractors: [{ enabled: true, source: 'body', path: '$.token', variable: 'token', secret: false }],
  },
];
const rows = process.env.ROWS ? process.env.ROWS.split(',').map((i) => allRows[Number(i)]) : allRows;

const routes = {};
const server = http.createServer((req, res) => {
  if (req.url === '/tiny') return res.writeHead(200, { 'content-type': 'text/plain' }).end('ok');
  if (req.url === '/hang') return;  // never answered
  if (routes[req.url]) return routes[req.url](req, res);
  res.writeHead(404).end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const other = http.createServer((req, res) => {
  if (req.url === '/tiny') return res.writeHead(200, { 'content-type': 'text/plain' }).end('ok');
  hanging.push(req.url);  // /hang: never answered
});
const hanging = [];
await new Promise((r) => other.listen(0, '127.0.0.1', r));
const url = (s, p) => `http://127.0.0.1:${s.address().port}${p}`;

rows.forEach((row, i) => {
  const wire = zlib.gzipSync(row.bytes(), { level: 9 });
  row.wire = wire.length;
  routes[`/row${i}`] = (req, res) => {
    res.writeHead(200, { 'content-type': row.type ?? 'text/plain', 'content-encoding': 'gzip' });
    res.end(wire);
  };
});

const send = (app, target, callId = crypto.randomUUID(), extractors = []) =>
  rpc(app, '/rpc/send', { call_id: callId, request: { ...getRequest(target), extractors }, body_apart: true });

// Takes a kept body and drops it as it arrives.
const dropBody = (app, ref) => new Promise((resolve, reject) => {
  const payload = JSON.stringify({ ref });
  const sock = net.connect(app.port, '127.0.0.1', () => sock.write(
    `POST /rpc/response-body HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n${payload}`));
  sock.on('data', () => {});
  sock.on('close', resolve);
  sock.on('error', reject);
});
const keptRef = (answer) => /"body_ref":"([^"]+)"/.exec(answer.small ?? '')?.[1];

async function neighbours(app) {
  let at = performance.now();
  await send(app, url(other, '/tiny'));
  const tiny = performance.now() - at;
  // A send that its server never answers: the wait until the server has it is a neighbour's
  // wait too.
  const callId = crypto.randomUUID();
  const seen = hanging.length;
  at = performance.now();
  const sending = send(app, url(other, '/hang'), callId);
  while (hanging.length === seen) await new Promise((r) => setTimeout(r, 1));
  const reach = performance.now() - at;
  at = performance.now();
  await rpc(app, '/rpc/cancel', { call_id: callId });
  await sending;
  return { tiny: Math.max(tiny, reach), cancel: performance.now() - at };
}

const label = (bin) => (builds.length === 2 ? ['before', 'after'][builds.indexOf(bin)] : bin);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const ms = (x) => `${Math.round(x)}`;

console.log(`rows gzipped at level 9; ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} load at the start`);
console.log('build | row | alone ms | with neighbours ms | tiny sends: n, median, worst ms | cancels: median, worst ms');
for (let round = 0; round < ROUNDS; round++) {
  for (const bin of builds) {
    for (const [i, row] of rows.entries()) {
      const dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-'));
      const app = await startTarmel(bin, dir);
      try {
        await neighbours(app);  // connections and threads warmed
        let at = performance.now();
        let answer = await send(app, url(server, `/row${i}`), undefined, row.extractors);
        const alone = performance.now() - at;
        if (keptRef(answer)) await dropBody(app, keptRef(answer));
        const ok = /"ok":true/.test(answer.small ?? '');

        let done = false;
        at = performance.now();
        const large = send(app, url(server, `/row${i}`), undefined, row.extractors).then((a) => { done = true; return a; });
        const waits = [];
        while (!done) waits.push(await neighbours(app));
        answer = await large;
        const withNeighbours = performance.now() - at;
        if (keptRef(answer)) await dropBody(app, keptRef(answer));
        const tiny = waits.map((w) => w.tiny);
        const cancels = waits.map((w) => w.cancel);
        console.log([label(bin), `${row.name} (${row.wire} bytes gzipped)${ok ? '' : ' FAILED'}`, ms(alone), ms(withNeighbours),
          `${waits.length}, ${ms(median(tiny))}, ${ms(Math.max(...tiny))}`, `${ms(median(cancels))}, ${ms(Math.max(...cancels))}`].join(' | '));
      } finally {
        app.proc.kill('SIGTERM');
        await new Promise((r) => app.proc.once('exit', r));
        rmSync(dir, { recursive: true, force: true });
      }
    }
  }
}
console.log(`${os.loadavg().map((l) => l.toFixed(1)).join(' ')} load at the end`);
server.close();
other.close();

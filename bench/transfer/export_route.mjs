// The collection export route next to npm postman-collection, at several sizes in one run.
// For each size a collection of N requests (the shape of bench_transfer's: ten requests per
// folder, ten folders per top folder, two query rows, two headers, bearer auth, a JSON body
// on every third) is imported into `tarmel --headless`, then exported as Postman RUNS times
// through /rpc/export/collection (answer read whole, one loopback connection per call): the
// back end's CPU time per export from /proc/<pid>/stat, and the call's wall time. The very
// answer content is then handed to sdk_export_peer.js in its own Node process, which loads it
// (JSON.parse + new Collection) and serialises it (toJSON + JSON.stringify).
// Usage: node bench/transfer/export_route.mjs build/test/src/main/tarmel
//        (SIZES=500,5000,50000 RUNS=5)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startTarmel } from '../send/tarmel_client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = process.argv[2] ?? 'build/test/src/main/tarmel';
const sizes = (process.env.SIZES || '500,5000,50000').split(',').map(Number);
const runs = Number(process.env.RUNS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

function postmanCollection(n) {
  const areas = new Map();
  for (let i = 0; i < n; i++) {
    const leaf = Math.floor(i / 10);
    const area = `Area ${Math.floor(leaf / 10)}`;
    const group = `Group ${leaf}`;
    if (!areas.has(area)) areas.set(area, new Map());
    const groups = areas.get(area);
    if (!groups.has(group)) groups.set(group, []);
    const post = i % 3 === 0;
    const request = {
      method: post ? 'POST' : 'GET',
      header: [{ key: 'Accept', value: 'application/json' }, { key: 'X-Trace', value: `trace-${i}` }],
      auth: { type: 'bearer', bearer: [{ key: 'token', value: '{{token}}', type: 'string' }] },
      url: {
        raw: `https://api.example.test/v1/items/${i}?page=${i % 7}&q={{query}}`,
        protocol: 'https', host: ['api', 'example', 'test'], path: ['v1', 'items', String(i)],
        query: [{ key: 'page', value: String(i % 7) }, { key: 'q', value: '{{query}}' }],
      },
    };
    if (post) request.body = { mode: 'raw', raw: `{"name":"item ${i}","count":3,"tags":["a","b"]}`, options: { raw: { language: 'json' } } };
    groups.get(group).push({ name: `Request ${i}`, request, response: [] });
  }
  const item = [...areas].map(([name, groups]) => ({ name, item: [...groups].map(([g, items]) => ({ name: g, item: items })) }));
  return JSON.stringify({ info: { name: 'Bench Collection', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item });
}

function call(app, route, body) {
  const payload = Buffer.from(JSON.stringify(body));
  const head = `POST ${route} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const sock = net.connect(app.port, '127.0.0.1');
    const chunks = [];
    sock.on('connect', () => sock.end(Buffer.concat([Buffer.from(head), payload])));
    sock.on('data', (d) => chunks.push(d));
    sock.on('error', reject);
    sock.on('close', () => {
      const all = Buffer.concat(chunks);
      resolve({ ms: Number(process.hrtime.bigint() - t0) / 1e6, body: all.subarray(all.indexOf('\r\n\r\n') + 4) });
    });
  });
}

// User + system CPU of the process in milliseconds.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticks;
}

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-export-'));
const app = await startTarmel(bin, dataDir);
console.log(`${runs} exports per size, load average ${os.loadavg()[0].toFixed(1)}`);
try {
  for (const n of sizes) {
    const imported = JSON.parse((await call(app, '/rpc/import/collection', { content: postmanCollection(n), pick_file: false })).body);
    if (!imported.ok || imported.count !== n) throw new Error(`import of ${n}: ${JSON.stringify(imported).slice(0, 200)}`);
    const cpu = [];
    const wall = [];
    let content = '';
    for (let i = 0; i < runs; i++) {
      const before = cpuMs(app.proc.pid);
      const r = await call(app, '/rpc/export/collection', { collection_id: imported.collection_id, format: 'postman', save_to_file: false });
      cpu.push(cpuMs(app.proc.pid) - before);
      wall.push(r.ms);
      content = JSON.parse(r.body).content;
    }
    const file = path.join(dataDir, `export-${n}.json`);
    fs.writeFileSync(file, content);
    const sdk = JSON.parse(execFileSync(process.execPath, [path.join(here, 'sdk_export_peer.js'), file], { env: { ...process.env, RUNS: String(runs) }, maxBuffer: 1 << 20 }).toString());
    if (sdk.requests !== n) throw new Error(`the SDK read ${sdk.requests} requests of ${n}`);
    const ours = median(cpu);
    console.log(`n=${n} content ${(content.length / 1048576).toFixed(1)} MiB | tarmel export route: cpu ${ours.toFixed(0)} ms, wall ${median(wall).toFixed(0)} ms | ` +
      `postman-collection: serialise cpu ${sdk.serialise_cpu} ms, load cpu ${sdk.load_cpu} ms | ratio to serialise ${(ours / sdk.serialise_cpu).toFixed(2)}x, to load ${(ours / sdk.load_cpu).toFixed(2)}x`);
    await call(app, '/rpc/collection/delete', { id: imported.collection_id });
  }
} finally {
  app.proc.kill();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

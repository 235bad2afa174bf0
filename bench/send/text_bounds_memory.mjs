// Memory of answers whose texts weigh more than their bytes, and the time a cancel takes while a
// decoder is busy, side by side for one or more builds:
//   1. per row (bytes sent gzipped by a local server) and route (/rpc/send inline, /rpc/send
//      with body_apart, /rpc/compare-envs with both sides on the row), in a fresh tarmel per
//      build and row with TARMEL_MAX_RESPONSE_BYTES=BOUND_MB MiB: the answer (ok and its size,
//      or its error) and peak RSS above the RSS before the call (VmHWM after clear_refs);
//   2. at the default bound, a gzip bomb of about 1.3 MB (1,300 MiB of zeros) trickled at
//      320 KiB/s and cancelled after 1.5 s: the time from the cancel to the send's answer, the
//      peak above the start, and RSS one second after the answer.
// Usage: node bench/send/text_bounds_memory.mjs BEFORE/tarmel AFTER/tarmel
// Environment: BOUND_MB (64), PARTS (1,2).
import http from 'node:http';
import { writeFileSync } from 'node:fs';
import zlib from 'node:zlib';

import { getRequest, procMib, removeFreshDirs, rpc, startFresh, stopTarmel } from './tarmel_client.mjs';

const builds = process.argv.slice(2);
if (builds.length === 0) throw new Error('give one or more tarmel executables');
const MiB = 1 << 20;
const BOUND_MB = Number(process.env.BOUND_MB ?? 64);
const PARTS = (process.env.PARTS ?? '1,2').split(',');

const status = procMib;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const deepJson = (items) => `${'['.repeat(127)}${Array(items).fill('1').join(',')}${']'.repeat(127)}`;
const mixedUnit = Buffer.from([0x61, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0xff, 0xe2, 0x82, 0x28, 0x80, 0x0a]);
const rows = [
  { name: '0xFF, 63 MiB', bytes: Buffer.alloc(63 * MiB, 0xff) },
  { name: '0xFF, 21 MiB', bytes: Buffer.alloc(21 * MiB, 0xff) },
  { name: '0x01, 63 MiB', bytes: Buffer.alloc(63 * MiB, 0x01) },
  { name: 'mixed UTF-8, 32 MiB', bytes: Buffer.alloc(32 * MiB, mixedUnit) },
  { name: 'JSON 127 deep, 256 KiB', bytes: Buffer.from(deepJson(130900)), type: 'application/json' },
];

const routes = {};
const server = http.createServer((req, res) => {
  if (routes[req.url]) routes[req.url](req, res);
  else res.writeHead(404).end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = (p) => `http://127.0.0.1:${server.address().port}${p}`;
rows.forEach((row, i) => {
  const wire = zlib.gzipSync(row.bytes, { level: 9 });
  row.wire = wire.length;
  routes[`/row${i}`] = (req, res) => {
    res.writeHead(200, { 'content-type': row.type ?? 'text/plain', 'content-encoding': 'gzip' });
    res.end(wire);
  };
});

const outcome = (a) => {
  const errors = [...(a.small ?? '').matchAll(/"error":"([^"]*)"/g)].map((m) => m[1].replace(/.*larger than/, '…larger than'));
  if (errors.length) return `error "${errors.join('" / "')}"`;
  return `ok, ${(a.bytes / 1e6).toFixed(1)} MB answer`;
};

async function measured(app, route, body) {
  const base = status(app.proc.pid, 'VmRSS');
  writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
  const t0 = performance.now();
  const a = await rpc(app, route, body);
  const ms = performance.now() - t0;
  const peak = status(app.proc.pid, 'VmHWM') - base;
  return `${outcome(a)}; peak +${peak.toFixed(0)} MiB; ${(ms / 1000).toFixed(1)} s`;
}

if (PARTS.includes('1')) {
  console.log(`\n1. TARMEL_MAX_RESPONSE_BYTES = ${BOUND_MB} MiB`);
  for (const [i, row] of rows.entries()) {
    for (const bin of builds) {
      const app = await startFresh(bin, { TARMEL_MAX_RESPONSE_BYTES: String(BOUND_MB * MiB) });
      const request = getRequest(url(`/row${i}`));
      const send = (apart) => measured(app, '/rpc/send', { call_id: crypto.randomUUID(), request, body_apart: apart });
      console.log(`${row.name} (${row.wire} bytes gzipped), ${bin}`);
      console.log(`  /rpc/send:          ${await send(false)}`);
      console.log(`  /rpc/send apart:    ${await send(true)}`);
      console.log(`  /rpc/compare-envs:  ${await measured(app, '/rpc/compare-envs', { request })}`);
      await stopTarmel(app);
    }
  }
}

if (PARTS.includes('2')) {
  console.log('\n2. trickled gzip bomb, cancelled after 1.5 s (default bound)');
  const z = zlib.createGzip({ level: 9 });
  const out = [];
  z.on('data', (d) => out.push(d));
  const ended = new Promise((r) => z.on('end', r));
  const zeros = Buffer.alloc(MiB);
  for (let n = 0; n < 1300; n++) if (!z.write(zeros)) await new Promise((r) => z.once('drain', r));
  z.end();
  await ended;
  const bomb = Buffer.concat(out);
  routes['/trickle'] = (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain', 'content-encoding': 'gzip' });
    let at = 0;
    const timer = setInterval(() => {
      if (at >= bomb.length) { clearInterval(timer); res.end(); return; }
      res.write(bomb.subarray(at, at + 16384));
      at += 16384;
    }, 50);
    res.on('close', () => clearInterval(timer));
  };
  for (const bin of builds) {
    const app = await startFresh(bin);
    const base = status(app.proc.pid, 'VmRSS');
    writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
    const callId = crypto.randomUUID();
    const sending = rpc(app, '/rpc/send', { call_id: callId, request: getRequest(url('/trickle')) });
    await sleep(1500);
    const t0 = performance.now();
    await rpc(app, '/rpc/cancel', { call_id: callId });
    const a = await sending;
    const ms = performance.now() - t0;
    const atAnswer = status(app.proc.pid, 'VmRSS') - base;
    await sleep(1000);
    const after = status(app.proc.pid, 'VmRSS') - base;
    const peak = status(app.proc.pid, 'VmHWM') - base;
    console.log(`${bin} (${bomb.length} bytes): ${outcome(a)} ${ms.toFixed(0)} ms after the cancel; ` +
      `peak +${peak.toFixed(0)} MiB; RSS +${atAnswer.toFixed(0)} MiB at the answer, +${after.toFixed(0)} MiB 1 s later`);
    await stopTarmel(app);
  }
}

server.close();
removeFreshDirs();

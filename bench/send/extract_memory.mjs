// What reading a few values out of a large JSON body costs, side by side for one or more builds:
//   1. per shape ([0,0,…], [[],…], [{"":0},…], 63 MiB, sent gzipped by a local server), in a
//      fresh tarmel per build with TARMEL_MAX_RESPONSE_BYTES=BOUND_MB MiB: /rpc/send with no
//      rule, with one body rule ("[-1]"), and through a saved refresh request that carries the
//      rule (run first since the request holds a variable only the rule gives); peak RSS above
//      the RSS before the call (VmHWM after clear_refs), CPU (utime + stime) and wall time of
//      the call; then the send with 200 rules on "[-65]" (each reads the array once more, so that
//      the rules read for long), cancelled at 1.5 times what the send without a rule took (the
//      body has arrived, the rules are reading): the time from the cancel to the answer;
//   2. per event shape (plain text, the three shapes inside {"response":"r","a":[…]}, and an
//      object never closed), one Server-Sent Events event of 31 data lines of 512 KiB
//      (15.5 MiB), in a fresh tarmel per build: peak RSS and CPU of the whole stream (start,
//      the data lines, a pause of 1.5 s, the blank line that ends the event, the end), and the
//      time of a small /rpc/send made at that blank line.
// Usage: node bench/send/extract_memory.mjs BEFORE/tarmel AFTER/tarmel
// Environment: BOUND_MB (64), PARTS (1,2).
import http from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import zlib from 'node:zlib';

import { procMib, removeFreshDirs, rpc, startFresh, stopTarmel } from './tarmel_client.mjs';

const builds = process.argv.slice(2);
if (builds.length === 0) throw new Error('give one or more tarmel executables');
const MiB = 1 << 20;
const BOUND_MB = Number(process.env.BOUND_MB ?? 64);
const PARTS = (process.env.PARTS ?? '1,2').split(',');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuSec(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;
}
// Runs `call` and gives its peak above the start (MiB), its CPU (s), its wall time (s).
async function measured(app, call) {
  const base = procMib(app.proc.pid, 'VmRSS');
  writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
  const cpu0 = cpuSec(app.proc.pid);
  const t0 = performance.now();
  const out = await call();
  return {
    out,
    text: `peak +${(procMib(app.proc.pid, 'VmHWM') - base).toFixed(0)} MiB, CPU ${(cpuSec(app.proc.pid) - cpu0).toFixed(2)} s, ` +
      `${((performance.now() - t0) / 1000).toFixed(2)} s`,
  };
}
const outcome = (a) => {
  const m = /"error":"([^"]*)"/.exec(a.small ?? '');
  if (m) return `error "${m[1]}"`;
  const vars = a.small ? JSON.parse(a.small.slice(a.small.indexOf('\r\n\r\n') + 4)).extracted_vars : [];
  const found = (vars ?? []).map((v) => `${v.variable}=${v.value_preview}`).join(' ');
  return `ok, ${(a.bytes / 1e6).toFixed(1)} MB answer${found ? `, ${found}` : ''}`;
};

const shapes = [
  { name: '[0,0,…]', unit: '0,', last: '7' },
  { name: '[[],…]', unit: '[],', last: '[7]' },
  { name: '[{"":0},…]', unit: '{"":0},', last: '{"":7}' },
];
const repeated = (open, unit, last, close, size) =>
  open + unit.repeat(Math.floor((size - open.length - last.length - close.length) / unit.length)) + last + close;

const routes = {};
const server = http.createServer((req, res) => {
  const handler = routes[req.url.split('?')[0]];
  if (handler) handler(req, res);
  else res.writeHead(404).end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = (p) => `http://127.0.0.1:${server.address().port}${p}`;
const rule = { enabled: true, source: 'body', path: '[-1]', variable: 'last', secret: false };
const request = (over) => ({
  id: crypto.randomUUID(), name: 'bench', method: 'GET', url: '', params: [], headers: [], auth: { type: 'none' },
  body: { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, extractors: [], ...over,
});

if (PARTS.includes('1')) {
  console.log(`\n1. one body rule on 63 MiB, TARMEL_MAX_RESPONSE_BYTES = ${BOUND_MB} MiB`);
  shapes.forEach((shape, i) => {
    const gz = zlib.gzipSync(repeated('[', shape.unit, shape.last, ']', 63 * MiB), { level: 6 });
    shape.wire = gz.length;
    routes[`/shape${i}`] = (req, res) => {
      res.writeHead(200, { 'content-type': 'application/json', 'content-encoding': 'gzip' });
      res.end(gz);
    };
  });
  routes['/protected'] = (req, res) => {
    res.writeHead(shapes.some((s) => s.last === req.headers['x-key']) ? 200 : 401, { 'content-type': 'text/plain' }).end('done');
  };
  for (const [i, shape] of shapes.entries()) {
    for (const bin of builds) {
      const app = await startFresh(bin, { TARMEL_MAX_RESPONSE_BYTES: String(BOUND_MB * MiB) });
      const send = (req) => rpc(app, '/rpc/send', { call_id: crypto.randomUUID(), request: req });
      await send(request({ url: url('/protected') }));  // threads and pools warmed
      console.log(`${shape.name} (${shape.wire} bytes gzipped), ${bin}`);
      let noRuleMs = 0;
      for (const [label, rules] of [['no rule', []], ['one rule', [rule]]]) {
        const t0 = performance.now();
        const m = await measured(app, () => send(request({ url: url(`/shape${i}`), extractors: rules })));
        if (!rules.length) noRuleMs = performance.now() - t0;
        console.log(`  ${label.padEnd(22)} ${outcome(m.out)}; ${m.text}`);
      }
      const refresh = request({ name: 'Refresh', url: url(`/shape${i}`), extractors: [{ ...rule, variable: 'key' }] });
      await rpc(app, '/rpc/collection/save-request', { collection_id: null, new_collection_name: null, request: refresh });
      const main = request({ url: url('/protected'), headers: [{ enabled: true, key: 'X-Key', value: '{{key}}' }], on_401_refresh_request_id: refresh.id });
      const viaRefresh = await measured(app, () => send(main));
      console.log(`  ${'rule on the refresh'.padEnd(22)} ${outcome(viaRefresh.out)}; ${viaRefresh.text}`);
      const callId = crypto.randomUUID();
      const far = Array.from({ length: 200 }, (_, k) => ({ ...rule, path: '[-65]', variable: `far${k}` }));
      const answer = rpc(app, '/rpc/send', { call_id: callId, request: request({ url: url(`/shape${i}`), extractors: far }) });
      await sleep(1.5 * noRuleMs);
      const t0 = performance.now();
      await rpc(app, '/rpc/cancel', { call_id: callId });
      const cancelled = await answer;
      console.log(`  ${`200 rules, cancel at ${(1.5 * noRuleMs / 1000).toFixed(2)} s`.padEnd(22)} ${outcome(cancelled)} ${(performance.now() - t0).toFixed(0)} ms after the cancel`);
      await stopTarmel(app);
    }
  }
}

if (PARTS.includes('2')) {
  console.log('\n2. one Server-Sent Events event of 31 data lines of 512 KiB');
  const LINE = 512 * 1024;
  const event = (open, unit, last, close) => {
    const perLine = Math.floor(LINE / unit.length);
    const lines = [];
    for (let i = 0; i < 31; i++) {
      let line = unit.repeat(perLine);
      if (i === 0) line = open + unit.repeat(perLine - Math.ceil(open.length / unit.length));
      if (i === 30) line = line.slice(0, line.length - unit.length) + last + close;
      lines.push(`data: ${line}\n`);
    }
    return lines.join('');
  };
  const rows = [
    { name: 'plain text', body: event('', 'x', '', '') },
    ...shapes.map((s) => ({ name: s.name, body: event('{"response":"r","a":[', s.unit, s.last, ']}') })),
    { name: 'object never closed', body: event('{"response":"r","a":[', '{"":0},', '{"":7}', ']') },
  ];
  let release = null;
  const sse = net.createServer((sock) => {
    sock.once('data', async (d) => {
      const row = rows[Number(/GET \/event(\d+)/.exec(d.toString('latin1'))[1])];
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n');
      sock.write(row.body);
      await new Promise((r) => { release = r; });
      sock.end('\n');
    });
    sock.on('error', () => {});
  });
  await new Promise((r) => sse.listen(0, '127.0.0.1', r));
  routes['/tiny'] = (req, res) => res.end('ok');
  for (const [i, row] of rows.entries()) {
    for (const bin of builds) {
      const app = await startFresh(bin);
      await rpc(app, '/rpc/send', { call_id: crypto.randomUUID(), request: request({ url: url('/tiny') }) });
      const id = crypto.randomUUID();
      release = null;
      const m = await measured(app, async () => {
        await rpc(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request({ method: 'SSE', url: `http://127.0.0.1:${sse.address().port}/event${i}` }) });
        while (!release) await sleep(5);
        await sleep(1500);  // every data line read
        release();
        const t0 = performance.now();
        const tiny = await rpc(app, '/rpc/send', { call_id: crypto.randomUUID(), request: request({ url: url('/tiny') }) });
        const tinyMs = performance.now() - t0;
        for (;;) {
          const poll = await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 1e9 }, { whole: true });
          if (!poll.json.connected) return { tiny, tinyMs, merged: poll.json.merged_text };
          await sleep(10);
        }
      });
      console.log(`${row.name.padEnd(20)} ${bin}: ${m.text}; merged "${m.out.merged}"; small send ${m.out.tinyMs.toFixed(0)} ms (${outcome(m.out.tiny)})`);
      await stopTarmel(app);
    }
  }
  sse.close();
}

server.close();
removeFreshDirs();

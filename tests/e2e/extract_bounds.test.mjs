// Extractors and stream deltas read large JSON bodies without building them: one body rule on
// an answer near the bound peaks within the bound, a cancel while it is read is answered at
// once, and a stream event of the same shapes costs about what a plain-text event of its size
// costs while a small send made meanwhile is answered.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { cpuSeconds as cpuSec, peakMib, resetPeak, rssMib, untilAsleep } from './lib/proc_meter.mjs';
import { environmentFiles } from './lib/datadir.mjs';
import { kv, request, uuid } from './lib/records.mjs';
import { pollUntil, startRawServer } from './lib/stream_peers.mjs';
import { startTarget } from './lib/target_server.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const MiB = 1 << 20;
const BOUND = 64 * MiB;

// Bytes still queued on the loopback connections to or from `port`: sent and not yet
// received, or received and not yet read (the kernel's own counts).
function queuedBytes(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  let queued = 0;
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 5 || f[3] === '0A' || !(f[1].endsWith(':' + hex) || f[2].endsWith(':' + hex))) continue;
    const [tx, rx] = f[4].split(':').map((n) => parseInt(n, 16));
    queued += tx + rx;
  }
  return queued;
}


// The three shapes that cost the most per byte as a tree; each ends in an element of its own
// so that a rule on the last one shows the whole body was read.
const shapes = [
  { name: '[0,0,…]', unit: '0,', last: '7', value: '7' },
  { name: '[[],…]', unit: '[],', last: '[7]', value: '[7]' },
  { name: '[{"":0},…]', unit: '{"":0},', last: '{"":7}', value: '{"":7}' },
];
// `open` + units + `last` + `close`, about `size` bytes.
const repeated = (open, unit, last, close, size) =>
  open + unit.repeat(Math.floor((size - open.length - last.length - close.length) / unit.length)) + last + close;

// A route answering `doc` as gzipped JSON; once the body of the send with an `x-call` header
// has gone to the kernel, it calls what `flushed` holds for that call.
const gzippedJson = (doc, flushed) => {
  const gz = zlib.gzipSync(doc, { level: 6 });
  return (seen, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'content-encoding': 'gzip' });
    res.end(gz, () => flushed.get(seen.req.headers['x-call'])?.());
  };
};

describe('a body rule on an answer near the bound', () => {
  let app;
  let target;
  before(async () => {
    app = await startTarmel({ env: { TARMEL_MAX_RESPONSE_BYTES: String(BOUND) } });
    target = await startTarget({});
    shapes.forEach((shape, i) => {
      target.routes[`/shape${i}`] = gzippedJson(repeated('[', shape.unit, shape.last, ']', 63 * MiB), flushed);
    });
  });
  // Called when the body of the send with that `x-call` header has gone to the kernel.
  const flushed = new Map();
  after(async () => {
    await target.close();
    assert.equal(await app.stop(), 0);
  });

  const rule = { enabled: true, source: 'body', path: '[-1]', variable: 'last', secret: false };
  const send = (i, { rules = [rule], callId = uuid() } = {}) => rpc(app, '/rpc/send',
    { call_id: callId, request: request({ url: target.url(`/shape${i}`), extractors: rules, headers: [kv('x-call', callId)] }) }, { waitMs: 600000 });

  // The bound once for the body, a quarter of it for the text made while its bytes go, and a
  // constant for the rest (the answer is written in pieces).
  const allowedMib = (BOUND / MiB) * 1.25 + 32;
  // How long each shape's send without a rule took, start to answer.
  const plainMs = [];

  test('peaks within the bound, with and without the rule, and finds the last element', async (t) => {
    await send(0, { rules: [] });  // threads and pools warmed before anything is measured
    for (const [i, shape] of shapes.entries()) {
      for (const rules of [[], [rule]]) {
        resetPeak(app);
        const base = rssMib(app);
        const t0 = performance.now();
        const { json: out } = await send(i, { rules });
        if (!rules.length) plainMs[i] = performance.now() - t0;
        const peak = peakMib(app) - base;
        const where = `${shape.name}, ${rules.length} rule(s)`;
        assert.equal(out.ok, true, `${where}: ${out.error}`);
        assert.equal(out.response.size_bytes, 63 * MiB - ((63 * MiB - 2 - shape.last.length) % shape.unit.length), where);
        assert.deepEqual(out.extracted_vars.map((v) => [v.variable, v.value_preview]), rules.length ? [['last', shape.value]] : [], where);
        t.diagnostic(`${where}: peak +${peak.toFixed(1)} MiB`);
        assert.ok(peak < allowedMib, `${where}: peak ${peak.toFixed(1)} MiB above its start`);
      }
    }
  });

  test('a cancel while the rules read is answered at once', async (t) => {
    const far = Array.from({ length: 200 }, (_, k) => ({ ...rule, path: '[-65]', variable: `far${k}` }));
    const port = Number(new URL(target.url('/')).port);
    for (const [i, shape] of shapes.entries()) {
      // Cancelled as soon as the whole body has been read off the connection: the rules are
      // reading it then. A read that ends before the cancel comes (its answer whole, the
      // values written) is tried again.
      let out;
      let ms;
      for (let attempt = 1; attempt <= 5; attempt++) {
        const callId = uuid();
        const sent = new Promise((r) => flushed.set(callId, r));
        const answer = send(i, { callId, rules: far });
        await sent;
        flushed.delete(callId);
        while (queuedBytes(port) > 0) await new Promise((r) => setTimeout(r, 2));
        const t0 = performance.now();
        await rpc(app, '/rpc/cancel', { call_id: callId });
        ({ json: out } = await answer);
        ms = performance.now() - t0;
        t.diagnostic(`${shape.name}, try ${attempt}: ${out.ok ? 'whole answer' : out.error} ${ms.toFixed(0)} ms after the cancel`);
        if (!out.ok) break;
        assert.equal(out.extracted_vars.length, far.length, shape.name);
      }
      assert.deepEqual([out.ok, out.cancelled, out.error], [false, true, 'Request cancelled'], shape.name);
      // Under a second on an idle machine; on a busy one the bound grows with what the send
      // without a rule took there.
      assert.ok(ms < 1000 + plainMs[i], `${shape.name}: answered ${ms.toFixed(0)} ms after the cancel`);
    }
  });
});

// Bodies of about `size` bytes that cost a path reader most, each beside a control of the same
// size without what makes it costly; `rules` are the extractor paths.
function costlyShapes(size) {
  const numbers = (n) => '[' + Array.from({ length: Math.ceil(n / 4) }, (_, i) => i % 1000).join(',') + ']';
  const nested = (head) => {
    let doc = numbers(size);
    for (let i = 0; i < 120; i++) doc = `${head}${doc}}`;
    return doc;
  };
  const chain = numbers(size);
  const wrap = (doc) => { for (let i = 0; i < 120; i++) doc = `[[0],${doc}]`; return doc; };
  const wide = '[' + Array.from({ length: Math.ceil(size / 12) }, (_, i) => `[${i},"x"]`).join(',') + ']';
  const farChain = () => { let doc = chain; for (let i = 0; i < 40; i++) doc = `[${doc}${',0'.repeat(65)}]`; return doc; };
  const oneLevel = (distinct) => {
    const parts = [];
    for (let i = 0, n = 0; n < size; i++) {
      const p = distinct ? `"a${i}":{"x":${i},"y":1},"b${i}":0` : `"a":{"x":${i},"x":1},"b${i % 7}":0`;
      parts.push(p);
      n += p.length + 1;
    }
    return '{' + parts.join(',') + '}';
  };
  return [
    { name: 'a key repeated at every level, 120 deep', doc: nested('{"a":0,"b":[1,2],"a":'), control: nested('{"x":0,"b":[1,2],"a":'), rules: ['$.a', '$.a.a.b'] },
    { name: 'a key repeated at one level', doc: oneLevel(false), control: oneLevel(true), rules: ['$.a', '$', '$.b3'] },
    { name: 'a long string of escapes', doc: `[{"s":"${'\\n\\"\\u00e9\\\\'.repeat(size / 12)}"}]`, control: `[{"s":"${'abcdefghijkl'.repeat(size / 12)}"}]`, rules: ['[-1].s'] },
    { name: 'steps from the end, 120 deep', doc: wrap(chain), control: wrap(chain), rules: ['$' + '[-1]'.repeat(120)], controlRules: ['$' + '[1]'.repeat(120)] },
    { name: '40 rules far from the end', doc: wide, control: wide, rules: Array.from({ length: 40 }, (_, k) => `[-${65 + 997 * k}][-2]`), controlRules: ['[-65][-2]'] },
    { name: 'far steps from the end, 40 deep', doc: farChain(), control: farChain(), rules: ['$' + '[-66]'.repeat(41)], controlRules: ['$' + '[0]'.repeat(40) + '[100]'] },
  ];
}

describe('rules on the costly shapes of a body', () => {
  let app;
  let target;
  const SIZE = 8 * MiB;
  const rows = costlyShapes(SIZE);
  before(async () => {
    app = await startTarmel({});
    target = await startTarget({});
    rows.forEach((row, i) => {
      for (const [kind, doc] of [['shape', row.doc], ['control', row.control]]) {
        target.routes[`/${kind}${i}`] = gzippedJson(doc, flushed);
      }
    });
  });
  // Called when the body of the send with that `x-call` header has gone to the kernel.
  const flushed = new Map();
  after(async () => {
    await target.close();
    assert.equal(await app.stop(), 0);
  });

  let serial = 0;
  const rulesOf = (paths) => paths.map((path) => ({ enabled: true, source: 'body', path, variable: `v${++serial}`, secret: false }));
  const send = (url, rules, callId = uuid()) => rpc(app, '/rpc/send',
    { call_id: callId, request: request({ url, extractors: rules, headers: [kv('x-call', callId)] }) }, { waitMs: 600000 });
  const stored = (variable) => Object.values(environmentFiles(app.dir)).some((e) => (e.json?.variables ?? []).some((v) => v.key === variable));
  // The program's CPU from now until every thread of it is asleep: what a reader left running
  // after the answer still spends.
  const idleCpu = async () => {
    const c0 = cpuSec(app);
    await untilAsleep(app);
    return cpuSec(app) - c0;
  };
  const sendMs = [];

  test('each shape costs about what a control of its size costs', async (t) => {
    await send(target.url('/control0'), []);  // threads and pools warmed first
    for (const [i, row] of rows.entries()) {
      const cpu = {};
      for (const kind of ['control', 'shape']) {
        const rules = rulesOf(kind === 'control' && row.controlRules ? row.controlRules : row.rules);
        const c0 = cpuSec(app);
        const t0 = performance.now();
        const { json: out } = await send(target.url(`/${kind}${i}`), rules);
        if (kind === 'shape') sendMs[i] = performance.now() - t0;
        cpu[kind] = cpuSec(app) - c0;
        assert.equal(out.ok, true, `${row.name} (${kind}): ${out.error}`);
        assert.ok(out.extracted_vars.length >= 1, `${row.name} (${kind}): nothing found`);
      }
      t.diagnostic(`${row.name}: ${cpu.shape.toFixed(2)} CPU-s, control ${cpu.control.toFixed(2)} (${(cpu.shape / cpu.control).toFixed(2)}×)`);
      // Before, the first and fourth shapes cost depth × size: 10 to 100 times the control.
      assert.ok(cpu.shape < 3 * cpu.control + 0.5, `${row.name}: ${cpu.shape.toFixed(2)} CPU-s against ${cpu.control.toFixed(2)}`);
    }
  });

  test('a cancel during each shape, and during the write, leaves nothing running and "cancelled" wrote nothing', async (t) => {
    const port = Number(new URL(target.url('/')).port);
    for (const [i, row] of rows.entries()) {
      // Cancelled once the whole body has been read off the connection (the rules read it
      // then: tried again until a cancel lands there), and at points through the send up to
      // while the values found are written: whichever the answer, it tells the truth about
      // the variables.
      let readCancelled = false;
      for (const share of ['read', 'read', 'read', 'read', 'read', 0.2, 0.5, 0.9]) {
        if (share === 'read' && readCancelled) continue;
        const rules = rulesOf(row.rules);
        const callId = uuid();
        const sent = new Promise((r) => flushed.set(callId, r));
        const answer = send(target.url(`/shape${i}`), rules, callId);
        if (share === 'read') {
          await sent;
          while (queuedBytes(port) > 0) await new Promise((r) => setTimeout(r, 2));
        } else {
          await new Promise((r) => setTimeout(r, share * sendMs[i]));
        }
        flushed.delete(callId);
        await rpc(app, '/rpc/cancel', { call_id: callId });
        const { json: out } = await answer;
        const idle = await idleCpu();
        const written = rules.some((r) => stored(r.variable));
        const when = share === 'read' ? 'once the body was read off the connection' : `at ${(share * sendMs[i]).toFixed(0)} ms`;
        t.diagnostic(`${row.name}, cancel ${when}: ${out.cancelled ? 'cancelled' : 'answered'}, ${idle.toFixed(3)} CPU-s until it slept`);
        if (share === 'read') readCancelled = out.cancelled;
        if (out.cancelled) {
          assert.equal(written, false, `${row.name}: answered "cancelled" and a variable was written`);
        } else {
          assert.equal(out.ok, true, `${row.name}: ${out.error}`);
          assert.equal(written, true, `${row.name}: answered with values not written`);
        }
        assert.ok(idle < 0.3, `${row.name}: ${idle.toFixed(2)} CPU-s after the answer, until it slept`);
      }
      assert.ok(readCancelled, `${row.name}: no cancel landed while the rules read`);
    }
  });
});

describe('stream deltas of large JSON events', () => {
  let app;
  let peer;
  let tiny;
  // One event of 31 data lines of 512 KiB each (15.5 MiB); JSON lines are cut between
  // elements, so the joined data is one JSON object.
  const LINE = 512 * 1024;
  function event(open, unit, last, close) {
    const perLine = Math.floor(LINE / unit.length);
    const lines = [];
    for (let i = 0; i < 31; i++) {
      let line = unit.repeat(perLine);
      if (i === 0) line = open + unit.repeat(perLine - Math.ceil(open.length / unit.length));
      if (i === 30) line = line.slice(0, line.length - unit.length) + last + close;
      lines.push(`data: ${line}\n`);
    }
    return lines;
  }
  const rows = [
    { name: 'plain text', lines: event('', 'x', '', '') },
    ...shapes.map((s) => ({ name: s.name, lines: event('{"response":"r","a":[', s.unit, s.last, ']}'), piece: 'r' })),
    { name: 'an object never closed', lines: event('{"response":"r","a":[', '{"":0},', '{"":7}', ']') },
  ];
  const gate = {};
  const unsent = {};

  before(async () => {
    app = await startTarmel();
    tiny = await startTarget({ '/tiny': (seen, res) => res.end('ok') });
    const routes = {};
    rows.forEach((row, i) => {
      routes[`/event${i}`] = async (req, sock) => {
        sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n');
        for (const l of row.lines) if (!sock.write(l)) await new Promise((r) => sock.once('drain', r));
        // The event ends when the test says so.
        unsent[i] = () => sock.writableLength;
        await new Promise((r) => { gate[i] = r; });
        sock.end('\n');
      };
    });
    peer = await startRawServer(routes);
  });
  after(async () => {
    await peer.close();
    await tiny.close();
    assert.equal(await app.stop(), 0);
  });

  test('cost about what plain text costs, and a small send meanwhile is answered', async (t) => {
    const cost = [];
    for (const [i, row] of rows.entries()) {
      const id = uuid();
      resetPeak(app);
      const base = rssMib(app);
      const cpu0 = cpuSec(app);
      assert.deepEqual((await rpc(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request({ method: 'SSE', url: peer.url(`/event${i}`) }) })).json, { ok: true });
      // The event ends only once the program has read every data line of it (nothing left in
      // the server's buffer or queued on the connection).
      while (!gate[i]) await new Promise((r) => setTimeout(r, 5));
      await pollUntil(app, id, (r) => r.total_frames >= 1, { timeoutMs: 120000, afterSeq: 1e9 });
      const port = Number(new URL(peer.url('/')).port);
      for (const end = Date.now() + 120000; unsent[i]() + queuedBytes(port) > 0; await new Promise((r) => setTimeout(r, 5))) {
        assert.ok(Date.now() < end, `${row.name}: ${unsent[i]() + queuedBytes(port)} bytes of the event not yet read`);
      }
      gate[i]();
      const t0 = performance.now();
      const { json: sent } = await rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: tiny.url('/tiny') }) }, { waitMs: 120000 });
      const tinyMs = performance.now() - t0;
      assert.equal(sent.ok, true, sent.error);
      const done = await pollUntil(app, id, (r) => !r.connected, { timeoutMs: 120000, afterSeq: 1e9 });
      cost.push({ row: row.name, cpu: cpuSec(app) - cpu0, peak: peakMib(app) - base, tinyMs });
      assert.equal(done.merged_text, row.piece ?? '', row.name);
      await rpc(app, '/rpc/stream/stop', { session_id: id });
    }
    for (const c of cost) t.diagnostic(`${c.row}: CPU ${c.cpu.toFixed(2)} s, peak +${c.peak.toFixed(1)} MiB, small send ${c.tinyMs.toFixed(0)} ms`);
    const plain = cost[0];
    for (const c of cost.slice(1)) {
      assert.ok(c.peak < plain.peak + 16, `${c.row}: peak ${c.peak.toFixed(1)} MiB, plain text ${plain.peak.toFixed(1)} MiB`);
      assert.ok(c.cpu < 2 * plain.cpu + 0.5, `${c.row}: ${c.cpu.toFixed(2)} s of CPU, plain text ${plain.cpu.toFixed(2)} s`);
      // Tens of milliseconds on an idle machine (building the tree took seconds there); the
      // bound leaves room for a busy one.
      assert.ok(c.tinyMs < 10000, `${c.row}: the small send took ${c.tinyMs.toFixed(0)} ms`);
    }
  });
});

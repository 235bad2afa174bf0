// How much of an answer a send holds: the bound on the decoded body and on the texts made of it
// (compressed bombs end at it and memory goes back), the byte budget of the bodies kept apart
// for the page, and a cancel that ends an exchange whatever its decoder is doing.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { startTarget } from './lib/target_server.mjs';
import { request, uuid } from './lib/records.mjs';
import { raw, rpc, startTarmel } from './lib/tarmel.mjs';

const MiB = 1 << 20;
// The bound these tests run with (the budget of kept bodies follows it).
const BOUND = 32 * MiB;
const tooLarge = (bound) => `Failed reading response stream: the response body is larger than ${bound}`;

const kib = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const rssMib = (app) => kib(app.proc.pid, 'VmRSS') / 1024;
const peakMib = (app) => kib(app.proc.pid, 'VmHWM') / 1024;
const resetPeak = (app) => writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');

// Waits until the resident memory is back within `slackMib` of `base`; gives what it was last.
async function settledRss(app, base, slackMib, timeoutMs = 120000, onSample = () => {}) {
  const end = Date.now() + timeoutMs;
  let now = rssMib(app);
  onSample(now);
  while (now - base > slackMib && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 100));
    now = rssMib(app);
    onSample(now);
  }
  return now;
}

// `size` bytes of `fill` compressed by `kind` ("gzip", "deflate", "br" or "zstd", the last through
// the zstd tool), made a MiB at a time.
async function bomb(kind, size, fill = 0) {
  const tool = kind === 'zstd' ? spawn('zstd', ['-q', '-c', '-3'], { stdio: ['pipe', 'pipe', 'inherit'] }) : null;
  const z = tool ? tool.stdin
    : kind === 'gzip' ? zlib.createGzip({ level: 9 })
      : kind === 'deflate' ? zlib.createDeflate({ level: 9 })
        : zlib.createBrotliCompress({ params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 9 } });
  const source = tool ? tool.stdout : z;
  const out = [];
  source.on('data', (d) => out.push(d));
  const done = new Promise((resolve) => source.on('end', resolve));
  const chunk = Buffer.alloc(MiB, fill);
  for (let n = 0; n < size; n += MiB) if (!z.write(chunk)) await new Promise((r) => z.once('drain', r));
  z.end();
  await done;
  return Buffer.concat(out);
}

// ASCII bytes in which every 4 KiB names its tag and offset, so a mixed-up body cannot match.
function pattern(size, tag) {
  const b = Buffer.alloc(size, 'x');
  for (let off = 0; off < size; off += 4096) b.write(`${tag}@${off};`, off, 'latin1');
  return b;
}

// The body a send kept apart, taken by its reference: [status, bytes].
async function takeBody(app, ref) {
  const payload = JSON.stringify({ ref });
  const head = `POST /rpc/response-body HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
  const { data } = await raw(app.port, [head + payload], { waitMs: 60000 });
  const split = data.indexOf('\r\n\r\n');
  return [Number(data.subarray(0, split).toString('latin1').split(' ')[1]), data.subarray(split + 4)];
}

const serve = (body, headers = {}) => (r, res) => {
  res.writeHead(200, { 'content-type': 'text/plain', ...headers });
  res.end(body);
};

let app;
let target;
before(async () => {
  app = await startTarmel({ env: { TARMEL_MAX_RESPONSE_BYTES: String(BOUND) } });
  target = await startTarget({});
});
after(async () => {
  await target.close();
  assert.equal(await app.stop(), 0);
});

const sendTo = (path, { apart = false } = {}) =>
  rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: target.url(path) }), body_apart: apart }, { waitMs: 60000 });

describe('the bound on an answer body', () => {
  test('compressed bombs and long plain answers end at the bound, and memory goes back', async () => {
    const size = 4 * BOUND;
    target.routes['/gzip'] = serve(await bomb('gzip', size), { 'content-encoding': 'gzip' });
    target.routes['/deflate'] = serve(await bomb('deflate', size), { 'content-encoding': 'deflate' });
    target.routes['/br'] = serve(await bomb('br', size), { 'content-encoding': 'br' });
    target.routes['/zstd'] = serve(await bomb('zstd', size), { 'content-encoding': 'zstd' });
    // Two layers, and hostile bytes (0xFF would triple as text, 0x01 is escaped six times over).
    target.routes['/gzip-gzip'] = serve(zlib.gzipSync(await bomb('gzip', size)), { 'content-encoding': 'gzip, gzip' });
    target.routes['/ff'] = serve(await bomb('gzip', size, 0xff), { 'content-encoding': 'gzip' });
    target.routes['/x01'] = serve(await bomb('br', size, 0x01), { 'content-encoding': 'br' });
    // Plain bytes past the bound: announced (refused at its first piece) and chunked.
    const plain = Buffer.alloc(BOUND + 1, 'p');
    target.routes['/announced'] = serve(plain, { 'content-length': plain.length });
    target.routes['/chunked'] = (r, res) => {
      res.writeHead(200, { 'content-type': 'text/plain' });
      for (let i = 0; i < 4; i++) res.write(Buffer.alloc(BOUND, 'c'));
      res.end();
    };
    await sendTo('/gzip');  // threads and pools warmed before the start is taken
    const start = rssMib(app);
    for (const path of ['/gzip', '/deflate', '/br', '/zstd', '/gzip-gzip', '/ff', '/x01', '/announced', '/chunked']) {
      resetPeak(app);
      const base = rssMib(app);
      const { json: out } = await sendTo(path);
      assert.deepEqual([out.ok, out.error], [false, tooLarge('32 MiB')], path);
      const peak = peakMib(app) - base;
      assert.ok(peak < BOUND / MiB + 16, `${path}: peak ${peak.toFixed(1)} MiB above its start`);
      const now = await settledRss(app, start, 8);
      assert.ok(now - start <= 8, `${path}: ${(now - start).toFixed(1)} MiB still held`);
    }
  });

  test('an answer of exactly the bound arrives whole, plain or compressed', async () => {
    const body = pattern(BOUND, 'edge');
    target.routes['/edge'] = serve(body, { 'content-length': body.length });
    target.routes['/edge-gzip'] = serve(zlib.gzipSync(body), { 'content-encoding': 'gzip' });
    for (const path of ['/edge', '/edge-gzip']) {
      const { json: out } = await sendTo(path, { apart: true });
      assert.equal(out.ok, true, out.error);
      assert.equal(out.response.size_bytes, BOUND);
      const [status, got] = await takeBody(app, out.body_ref);
      assert.equal(status, 200);
      assert.ok(got.equals(body), `${path}: ${got.length} bytes differ`);
    }
  });
});

// Deepest nesting a body may have and still be JSON: `items` ones in the innermost array.
const deepJson = (items) => `${'['.repeat(127)}${Array(items).fill('1').join(',')}${']'.repeat(127)}`;
// Bytes of every class the lossy text treats apart: ASCII, two-, three- and four-byte
// characters, a lone 0xFF, a sequence cut short and a stray continuation byte.
const mixedUnit = Buffer.from([0x61, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0xff, 0xe2, 0x82, 0x28, 0x80, 0x0a]);
const repeatTo = (unit, size) => Buffer.alloc(size, unit);

// Each row: bytes a server sends gzipped, and what a send ends in: the whole text (the lossy
// text of the bytes, and the pretty text for JSON) or the bound's error. The text of 0xFF
// bytes is three times their size; 0x01 goes out escaped to six bytes; a JSON text nested 127
// deep is pretty-printed to ~130 times its size.
const rows = [
  { name: '0xFF within the bound as text', bytes: Buffer.alloc(10 * MiB, 0xff) },
  { name: '0xFF past the bound as text', bytes: Buffer.alloc(11 * MiB, 0xff), fails: true },
  { name: '0x01', bytes: Buffer.alloc(16 * MiB, 0x01) },
  { name: 'mixed valid and invalid UTF-8', bytes: repeatTo(mixedUnit, 8 * MiB) },
  { name: 'deep JSON', bytes: Buffer.from(deepJson(30000)), type: 'application/json' },
  { name: 'deep JSON pretty past the bound', bytes: Buffer.from(deepJson(130900)), type: 'application/json', fails: true },
];
// What one answer may hold at its peak, per body (compare-envs holds two): the bound and a
// quarter (the text made while its bytes go), and a constant for the rest.
const peakAllowedMib = (bodies) => bodies * (BOUND / MiB) * 1.25 + 24;

describe('the bound covers the texts made of a body', () => {
  before(() => {
    rows.forEach((row, i) => {
      target.routes[`/row${i}`] = serve(zlib.gzipSync(row.bytes), { 'content-encoding': 'gzip', 'content-type': row.type ?? 'text/plain' });
      row.text = new TextDecoder().decode(row.bytes);
      row.pretty = row.type ? JSON.stringify(JSON.parse(row.text), null, 2) : undefined;
    });
  });

  // One side's response against its row.
  function checkResponse(row, response, where) {
    assert.equal(response.size_bytes, row.bytes.length, where);
    assert.ok(response.body_raw === row.text, `${where}: body_raw differs (${response.body_raw.length} chars)`);
    if (row.pretty !== undefined) assert.ok(response.body_pretty === row.pretty, `${where}: body_pretty differs`);
  }

  async function measured(call) {
    resetPeak(app);
    const base = rssMib(app);
    const out = await call();
    return { out, peak: peakMib(app) - base };
  }

  for (const [i, row] of rows.entries()) {
    test(row.name, async () => {
      const start = rssMib(app);
      for (const apart of [false, true]) {
        const where = `${row.name}, /rpc/send${apart ? ' apart' : ''}`;
        const { out, peak } = await measured(async () => (await sendTo(`/row${i}`, { apart })).json);
        if (row.fails) {
          assert.deepEqual([out.ok, out.error], [false, tooLarge('32 MiB')], where);
        } else {
          assert.equal(out.ok, true, `${where}: ${out.error}`);
          if (out.body_ref) {
            assert.equal(out.response.body_raw, '');
            const [status, got] = await takeBody(app, out.body_ref);
            assert.equal(status, 200);
            assert.ok(got.equals(Buffer.from(row.text)), `${where}: the kept body differs`);
            out.response.body_raw = row.text;
          }
          assert.equal(Boolean(out.body_ref), apart && row.bytes.length >= 512 * 1024, where);
          checkResponse(row, out.response, where);
        }
        assert.ok(peak < peakAllowedMib(1), `${where}: peak ${peak.toFixed(1)} MiB above its start`);
      }
      const where = `${row.name}, /rpc/compare-envs`;
      const { out, peak } = await measured(async () =>
        (await rpc(app, '/rpc/compare-envs', { request: request({ url: target.url(`/row${i}`) }) }, { waitMs: 120000 })).json);
      assert.equal(out.ok, true, where);
      for (const side of [out.left, out.right]) {
        if (row.fails) {
          assert.deepEqual([side.ok, side.error], [false, tooLarge('32 MiB')], where);
        } else {
          assert.equal(side.ok, true, `${where}: ${side.error}`);
          checkResponse(row, side.response, where);
        }
      }
      assert.ok(peak < peakAllowedMib(2), `${where}: peak ${peak.toFixed(1)} MiB above its start`);
      const now = await settledRss(app, start, 8);
      assert.ok(now - start <= 8, `${row.name}: ${(now - start).toFixed(1)} MiB still held`);
    });
  }
});

describe('bodies kept apart for the page', () => {
  test('8 parallel sends within the budget each get their own body', async () => {
    const bodies = Array.from({ length: 8 }, (_, i) => pattern(3 * MiB + i * 4099, `p${i}`));
    bodies.forEach((b, i) => { target.routes[`/p${i}`] = serve(b); });
    for (let round = 0; round < 3; round++) {
      const results = await Promise.all(bodies.map(async (b, i) => {
        const { json: out } = await sendTo(`/p${i}`, { apart: true });
        assert.equal(out.ok, true, out.error);
        const [status, got] = await takeBody(app, out.body_ref);
        return status === 200 && got.equals(b);
      }));
      assert.deepEqual(results, bodies.map(() => true), `round ${round}`);
    }
  });

  test('bodies never taken stay within the budget; one that does not fit is refused, none is dropped', async () => {
    const bodies = Array.from({ length: 6 }, (_, i) => pattern(15 * MiB, `k${i}`));
    bodies.forEach((b, i) => { target.routes[`/k${i}`] = serve(b); });
    const base = rssMib(app);
    const outs = [];
    for (let i = 0; i < bodies.length; i++) outs.push((await sendTo(`/k${i}`, { apart: true })).json);
    // Two fit in the 32 MiB budget; the others are refused while those two wait.
    assert.deepEqual(outs.map((o) => o.ok), [true, true, false, false, false, false]);
    for (const o of outs.slice(2)) {
      assert.equal(o.error, 'Response body not kept: 15.00 MB more would pass the 32 MiB held for bodies waiting to be read');
    }
    const held = rssMib(app) - base;
    assert.ok(held < BOUND / MiB + 8, `${held.toFixed(1)} MiB held for bodies never taken`);
    // The waiting bodies are whole; once taken there is room again.
    for (const i of [0, 1]) {
      const [status, got] = await takeBody(app, outs[i].body_ref);
      assert.equal(status, 200);
      assert.ok(got.equals(bodies[i]));
    }
    const again = (await sendTo('/k2', { apart: true })).json;
    assert.equal(again.ok, true, again.error);
    assert.ok((await takeBody(app, again.body_ref))[1].equals(bodies[2]));
  });
});

test('at the default bound a brotli bomb ends at 1 GiB and memory goes back', async () => {
  const plainApp = await startTarmel();
  try {
    target.routes['/br-default'] = serve(await bomb('br', 1280 * MiB), { 'content-encoding': 'br' });
    const base = rssMib(plainApp);
    resetPeak(plainApp);
    const { json: out } = await rpc(plainApp, '/rpc/send', { call_id: uuid(), request: request({ url: target.url('/br-default') }) }, { waitMs: 120000 });
    assert.deepEqual([out.ok, out.error], [false, tooLarge('1 GiB')]);
    const peak = peakMib(plainApp) - base;
    assert.ok(peak > 1000 && peak < 1024 + 64, `peak ${peak.toFixed(0)} MiB above the start`);
    const now = await settledRss(plainApp, base, 16);
    assert.ok(now - base <= 16, `${(now - base).toFixed(1)} MiB still held`);
  } finally {
    assert.equal(await plainApp.stop(), 0);
  }
});

test('a cancel ends a trickled compressed bomb at once, and memory goes back', async () => {
  // At the default bound the bomb (about 1.3 GB decoded from 1.3 MB) would be read to its end.
  const plainApp = await startTarmel();
  const wire = await bomb('gzip', 1300 * MiB);
  let sent = 0;
  let reached;
  const reachedWire = new Promise((resolve) => { reached = resolve; });
  let closed;
  const serverClosed = new Promise((resolve) => { closed = resolve; });
  let timer;
  try {
    target.routes['/trickled-bomb'] = (r, res) => {
      res.writeHead(200, { 'content-type': 'text/plain', 'content-encoding': 'gzip' });
      res.on('close', () => { clearInterval(timer); closed(); });
      // 16 KiB every 50 ms: about 320 KiB a second.
      timer = setInterval(() => {
        if (sent >= wire.length) { clearInterval(timer); res.end(); return; }
        res.write(wire.subarray(sent, sent + 16384));
        sent += 16384;
        if (sent >= 256 * 1024) reached();
      }, 50);
    };
    const start = rssMib(plainApp);
    const callId = uuid();
    const sending = rpc(plainApp, '/rpc/send', { call_id: callId, request: request({ url: target.url('/trickled-bomb') }) }, { waitMs: 120000 });
    // The decoder is busy once a quarter of a megabyte of the bomb is on the wire.
    await reachedWire;
    const cancelledAt = Date.now();
    const { json: cancel } = await rpc(plainApp, '/rpc/cancel', { call_id: callId });
    assert.equal(cancel.ok, true);
    const { json: out } = await sending;
    const took = Date.now() - cancelledAt;
    assert.deepEqual([out.ok, out.cancelled, out.error], [false, true, 'Request cancelled']);
    assert.ok(took < 2000, `the cancelled answer came ${took} ms after the cancel`);
    // The exchange is over: the server sees its connection close, and sends no more.
    await serverClosed;
    assert.ok(sent < wire.length, 'the whole bomb went out');
    // While memory goes back, no sample rises past what was held at the answer.
    const atAnswer = rssMib(plainApp);
    let highest = atAnswer;
    const now = await settledRss(plainApp, start, 16, undefined, (mib) => { highest = Math.max(highest, mib); });
    assert.ok(highest <= atAnswer + 8, `memory grew from ${atAnswer.toFixed(0)} to ${highest.toFixed(0)} MiB after the cancel`);
    assert.ok(now - start <= 16, `${(now - start).toFixed(1)} MiB still held`);
  } finally {
    clearInterval(timer);
    assert.equal(await plainApp.stop(), 0);
  }
});

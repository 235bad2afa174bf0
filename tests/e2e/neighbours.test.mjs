// What one large answer does to everything else the program does at the same time. While one
// send receives a large ill-formed body, while its text is made and while extractors read it,
// a tiny send on another connection and the cancel of a third send are answered within a bound
// far below what that body takes; and a cancel of the large send itself ends it at once in
// every phase.
//
// The bound is a fifth of the large send's own time, so that it holds on a busy machine, where
// everything takes longer alike. Making the text of these bodies on the engine that every
// exchange shares held the neighbours for nearly all of that time.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { startTarget } from './lib/target_server.mjs';
import { request, uuid } from './lib/records.mjs';
import { dropKeptBody, judgedBeside, judgedNeighbours, median, neighbourWaits as waitsOf, tinySendWaits } from './lib/neighbour_waits.mjs';
import { rssMib } from './lib/proc_meter.mjs';
import { ended, pollUntil } from './lib/stream_peers.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const MiB = 1 << 20;
const boundOf = (largeMs) => largeMs / 5;
// How long each large send took, by path.
const largeMs = {};

// A body of `size` bytes of 0xFF (each becomes a three-byte U+FFFD), gzipped: what comes is
// small, what the program holds and reads is large.
const ffGzip = (size, prefix = '', suffix = '') =>
  zlib.gzipSync(Buffer.concat([Buffer.from(prefix), Buffer.alloc(size, 0xff), Buffer.from(suffix)]), { level: 1 });

let app;
let big;
let small;
before(async () => {
  app = await startTarmel();
  big = await startTarget({});
  small = await startTarget({});
  const gzipped = (body, type) => (r, res) => {
    res.writeHead(200, { 'content-type': type, 'content-encoding': 'gzip' });
    res.end(body);
  };
  big.routes['/text'] = gzipped(ffGzip(128 * MiB), 'text/plain');
  big.routes['/json'] = gzipped(ffGzip(64 * MiB, '{"token":"abc123","pad":"', '"}'), 'application/json');
  small.routes['/tiny'] = (r, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end('ok'); };
  small.routes['/hang'] = () => {};  // never answered
});
after(async () => {
  await big.close();
  await small.close();
  assert.equal(await app.stop(), 0);
});

const send = (url, callId = uuid(), over = {}) =>
  rpc(app, '/rpc/send', { call_id: callId, request: request({ url, ...over }), body_apart: true }, { waitMs: 120000 });

const extractToken = { extractors: [{ enabled: true, source: 'body', path: '$.token', variable: 'token', secret: false }] };

const neighbourWaits = () => waitsOf(app, small, send);

describe('a large answer holds up no other exchange', () => {
  for (const [what, path, over] of [
    ['its text is made', '/text', {}],
    ['extractors read it', '/json', extractToken],
  ]) {
    test(`while one is received and ${what}`, async () => {
      const { out, largeMs: took } = await judgedNeighbours(path, async () => {
        const { json } = await send(big.url(path), uuid(), over);
        return json;
      }, neighbourWaits, { drop: (o) => dropKeptBody(app, o.body_ref), minRounds: 3 });
      largeMs[path] = took;
      assert.equal(out.ok, true, out.error);
      if (over.extractors) assert.deepEqual(out.extracted_vars, [{ variable: 'token', value_preview: 'abc123', secret: false }]);
      // The kept body is not wanted: let it go.
      await dropKeptBody(app, out.body_ref);
    });
  }
});

describe('a cancel ends a large send at once in every phase', () => {
  for (const [what, path, over] of [
    ['text', '/text', {}],
    ['extraction', '/json', extractToken],
  ]) {
    test(`a body for its ${what}`, async () => {
      if (!largeMs[path]) {
        const start = Date.now();
        const { json: out } = await send(big.url(path), uuid(), over);
        largeMs[path] = Date.now() - start;
        await dropKeptBody(app, out.body_ref);
      }
      const bound = boundOf(largeMs[path]);
      // From the moment the server has written the whole answer to near the end of the send:
      // the program is then decoding it, counting or making its text, judging it as JSON or
      // running the extractors.
      let cancelled = 0;
      for (const share of [0, 0.2, 0.45, 0.7]) {
        const delay = Math.round(share * largeMs[path]);
        const callId = uuid();
        let written;
        const wholeWritten = new Promise((resolve) => { written = resolve; });
        const route = big.routes[path];
        big.routes[path] = (r, res) => { res.on('finish', written); route(r, res); };
        const sending = send(big.url(path), callId, over);
        await wholeWritten;
        big.routes[path] = route;
        await new Promise((r) => setTimeout(r, delay));
        const at = Date.now();
        await rpc(app, '/rpc/cancel', { call_id: callId });
        const { json: out } = await sending;
        const took = Date.now() - at;
        if (out.ok) {
          // It was done before the cancel came: nothing to end.
          await dropKeptBody(app, out.body_ref);
          continue;
        }
        assert.deepEqual([out.cancelled, out.error], [true, 'Request cancelled'], `${delay} ms`);
        assert.ok(took < bound, `${delay} ms after the answer was written, a cancel took ${took} ms (the send alone ${largeMs[path]} ms)`);
        cancelled++;
      }
      assert.ok(cancelled >= 2, `only ${cancelled} sends were still running at their cancel`);
    });
  }
});

// A server that sends a body of chunks as fast as the connection takes them while its path is
// switched on (`drip.on(path, true)`), until the connection ends: /events and /large send the
// same events, as 1-byte chunks (`1\r\nd\r\n` for each byte) and as one chunk of 64 KiB or so;
// /text sends plain text as 1-byte chunks. Bytes written so far, by path: `drip.written[path]`.
async function startDrip() {
  const chunked = (payload) => {
    const out = Buffer.alloc(payload.length * 6);
    for (let i = 0; i < payload.length; i++) {
      out.write('1\r\n', i * 6, 'latin1');
      out[i * 6 + 3] = payload[i];
      out.write('\r\n', i * 6 + 4, 'latin1');
    }
    return out;
  };
  const events = Buffer.from(`data: {"n":1,"text":"${'x'.repeat(80)}"}\n\n`.repeat(600));
  const wire = {
    '/events': chunked(events),
    '/large': Buffer.concat([Buffer.from(`${events.length.toString(16)}\r\n`), events, Buffer.from('\r\n')]),
    '/text': chunked(Buffer.alloc(64 * 1024, 'x')),
  };
  const drip = { written: {}, pumps: {}, sockets: new Set() };
  const server = net.createServer((sock) => {
    drip.sockets.add(sock);
    sock.on('close', () => drip.sockets.delete(sock));
    sock.on('error', () => {});
    let head = '';
    sock.on('data', (d) => {
      if (head === null) return;
      head += d.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      const path = head.split(' ')[1];
      head = null;
      sock.write(`HTTP/1.1 200 OK\r\nContent-Type: ${path === '/text' ? 'text/plain' : 'text/event-stream'}\r\n` +
        'Transfer-Encoding: chunked\r\n\r\n');
      drip.written[path] = 0;
      const pump = { on: true };
      pump.more = () => {
        while (pump.on && !sock.destroyed) {
          drip.written[path] += wire[path].length;
          if (!sock.write(wire[path])) return;
        }
      };
      drip.pumps[path] = pump;
      sock.on('drain', pump.more);
      pump.more();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  drip.url = (p) => `http://127.0.0.1:${server.address().port}${p}`;
  drip.on = (path, on) => {
    drip.pumps[path].on = on;
    if (on) drip.pumps[path].more();
  };
  drip.close = async () => {
    for (const s of drip.sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
  };
  return drip;
}

// One session of 1-byte chunks at full speed, on either road: tiny sends beside it wait within
// three times what they wait alone, and what the program holds stays near the session's bounds (a
// queue item per byte held ~85 times the bytes queued). The waits are taken in turns, a few at a
// time: alone, beside the 1-byte chunks, beside the same events in one large chunk each (noted,
// to tell the chunks' cost from the machine's), so that all three meet the same load; a run that
// misses is taken again.
describe('an answer of 1-byte chunks at full speed', () => {
  let own;
  let drip;
  before(async () => {
    own = await startTarmel();
    drip = await startDrip();
  });
  after(async () => {
    await drip.close();
    assert.equal(await own.stop(), 0);
  });
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const tinyWaits = (n, each) =>
    tinySendWaits(n, () => rpc(own, '/rpc/send', { call_id: uuid(), request: request({ url: small.url('/tiny') }) }), each);
  // Starts a send or an event stream of `path`; gives its stop.
  const startRoad = async (road, path) => {
    if (road === 'send') {
      const callId = uuid();
      const sending = rpc(own, '/rpc/send', { call_id: callId, request: request({ url: drip.url(path) }), body_apart: true },
        { waitMs: 120000 });
      while (!drip.pumps[path]) await pause(5);
      return async () => {
        await rpc(own, '/rpc/cancel', { call_id: callId });
        assert.equal((await sending).json.cancelled, true);
      };
    }
    const sid = uuid();
    const { json } = await rpc(own, '/rpc/stream/start', { session_id: sid, kind: 'sse', request: request({ url: drip.url(path) }) });
    assert.deepEqual(json, { ok: true });
    await pollUntil(own, sid, (j) => j.new_frames?.some((f) => f.direction === 'in'));
    return async () => {
      await rpc(own, '/rpc/stream/stop', { session_id: sid });
      await pollUntil(own, sid, ended, { afterSeq: Number.MAX_SAFE_INTEGER });
    };
  };
  // Switches `path` on (waiting until a MiB has gone out) or off (waiting for what was sent to be
  // read).
  const flow = async (path, on) => {
    drip.on(path, on);
    const from = drip.written[path];
    if (on) while (drip.written[path] < from + MiB) await pause(2);
    else await pause(100);
  };

  for (const [road, path] of [['event stream', '/events'], ['send', '/text']]) {
    test(`on the ${road} road`, async () => {
      await tinyWaits(10);
      const baseMib = rssMib(own);
      const stops = [await startRoad(road, path), await startRoad('event stream', '/large')];
      await flow(path, false);
      await flow('/large', false);
      let peakMib = rssMib(own);
      let wire = 0;
      const runs = await judgedBeside(`${road}: tiny sends beside 1-byte chunks`, async (waits) => {
        waits.alone.push(...await tinyWaits(5));
        await flow(path, true);
        const from = drip.written[path];
        waits.beside.push(...await tinyWaits(5, () => { peakMib = Math.max(peakMib, rssMib(own)); }));
        wire += drip.written[path] - from;
        await flow(path, false);
        await flow('/large', true);
        (waits.large ??= []).push(...await tinyWaits(5));
        await flow('/large', false);
      }, { note: (waits) => `, ${median(waits.large).toFixed(2)} ms beside large chunks` });
      for (const stop of stops) await stop();
      const grew = peakMib - baseMib;
      const note = `${road}: ${(wire / MiB).toFixed(1)} MiB of 1-byte chunks meanwhile; ${runs.join(' | ')}; ` +
        `+${grew.toFixed(0)} MiB`;
      console.log(note);
      assert.ok(wire > MiB, `${note}: the answer hardly moved`);
      // A send keeps its body (a sixth of the wire); a stream only its queue and its log.
      const allowed = 48 + (road === 'send' ? drip.written[path] / 6 / MiB : 0);
      assert.ok(grew < allowed, `${note}: grew past ${allowed.toFixed(0)} MiB`);
    });
  }
});

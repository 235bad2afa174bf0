// Every content coding the program reads, on both roads that read answers (a send, an event
// stream): the bytes come back exactly as the server meant them, and an answer of a few KB that
// decodes to hundreds of MiB holds up no other exchange. A tiny send and the cancel of another
// send made meanwhile are answered within a fifth of the large answer's own time (a bound that
// grows with the machine's load), and the large answer's own stop ends it at once.
// (WebSocket messages carry no content coding: that road has nothing to decode.)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { Duplex, Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { ended, pollLog, pollUntil } from './lib/stream_peers.mjs';
import { startTarget } from './lib/target_server.mjs';
import { request, uuid } from './lib/records.mjs';
import { dropKeptBody, judgedNeighbours, median, neighbourWaits as waitsOf, tinySendWaits } from './lib/neighbour_waits.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const MiB = 1 << 20;
const BOMB = 512 * MiB;

// Applies the codings in the order they are named, as a server does for
// "Content-Encoding: a, b". zstd comes from the zstd tool (Node has none here).
const code = (bytes, coding) => {
  switch (coding) {
    case 'gzip': return zlib.gzipSync(bytes, { level: 1 });
    case 'deflate': return zlib.deflateSync(bytes, { level: 1 });
    case 'br': return zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 1 } });
    case 'zstd': return execFileSync('zstd', ['-q', '-c', '-3'], { input: bytes, maxBuffer: 64 * MiB });
    default: throw new Error(coding);
  }
};
const encode = (bytes, codings) => codings.reduce(code, bytes);

// The same codings as streams, for bodies too large to hold whole.
const coder = (coding) => {
  switch (coding) {
    case 'gzip': return zlib.createGzip({ level: 1 });
    case 'deflate': return zlib.createDeflate({ level: 1 });
    case 'br': return zlib.createBrotliCompress({ params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 1 } });
    case 'zstd': {
      const tool = spawn('zstd', ['-q', '-c', '-3'], { stdio: ['pipe', 'pipe', 'inherit'] });
      const stream = Duplex.from({ writable: tool.stdin, readable: tool.stdout });
      tool.on('error', (e) => stream.destroy(e));
      return stream;
    }
    default: throw new Error(coding);
  }
};
// `piece` repeated `count` times, coded: only the coded bytes are ever held whole.
async function encodeRepeated(piece, count, codings) {
  const out = [];
  await pipeline(
    Readable.from((function* () { for (let i = 0; i < count; i++) yield piece; })(), { objectMode: false }),
    ...codings.map(coder),
    async (coded) => { for await (const chunk of coded) out.push(chunk); },
  );
  return Buffer.concat(out);
}

const ROWS = [[], ['gzip'], ['deflate'], ['br'], ['zstd'], ['gzip', 'gzip'], ['br', 'gzip']];
const label = (codings) => codings.join(', ') || 'none';

let app;
let target;
let small;
// Each row's bombs, made once: a send's body of letters, and an event stream of 64 KiB events.
// Every bomb is one piece repeated, coded as a stream: no whole body is ever held.
const letter = Buffer.alloc(MiB, 'a');
const event = Buffer.from(`data: ${'e'.repeat(64 * 1024 - 9)}\n\n`);
const bombs = {};
before(async () => {
  app = await startTarmel();
  target = await startTarget({});
  small = await startTarget({});
  small.routes['/tiny'] = (r, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end('ok'); };
  small.routes['/hang'] = () => {};  // never answered
  for (const [road, piece] of [['send', letter], ['sse', event]]) {
    for (const codings of ROWS) {
      if (codings.length) {
        (bombs[label(codings)] ??= {})[road] = await encodeRepeated(piece, Math.floor(BOMB / piece.length), codings);
      }
    }
  }
});
after(async () => {
  await target.close();
  await small.close();
  assert.equal(await app.stop(), 0);
});

const answer = (bytes, codings, type) => (r, res) => {
  const head = { 'content-type': type, 'content-length': bytes.length };
  if (codings.length) head['content-encoding'] = codings.join(', ');
  res.writeHead(200, head);
  res.end(bytes);
};
// A plain bomb: `piece` again and again, as fast as the connection takes it.
const plainAnswer = (piece, type) => (r, res) => {
  const count = Math.floor(BOMB / piece.length);
  res.writeHead(200, { 'content-type': type, 'content-length': count * piece.length });
  let sent = 0;
  const more = () => {
    while (sent < count && !res.destroyed) {
      sent++;
      if (!res.write(piece)) return;
    }
    if (sent === count) res.end();
  };
  res.on('drain', more);
  more();
};
const bombAnswer = (road, codings, type) =>
  codings.length ? answer(bombs[label(codings)][road], codings, type) : plainAnswer(road === 'send' ? letter : event, type);
const send = (url, callId = uuid(), apart = true) =>
  rpc(app, '/rpc/send', { call_id: callId, request: request({ url }), body_apart: apart }, { waitMs: 300000 });

const neighbourWaits = () => waitsOf(app, small, send);

const startSse = async (url, id = uuid()) => {
  const { json } = await rpc(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request({ url }) });
  assert.deepEqual(json, { ok: true });
  return id;
};

describe('every coding gives the server\'s bytes', () => {
  // Text with characters of every UTF-8 length; sizes about one decoding step.
  const textOf = (size) => {
    const unit = Buffer.from('a é € 😀 ');
    const out = Buffer.alloc(size);
    for (let at = 0; at < size; at += unit.length) unit.copy(out, at);
    let end = size;  // never cut a character
    while (end > 0 && (out[end - 1] & 0xc0) === 0x80) end--;
    if (end > 0 && out[end - 1] >= 0xc0) end--;
    return out.subarray(0, end);
  };
  for (const codings of ROWS) {
    test(`send, ${label(codings)}`, async () => {
      for (const size of [0, 1, MiB - 1, MiB + 1, 3 * MiB]) {
        const body = textOf(size);
        target.routes['/exact'] = answer(encode(body, codings), codings, 'text/plain; charset=utf-8');
        const { json } = await send(target.url('/exact'), uuid(), false);
        assert.equal(json.ok, true, json.error);
        assert.ok(json.response.body_raw === body.toString('utf8'), `${size} bytes: ${json.response.body_raw.length} chars came`);
        assert.equal(json.response.decoding_note, undefined);
      }
    });
    test(`event stream, ${label(codings)}`, async () => {
      const events = ['é€😀', 'x'.repeat(70000), '{"choices":[{"delta":{"content":"Hi"}}]}'];
      const body = Buffer.from(events.map((e) => `data: ${e}\n\n`).join(''));
      target.routes['/events'] = answer(encode(body, codings), codings, 'text/event-stream');
      const id = await startSse(target.url('/events'));
      await pollUntil(app, id, ended);
      const { frames, merged } = await pollLog(app, id);
      assert.deepEqual(frames.filter((f) => f.direction === 'in').map((f) => f.data), events);
      assert.equal(merged, 'Hi');
      assert.equal(frames.at(-1).data, 'Server closed SSE stream');
    });
  }

  test('a coding the program does not read: the bytes as they came, with a note', async () => {
    // Bytes as they came: not text, so shown as the lossy text of exactly those bytes.
    const raw = Buffer.from([0x1f, 0x9d, 0x90, 0x61, 0xff, 0x62]);
    for (const codings of [['x-custom'], ['gzip', 'x-custom']]) {
      target.routes['/custom'] = answer(raw, codings, 'application/octet-stream');
      const { json } = await send(target.url('/custom'), uuid(), false);
      assert.equal(json.ok, true, json.error);
      assert.equal(json.response.body_raw, raw.toString('utf8'), codings.join());
      assert.equal(json.response.size_bytes, raw.length);
      assert.equal(json.response.decoding_note,
        'Content-Encoding "x-custom" is not decoded by Tarmel: the body is shown as the bytes that came');
    }
    target.routes['/unknown'] = answer(Buffer.from('data: plain\n\n'), ['compress'], 'text/event-stream');
    const { json } = await send(target.url('/unknown'), uuid(), false);
    assert.equal(json.ok, true, json.error);
    assert.equal(json.response.body_raw, 'data: plain\n\n');
    assert.match(json.response.decoding_note, /"compress" is not decoded/);
    const id = await startSse(target.url('/unknown'));
    await pollUntil(app, id, ended);
    const { frames } = await pollLog(app, id);
    assert.ok(frames.some((f) => f.event_type === 'note' && f.data.includes('"compress" is not decoded')), JSON.stringify(frames));
    assert.deepEqual(frames.filter((f) => f.direction === 'in').map((f) => f.data), ['plain']);
  });

  test('a broken coding ends the exchange with a clear error', async () => {
    target.routes['/broken'] = answer(Buffer.from('not brotli at all'), ['br'], 'text/event-stream');
    const { json } = await send(target.url('/broken'), uuid(), false);
    assert.equal(json.ok, false);
    assert.equal(json.error, 'Failed reading response stream: error decoding response body');
    const id = await startSse(target.url('/broken'));
    const r = await pollUntil(app, id, ended);
    assert.match(r.status_label, /^Error: Failed reading response stream: error decoding response body \(br: /);
  });
});

describe('an answer that decodes large holds up no other exchange', () => {
  for (const codings of ROWS) {
    const name = label(codings);
    test(`send, ${name}`, async () => {
      target.routes['/bomb'] = bombAnswer('send', codings, 'text/plain');
      const { out, largeMs } = await judgedNeighbours(`send ${name}`, async () => (await send(target.url('/bomb'))).json,
        neighbourWaits, { drop: (o) => dropKeptBody(app, o.body_ref) });
      assert.equal(out.ok, true, out.error);
      assert.equal(out.response.size_bytes, BOMB);
      await dropKeptBody(app, out.body_ref);
      // Its own cancel, once the server has sent it all: answered at once.
      const callId = uuid();
      const seen = target.log.length;
      const again = send(target.url('/bomb'), callId);
      while (!target.log.slice(seen).some((r) => r.path === '/bomb')) await new Promise((r) => setTimeout(r, 2));
      const at = Date.now();
      await rpc(app, '/rpc/cancel', { call_id: callId });
      const { json: cancelled } = await again;
      const stopMs = Date.now() - at;
      assert.equal(cancelled.cancelled, true, JSON.stringify(cancelled).slice(0, 300));
      // Bounded as its neighbours are, by the bomb's own time, not by a clock a busy machine beats.
      assert.ok(stopMs < largeMs / 5, `the cancel of the bomb itself took ${stopMs} ms, the bomb ${largeMs} ms`);
    });

    test(`event stream, ${name}`, async () => {
      target.routes['/bomb-events'] = bombAnswer('sse', codings, 'text/event-stream');
      const { out: id, largeMs } = await judgedNeighbours(`event stream ${name}`, async () => {
        const sid = await startSse(target.url('/bomb-events'));
        // Asked for no frames: the poll answers stay small, as the page's do once it has shown them.
        await pollUntil(app, sid, ended, { timeoutMs: 300000, afterSeq: Number.MAX_SAFE_INTEGER });
        return sid;
      }, neighbourWaits);
      const r = await pollUntil(app, id, ended, { afterSeq: Number.MAX_SAFE_INTEGER });
      assert.equal(r.status_label, 'Stream Completed');
      // Its own stop: the session ends at once, and its reading stops with it.
      const again = await startSse(target.url('/bomb-events'));
      await pollUntil(app, again, (j) => j.new_frames?.some((f) => f.direction === 'in'));
      const at = Date.now();
      await rpc(app, '/rpc/stream/stop', { session_id: again });
      await pollUntil(app, again, ended, { afterSeq: Number.MAX_SAFE_INTEGER });
      const stopMs = Date.now() - at;
      assert.ok(stopMs < largeMs / 5, `the stop of the stream itself took ${stopMs} ms, the stream ${largeMs} ms`);
      await neighbourWaits();
    });
  }
});

describe('an event stream at full speed', () => {
  test('small sends beside it wait about what they wait alone', async () => {
    const tinyWaits = (n) => tinySendWaits(n, () => send(small.url('/tiny'), uuid(), false));
    await tinyWaits(10);
    const alone = median(await tinyWaits(40));
    // Events of JSON deltas, written as fast as the connection takes them, until the stop.
    const chunk = Buffer.from(`data: {"choices":[{"delta":{"content":"x"}}]}\n\n`.repeat(2000));
    let writing = 0;
    target.routes['/firehose'] = (r, res) => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      const more = () => {
        while (!res.destroyed) {
          writing += chunk.length;
          if (!res.write(chunk)) return;
        }
      };
      res.on('drain', more);
      more();
    };
    const id = await startSse(target.url('/firehose'));
    await pollUntil(app, id, (j) => j.new_frames?.some((f) => f.direction === 'in'));
    const fromBytes = writing;
    const beside = median(await tinyWaits(40));
    const streamed = writing - fromBytes;
    await rpc(app, '/rpc/stream/stop', { session_id: id });
    await pollUntil(app, id, ended);
    assert.ok(streamed > MiB, `the stream moved only ${streamed} bytes meanwhile`);
    assert.ok(beside < alone * 5 + 5, `a small send's median wait: ${beside.toFixed(2)} ms beside the stream, ${alone.toFixed(2)} ms alone`);
  });
});

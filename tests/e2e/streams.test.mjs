// WebSocket and Server-Sent Events sessions end to end: /rpc/stream/start, poll, send and
// stop against real local peers (a raw socket server that decides where the body is cut,
// the npm ws server, a WebSocket peer that never answers a close, and a TLS peer under a
// local CA), hostile ones among them.
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { rmSync } from 'node:fs';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';
import { WebSocketServer } from 'ws';

import { unusedPort } from './lib/target_server.mjs';
import {
  clientFrames, closePayload, ended, firstClientFrame, makeLocalCa, pollLog, pollUntil, rssMib, serverFrame, startRawServer, startRawWsPeer,
  startSilentWsPeer, streamAnswer, waitFor,
} from './lib/stream_peers.mjs';
import { answerText, rpc, startTarmel } from './lib/tarmel.mjs';

const uuid = () => crypto.randomUUID();
const kv = (key, value, enabled = true) => ({ enabled, key, value });

function request(over = {}) {
  return {
    id: uuid(), name: 'Stream', method: 'SSE', url: '', params: [], headers: [], auth: { type: 'none' },
    body: { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, extractors: [], ...over,
  };
}

let app;
let ca;
before(async () => {
  ca = makeLocalCa();
  // OpenSSL's own variable: the WebSocket client trusts this file in place of the system store.
  app = await startTarmel({ env: { SSL_CERT_FILE: ca.caFile } });
});
after(async () => {
  assert.equal(await app.stop(), 0);
  rmSync(ca.dir, { recursive: true, force: true });
});

async function start(kind, req, id = uuid()) {
  const { status, json } = await rpc(app, '/rpc/stream/start', { session_id: id, kind, request: req });
  assert.equal(status, 200);
  return { id, json };
}
const frames = (r) => r.new_frames.map((f) => [f.direction, f.event_type, f.data]);
const MiB = 1 << 20;
// Resolves when a socket takes more writes, or is closed.
const drained = (sock) => new Promise((resolve) => {
  const done = () => { sock.off('drain', done); sock.off('close', done); resolve(); };
  sock.on('drain', done);
  sock.on('close', done);
});
// Polls for the frames after `after` only (the way the page asks) until `done(reply)`.
const delta = (text) => JSON.stringify({ choices: [{ delta: { content: text } }] });
// Writes `body` (a Buffer or a list of them) as fast as the socket takes it.
async function writeAll(sock, pieces) {
  for (const p of [].concat(pieces)) {
    if (sock.destroyed) return;
    if (!sock.write(p)) await drained(sock);
  }
}
// A poll answer carries at most 8 MiB of frames and 8 MiB of merged text as JSON, beside its
// own few fields; a frame larger than its share goes alone.
const ANSWER_BOUND = 16 * MiB + 1024;
// 1,000 events, each named by nearly a megabyte of "E" (and as gzip, made once).
const HUGE_NAMES = 1000;
const HUGE_NAME = MiB - 16;  // the line stays within the reader's limit of a megabyte
const hugeNameEvent = Buffer.from('event: ' + 'E'.repeat(HUGE_NAME) + '\ndata: x\n\n');
let hugeNamesGzip;
const sseHead = (extra = '') => `HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n${extra}Connection: close\r\n\r\n`;

describe('Server-Sent Events', () => {
  let peer;
  let endlessSent = 0;
  let deltasPolled = 0;
  const seen = {};
  before(async () => {
    peer = await startRawServer({
      '/delta': streamAnswer([`data: ${delta('Hel')}\n\n`, `data: ${delta('lo')}\n\n`, 'data: [DONE]\n\n']),
      '/rules': streamAnswer([
        ': comment\nevent: update\ndata: a\ndata: b\n\n',
        'data:x\r\n\r\ndata:  y\n\nevent:   \ndata: z\n\n',
        'event: ping\n\nData: no\nid: 1\nretry: 5\ndata: after ping\n\n',
        'data: last\n',
      ]),
      '/ndjson': streamAnswer(['{"response":"Hi"}\n', '{"response":" there"}\n'], { type: 'application/x-ndjson' }),
      '/missing': streamAnswer(['<html>\n<body>gone</body>\n', '</html>\n'], { status: '404 Not Found', type: 'text/html' }),
      // "€" cut after its first byte, "😀" after its third.
      '/split': streamAnswer([
        Buffer.from('data: {"response":"\xE2', 'latin1'),
        Buffer.concat([Buffer.from([0x82, 0xAC]), Buffer.from('"}\n\ndata: {"response":"'), Buffer.from([0xF0, 0x9F, 0x98])]),
        Buffer.concat([Buffer.from([0x80]), Buffer.from('"}\n\n')]),
      ]),
      '/reset': async (req, sock) => {
        await streamAnswer([`data: ${delta('part')}\n\n`, 'data: pending'], { end: false })(req, sock);
        sock.resetAndDestroy();
      },
      '/many': async (req, sock) => {
        let body = '';
        for (let i = 1; i <= 1199; i++) body += `data: ${i}\n\n`;
        await streamAnswer([body])(req, sock);
      },
      // Data lines without a blank line, about 300 MiB of them, after one whole event.
      '/endless-event': async (req, sock) => {
        await streamAnswer(['data: first\n\n'], { end: false })(req, sock);
        const block = Buffer.from(('data: ' + 'x'.repeat(57) + '\n').repeat(MiB / 64));
        for (let i = 0; i < 300 && !sock.destroyed; i++) {
          endlessSent += block.length;
          if (!sock.write(block)) await new Promise((r) => { sock.once('drain', r); sock.once('close', r); });
        }
        sock.end();
      },
      // 100 MiB of AI deltas of 64 KiB each, never more than 16 MiB ahead of the events the
      // test has polled (so that the log, which keeps 64 MiB, still holds each when it is asked).
      '/deltas-100': async (req, sock) => {
        await streamAnswer([], { end: false })(req, sock);
        const event = Buffer.from(`data: ${delta('d'.repeat(64 * 1024))}\n\n`);
        for (let i = 0; i < 1600 && !sock.destroyed; i++) {
          while (i - deltasPolled >= 256) await new Promise((r) => setTimeout(r, 2));
          if (!sock.write(event)) await drained(sock);
        }
        sock.end();
      },
      '/echo-request': async (req, sock) => {
        seen[req.headers['x-id']] = req;
        await streamAnswer(['data: ok\n\n'])(req, sock);
      },
      '/huge-names': async (req, sock) => {
        sock.write(sseHead());
        for (let i = 0; i < HUGE_NAMES && !sock.destroyed; i++) if (!sock.write(hugeNameEvent)) await drained(sock);
        sock.end();
      },
      '/huge-names-gzip': async (req, sock) => {
        seen.gzip = req;
        sock.write(sseHead('Content-Encoding: gzip\r\n'));
        await writeAll(sock, hugeNamesGzip);
        sock.end();
      },
      // Control characters, written by JSON six bytes each: 40 events of 512 KiB of them, then
      // 100 AI deltas whose text pieces are 64 KiB of them (10 MiB of merged text).
      '/controls': async (req, sock) => {
        sock.write(sseHead());
        const raw = Buffer.concat([Buffer.from('data: '), Buffer.alloc(512 * 1024, 1), Buffer.from('\n\n')]);
        for (let i = 0; i < 40; i++) await writeAll(sock, raw);
        const piece = Buffer.from(`data: ${delta('\x01'.repeat(64 * 1024))}\n\n`);
        for (let i = 0; i < 100; i++) await writeAll(sock, piece);
        sock.end();
      },
    });
    hugeNamesGzip = zlib.gzipSync(Buffer.concat(Array(HUGE_NAMES).fill(hugeNameEvent)), { level: 1 });
  });
  after(() => peer.close());

  test('AI deltas assemble into the merged text', async () => {
    const { id, json } = await start('sse', request({ url: peer.url('/delta') }));
    assert.deepEqual(json, { ok: true });
    const r = await pollUntil(app, id, ended);
    assert.equal(r.kind, 'sse');
    assert.equal(r.status_label, 'Stream Completed');
    assert.equal(r.merged_text, 'Hello');
    assert.deepEqual(frames(r), [
      ['sys', 'open', `Connected to ${peer.url('/delta')} (200 OK)`],
      ['in', 'message', delta('Hel')],
      ['in', 'message', delta('lo')],
      ['in', 'message', '[DONE]'],
      ['sys', 'close', 'Server closed SSE stream'],
    ]);
    assert.deepEqual(r.new_frames.map((f) => f.seq), [1, 2, 3, 4, 5]);
    const f = r.new_frames[1];
    assert.equal(f.size_bytes, Buffer.byteLength(f.data));
    assert.match(f.timestamp, /^\d\d:\d\d:\d\d\.\d\d\d$/);
    assert.equal(typeof f.elapsed_ms, 'number');
    const req = peer.log.find((q) => q.path === '/delta');
    assert.equal(req.method, 'GET');
    assert.equal(req.headers.accept, 'text/event-stream');
    assert.equal(req.headers['cache-control'], 'no-cache');
  });

  test('a caller that has part of the merged text gets only the rest', async () => {
    const { id } = await start('sse', request({ url: peer.url('/delta') }));
    await pollUntil(app, id, ended);
    const poll = async (from) => (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 99, merged_text_from: from })).json;
    const part = (a) => [a.merged_text, a.merged_text_from, a.merged_text_bytes];
    assert.deepEqual(part(await poll(3)), ['lo', 3, 5]);
    assert.deepEqual(part(await poll(0)), ['Hello', 0, 5]);
    assert.deepEqual(part(await poll(5)), ['', 5, 5]);
    assert.deepEqual(part(await poll(9)), ['Hello', 0, 5]);
  });

  test('the merged text stops at 16 MiB with one notice, and the frames go on', async () => {
    const before = rssMib(app.proc.pid);
    const { id } = await start('sse', request({ url: peer.url('/deltas-100') }));
    // Polled as the page polls: new frames and the new part of the merged text.
    let after = 0;
    let merged = 0;
    const notices = [];
    let peak = 0;
    let r;
    do {
      r = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: after, merged_text_from: merged })).json;
      for (const f of r.new_frames) {
        assert.equal(f.seq, after + 1, 'no frame was missed');
        after = f.seq;
        if (f.direction === 'in') deltasPolled++;
        if (f.direction === 'sys' && f.event_type === 'error') notices.push(f.data);
      }
      merged = r.merged_text_bytes;
      peak = Math.max(peak, rssMib(app.proc.pid));
    } while (r.connected || r.new_frames.length || r.merged_text);
    assert.equal(r.status_label, 'Stream Completed');
    assert.deepEqual(notices, ['Merged text reached its limit of 16777216 bytes: later pieces are not added']);
    // 256 pieces of 64 KiB fill it exactly; every event is still logged.
    assert.equal(merged, 16 * MiB);
    assert.equal(after, 1 + 1600 + 1 + 1);
    const grown = peak - before;
    assert.ok(grown < 16 + 64 + 64, `RSS grew by ${grown.toFixed(1)} MiB at its highest`);
  });

  test('an event that never ends is cut off at 16 MiB and memory stays bounded', async () => {
    const before = rssMib(app.proc.pid);
    const { id } = await start('sse', request({ url: peer.url('/endless-event') }));
    const r = await pollUntil(app, id, ended);
    assert.equal(r.status_label, 'Error: Event longer than 16777216 bytes: stream ended');
    assert.deepEqual(frames(r).slice(1), [
      ['in', 'message', 'first'],
      ['sys', 'error', 'Event longer than 16777216 bytes: stream ended'],
      ['sys', 'close', 'Stream ended by Tarmel: an event was longer than 16777216 bytes'],
    ]);
    assert.ok(endlessSent < 100 * MiB, `the server could send ${endlessSent} bytes`);
    const grown = rssMib(app.proc.pid) - before;
    assert.ok(grown < 16 + 64, `RSS grew by ${grown.toFixed(1)} MiB`);
  });

  test('event names of a megabyte keep their start, plain and gzip, and ended sessions of them hold next to nothing', async () => {
    const before = rssMib(app.proc.pid);
    let peak = before;
    const name = 'E'.repeat(256) + `<event name cut: ${HUGE_NAME} bytes>`;
    // About 1 GiB of names each: twice as they are, twice in 4.6 MB of gzip.
    for (const path of ['/huge-names', '/huge-names-gzip', '/huge-names', '/huge-names-gzip']) {
      const { id } = await start('sse', request({ url: peer.url(path) }));
      await pollUntil(app, id, ended, { afterSeq: 1e9, timeoutMs: 120000 });
      peak = Math.max(peak, rssMib(app.proc.pid));
      const { last, frames: log } = await pollLog(app, id);
      assert.equal(last.status_label, 'Stream Completed', path);
      // The open frame, 1,000 events and the close: the newest 802 are kept.
      assert.deepEqual([log.length, log[0].seq, log.at(-1).seq], [802, 201, 1002], path);
      const events = log.filter((f) => f.direction === 'in');
      assert.equal(events.length, 801, path);
      for (const f of events) assert.deepEqual([f.event_type, f.data], [name, 'x'], path);
    }
    assert.match(seen.gzip.headers['accept-encoding'], /gzip/);
    const grown = rssMib(app.proc.pid) - before;
    assert.ok(grown < 64 && peak - before < 64, `RSS grew by ${grown.toFixed(1)} MiB (at its highest ${(peak - before).toFixed(1)})`);
  });

  test('a poll answer stays within its bound over a log of control characters', async () => {
    const { id } = await start('sse', request({ url: peer.url('/controls') }));
    await pollUntil(app, id, ended, { afterSeq: 1e9, timeoutMs: 60000 });
    const { last, frames: log, merged, sizes } = await pollLog(app, id);
    assert.equal(last.status_label, 'Stream Completed');
    assert.deepEqual(log.map((f) => f.seq), Array.from({ length: 142 }, (_, i) => i + 1));
    assert.ok(log.slice(1, 41).every((f) => f.size_bytes === 512 * 1024 && f.data === '\x01'.repeat(512 * 1024)));
    assert.equal(merged, '\x01'.repeat(100 * 64 * 1024));
    // Unbounded, the first answer would have carried all of it: about 200 MiB of JSON.
    assert.ok(sizes.length > 10, `${sizes.length} answers`);
    assert.ok(Math.max(...sizes) <= ANSWER_BOUND, `answers of ${sizes.join(', ')} bytes`);
  });

  test('event names, data spacing, comments and CR LF', async () => {
    const { id } = await start('sse', request({ url: peer.url('/rules') }));
    const r = await pollUntil(app, id, ended);
    assert.deepEqual(frames(r).slice(1), [
      ['in', 'update', 'a\nb'],
      ['in', 'message', 'x'],
      ['in', 'message', ' y'],
      ['in', '', 'z'],
      ['in', 'chunk', 'Data: no'],
      ['in', 'ping', 'after ping'],
      ['in', 'message', 'last'],
      ['sys', 'close', 'Server closed SSE stream'],
    ]);
  });

  test('JSON lines without framing become chunks', async () => {
    const { id } = await start('sse', request({ url: peer.url('/ndjson') }));
    const r = await pollUntil(app, id, ended);
    assert.deepEqual(frames(r).slice(1, 3), [['in', 'chunk', '{"response":"Hi"}'], ['in', 'chunk', '{"response":" there"}']]);
    assert.equal(r.merged_text, 'Hi there');
  });

  test('an HTML error page is logged line by line', async () => {
    const { id } = await start('sse', request({ url: peer.url('/missing') }));
    const r = await pollUntil(app, id, ended);
    assert.equal(r.status_label, 'Stream Completed');
    assert.deepEqual(frames(r), [
      ['sys', 'open', `Connected to ${peer.url('/missing')} (404 Not Found)`],
      ['in', 'chunk', '<html>'],
      ['in', 'chunk', '<body>gone</body>'],
      ['in', 'chunk', '</html>'],
      ['sys', 'close', 'Server closed SSE stream'],
    ]);
  });

  test('a character split between two pieces arrives whole', async () => {
    const { id } = await start('sse', request({ url: peer.url('/split') }));
    const r = await pollUntil(app, id, ended);
    assert.deepEqual(frames(r).slice(1, 3), [['in', 'message', '{"response":"€"}'], ['in', 'message', '{"response":"😀"}']]);
    assert.equal(r.merged_text, '€😀');
  });

  test('a connection reset mid-stream is an error, not a completion', async () => {
    const { id } = await start('sse', request({ url: peer.url('/reset') }));
    const r = await pollUntil(app, id, ended);
    const f = frames(r);
    assert.deepEqual(f[1], ['in', 'message', delta('part')]);
    assert.equal(f[2][0], 'sys');
    assert.equal(f[2][1], 'error');
    assert.match(f[2][2], /^Failed reading response stream: /);
    assert.deepEqual(f[3], ['sys', 'close', 'Server closed SSE stream']);
    assert.equal(f.length, 4);
    assert.equal(r.status_label, `Error: ${f[2][2]}`);
    assert.equal(r.merged_text, 'part');
  });

  test('a long stream keeps its newest frames', async () => {
    const { id } = await start('sse', request({ url: peer.url('/many') }));
    const r = await pollUntil(app, id, ended);
    assert.equal(r.total_frames, 801);
    assert.equal(r.new_frames.length, 801);
    assert.equal(r.new_frames[0].seq, 401);
    assert.equal(r.new_frames.at(-1).seq, 1201);
    assert.equal(r.new_frames[0].data, '400');
    const later = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 1199 })).json;
    assert.deepEqual(later.new_frames.map((x) => x.seq), [1200, 1201]);
    assert.equal(later.total_frames, 801);
  });

  test('method, body and headers of the stream request', async () => {
    const cases = [
      ['none', { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, 'GET', '', undefined],
      ['json', { body_type: 'json', raw: '{"a":1}', url_encoded: [], multipart: [] }, 'POST', '{"a":1}', 'application/json'],
      ['multipart', { body_type: 'multipart', raw: '', url_encoded: [], multipart: [{ enabled: true, key: 'f', value: 'v', is_file: false }] }, 'POST', '', undefined],
      ['form', { body_type: 'form_url_encoded', raw: '', url_encoded: [kv('a', 'b c')], multipart: [] }, 'POST', 'a=b+c', 'application/x-www-form-urlencoded'],
    ];
    for (const [name, body, method, sent, type] of cases) {
      const { id } = await start('sse', request({ url: peer.url('/echo-request'), headers: [kv('X-Id', name)], body }));
      await pollUntil(app, id, ended);
      const req = seen[name];
      assert.equal(req.method, method, name);
      assert.equal(req.body.toString(), sent, name);
      assert.equal(req.headers['content-type'], type, name);
    }
  });

  test('a header value with a line break is refused before anything is sent', async () => {
    const before = peer.log.length;
    const { id } = await start('sse', request({ url: peer.url('/echo-request'), headers: [kv('X-A', 'a\r\nX-Injected: 1')] }));
    const r = await pollUntil(app, id, ended);
    assert.match(r.status_label, /^Error: /);
    assert.match(frames(r)[0][2], /^SSE connection failed: /);
    assert.equal(peer.log.length, before);
  });

  test('a refused connection and URL errors', async () => {
    const port = await unusedPort();
    const { id } = await start('sse', request({ url: `http://127.0.0.1:${port}/` }));
    const r = await pollUntil(app, id, ended);
    assert.deepEqual(r.new_frames.map((f) => [f.direction, f.event_type]), [['sys', 'error']]);
    assert.match(r.new_frames[0].data, /^SSE connection failed: Connection failed: /);
    assert.equal(r.status_label, `Error: ${r.new_frames[0].data.slice('SSE connection failed: '.length)}`);
    assert.deepEqual((await start('sse', request({ url: '  ' }))).json, { ok: false, error: 'URL trống — vui lòng nhập địa chỉ API.' });
    assert.deepEqual((await start('', request({ url: 'http://a b/' }))).json,
      { ok: false, error: 'URL không hợp lệ (http://a b/): invalid domain character' });
  });
});

describe('WebSocket', () => {
  let wss;
  let port;
  const peers = [];   // server-side sockets in connection order
  const pongs = [];
  const received = [];
  let holdHandshake = null;  // when set, the next handshake waits for it
  // Sixty text messages of 8 MiB, as fast as the connection takes them.
  const flood = async (sock) => {
    const chunk = Buffer.alloc(8 * MiB, 'f');
    for (let i = 0; i < 60 && sock.readyState === 1; i++) await new Promise((r) => sock.send(chunk, { binary: false }, r));
  };
  before(async () => {
    wss = new WebSocketServer({
      port: 0, host: '127.0.0.1',
      verifyClient: (info, cb) => (holdHandshake ? holdHandshake.then(() => cb(true)) : cb(true)),
    });
    await new Promise((r) => wss.on('listening', r));
    port = wss.address().port;
    wss.on('connection', (sock, req) => {
      const peer = { sock, req, closed: false, closeCode: null, messages: [] };
      peers.push(peer);
      sock.on('close', (code) => { peer.closed = true; peer.closeCode = code; });
      sock.on('pong', (d) => pongs.push(d.toString()));
      sock.on('message', (data, isBinary) => {
        const text = data.toString();
        peer.messages.push(text);
        received.push(text);
        if (text === 'echo me') sock.send('echo: ' + text);
        if (text === 'binary') { sock.send(Buffer.from([1, 2, 3, 4, 5])); sock.send(Buffer.alloc(0)); }
        if (text === 'ping') sock.ping('payload-1');
        if (text === 'close bye') sock.close(4000, 'bye');
        if (text === 'close empty') sock.close(1000, '');
        if (text === 'close bare') sock.close();
        if (text === 'drop') sock.terminate();
        if (text === 'bad utf8') sock.send(Buffer.from([0x68, 0xff, 0x69]), { binary: false });
        if (text === 'flood') flood(sock);
      });
    });
    // A server that picks a subprotocol whether or not one was offered.
    wss.on('headers', (headers, req) => {
      if (req.url === '/proto' && !req.headers['sec-websocket-protocol']) headers.push('Sec-WebSocket-Protocol: evil');
    });
  });
  after(() => new Promise((r) => { for (const c of wss.clients) c.terminate(); wss.close(r); }));

  const wsUrl = (p = '/chat') => `ws://127.0.0.1:${port}${p}`;
  const send = async (id, message) => (await rpc(app, '/rpc/stream/send', { session_id: id, message })).json;
  async function open(req = {}) {
    const count = peers.length;
    const { id, json } = await start('ws', request({ method: 'WS', url: wsUrl(), ...req }));
    assert.deepEqual(json, { ok: true });
    await pollUntil(app, id, (r) => r.status_label !== 'Connecting WebSocket...');
    await waitFor(() => peers.length > count, 'the peer to see the connection');
    return { id, peer: peers[count] };
  }

  test('open, echo out and in, binary, ping', async () => {
    const { id } = await open();
    let r = await pollUntil(app, id, (x) => x.new_frames.length >= 1);
    assert.equal(r.kind, 'ws');
    assert.equal(r.connected, true);
    assert.equal(r.status_label, 'Connected (101 Switching Protocols)');
    assert.deepEqual(frames(r), [['sys', 'open', `Connected to ${wsUrl()} (101 Switching Protocols)`]]);

    const has = (data) => (x) => x.new_frames.some((f) => f.data === data);
    assert.deepEqual(await send(id, 'echo me'), { ok: true });
    await pollUntil(app, id, has('echo: echo me'));
    assert.deepEqual(await send(id, 'binary'), { ok: true });
    await pollUntil(app, id, has('<binary 0 bytes>'));
    assert.deepEqual(await send(id, 'ping'), { ok: true });
    await waitFor(() => pongs.includes('payload-1'), 'the pong with the ping payload');
    r = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 })).json;
    assert.deepEqual(frames(r).slice(1), [
      ['out', 'message', 'echo me'],
      ['in', 'text', 'echo: echo me'],
      ['out', 'message', 'binary'],
      ['in', 'binary', '<binary 5 bytes>'],
      ['in', 'binary', '<binary 0 bytes>'],
      ['out', 'message', 'ping'],
    ]);
    assert.equal(r.merged_text, '');
    await rpc(app, '/rpc/stream/stop', { session_id: id });
  });

  test('close frames: with a reason, with an empty one, without payload', async () => {
    for (const [command, text] of [['close bye', 'Connection closed: bye'], ['close empty', 'Connection closed: '], ['close bare', 'Connection closed: Normal closure']]) {
      const { id } = await open();
      await send(id, command);
      const r = await pollUntil(app, id, ended);
      assert.equal(r.status_label, 'Closed', command);
      assert.deepEqual(frames(r).at(-1), ['sys', 'close', text]);
      assert.deepEqual(await send(id, 'late'), { ok: false, error: 'Failed to send WebSocket message.' });
      const again = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 })).json;
      assert.equal(again.new_frames.length, r.new_frames.length);
    }
  });

  test('a text message that is not UTF-8 fails the connection', async () => {
    const { id, peer } = await open();
    await send(id, 'bad utf8');
    const r = await pollUntil(app, id, ended);
    assert.equal(r.status_label, 'Closed with Error');
    assert.deepEqual(frames(r).at(-1), ['sys', 'error', 'Receive error: UTF-8 encoding error']);
    await waitFor(() => peer.closed, 'the peer to see the close');
    assert.equal(peer.closeCode, 1007);
  });

  test('a subprotocol chosen by the server must have been offered', async () => {
    let { id } = await start('ws', request({ method: 'WS', url: wsUrl('/proto') }));
    const r = await pollUntil(app, id, ended);
    assert.equal(r.status_label, 'Connection Failed');
    assert.deepEqual(frames(r), [['sys', 'error', 'WebSocket error: WebSocket protocol error: the server chose the subprotocol "evil", which was not offered']]);
    ({ id } = await open({ url: wsUrl('/proto'), headers: [kv('Sec-WebSocket-Protocol', 'chat, evil')] }));
    assert.equal((await pollUntil(app, id, () => true)).status_label, 'Connected (101 Switching Protocols)');
    await rpc(app, '/rpc/stream/stop', { session_id: id });
  });

  test('an extension chosen by the server must have been offered', async () => {
    const peer = await startRawWsPeer({ extraHeaders: ['Sec-WebSocket-Extensions: permessage-deflate'] });
    try {
      const { id } = await start('ws', request({ method: 'WS', url: peer.url() }));
      const r = await pollUntil(app, id, ended);
      assert.equal(r.status_label, 'Connection Failed');
      assert.deepEqual(frames(r), [['sys', 'error', 'WebSocket error: WebSocket protocol error: the server chose the extension "permessage-deflate", which was not offered']]);
      await peer.conns[0].closed;
    } finally {
      await peer.close();
    }
  });

  // A raw server that writes `script` right after its answer and then holds the connection
  // open until the test is over: the session ends without the server letting go, with its
  // label and frame; it answers once with `code`, refuses sends, and drops the connection
  // itself.
  test('a close sent or received ends the session at once though the server keeps TCP open', async () => {
    const proto = 'Receive error: WebSocket protocol error: ';
    const cases = [
      ['close 4000 "bye"', () => serverFrame(8, closePayload(4000, 'bye')), 'Closed', ['sys', 'close', 'Connection closed: bye'], 4000],
      ['close without payload', () => serverFrame(8), 'Closed', ['sys', 'close', 'Connection closed: Normal closure'], 1000],
      ['text that is not UTF-8', () => serverFrame(1, Buffer.from([0x68, 0xff])), 'Closed with Error', ['sys', 'error', 'Receive error: UTF-8 encoding error'], 1007],
      ['close reason that is not UTF-8', () => serverFrame(8, closePayload(1000, Buffer.from([0xc3, 0x28]))), 'Closed with Error', ['sys', 'error', 'Receive error: UTF-8 encoding error'], 1007],
      ['close code 5000', () => serverFrame(8, closePayload(5000, 'x')), 'Closed with Error', ['sys', 'error', proto + 'The WebSocket close frame reason code was invalid'], 1002],
      ['close code 1005', () => serverFrame(8, closePayload(1005)), 'Closed with Error', ['sys', 'error', proto + 'The WebSocket close frame reason code was invalid'], 1002],
      ['close of one byte', () => serverFrame(8, Buffer.from([3])), 'Closed with Error', ['sys', 'error', proto + 'The WebSocket close frame payload size was invalid'], 1002],
      ['non-canonical length on the last fragment, nothing after it',
        () => Buffer.concat([serverFrame(1, 'Hel', { fin: false }), serverFrame(0, 'lo', { lengthForm: 16 })]),
        'Closed with Error', ['sys', 'error', proto + 'The WebSocket frame size was not canonical'], 1002],
      ['fragmented message over 16 MiB',
        () => Buffer.concat([serverFrame(1, Buffer.alloc(10 * MiB, 'a'), { fin: false }), serverFrame(0, Buffer.alloc(7 * MiB, 'b'))]),
        'Closed with Error', ['sys', 'error', 'Receive error: Space limit exceeded: The WebSocket message exceeded the locally configured limit'], 1009],
    ];
    for (const [name, script, label, last, code] of cases) {
      const peer = await startRawWsPeer({ onOpen: (conn, sock) => sock.write(script()) });
      try {
        const { id } = await start('ws', request({ method: 'WS', url: peer.url() }));
        // The server never closes its side: a session that waited for it would never end.
        const r = await pollUntil(app, id, ended);
        assert.equal(r.status_label, label, name);
        assert.deepEqual(frames(r).at(-1), last, name);
        assert.deepEqual(await send(id, 'late'), { ok: false, error: 'Failed to send WebSocket message.' }, name);
        // The client lets go of the connection itself, after its one close frame.
        const conn = peer.conns[0];
        await waitFor(() => conn.closedAt !== null, `${name}: the client to drop the connection`);
        assert.deepEqual(clientFrames(conn.data).map((f) => [f.opcode, f.code]), [[8, code]], name);
        const again = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 })).json;
        assert.deepEqual(frames(again), frames(r), name);
      } finally {
        await peer.close();
      }
    }
  });

  test('a close frame in the same write as the handshake answer', async () => {
    const peer = await startRawWsPeer({ extraHeaders: ['', serverFrame(8, closePayload(1001, 'early')).toString('latin1')] });
    try {
      const { id } = await start('ws', request({ method: 'WS', url: peer.url() }));
      const r = await pollUntil(app, id, ended);
      assert.deepEqual([r.status_label, frames(r).at(-1)], ['Closed', ['sys', 'close', 'Connection closed: early']]);
    } finally {
      await peer.close();
    }
  });

  test('a text of exactly 16 MiB goes out; one byte more is refused with its own text', async () => {
    const { id, peer } = await open();
    assert.deepEqual(await send(id, 'm'.repeat(16 * MiB)), { ok: true });
    await waitFor(() => peer.messages.length === 1, 'the 16 MiB text at the peer');
    assert.equal(peer.messages[0].length, 16 * MiB);
    assert.deepEqual(await send(id, 'm'.repeat(16 * MiB + 1)), { ok: false, error: 'WebSocket message too large: at most 16 MiB can be sent.' });
    await rpc(app, '/rpc/stream/stop', { session_id: id });
  });

  test('a stop closes with 1000 and gives the peer a second to answer', async () => {
    const { id, peer } = await open();
    await rpc(app, '/rpc/stream/stop', { session_id: id });
    await waitFor(() => peer.closed, 'the peer to see the close');
    assert.equal(peer.closeCode, 1000);

    // A peer that never answers: the connection is dropped about a second after the stop,
    // and the session keeps the stop's ending.
    const silent = await startSilentWsPeer();
    try {
      const other = await start('ws', request({ method: 'WS', url: `ws://127.0.0.1:${silent.port}/` }));
      await pollUntil(app, other.id, (x) => x.status_label.startsWith('Connected'));
      const stoppedAt = Date.now();
      await rpc(app, '/rpc/stream/stop', { session_id: other.id });
      // The peer never closes: the client drops the connection, not before its second.
      const conn = silent.conns[0];
      await waitFor(() => conn.closedAt !== null, 'the client to drop the connection');
      const waited = conn.closedAt - stoppedAt;
      assert.ok(waited >= 800, `dropped after ${waited} ms`);
      assert.deepEqual(firstClientFrame(conn.data), { opcode: 8, code: 1000 });
      const r = (await rpc(app, '/rpc/stream/poll', { session_id: other.id, after_seq: 0 })).json;
      assert.equal(r.status_label, 'Disconnected');
      assert.deepEqual(frames(r).at(-1), ['sys', 'close', 'Disconnected by client']);
    } finally {
      await silent.close();
    }
  });

  test('a flood of large messages keeps the log within 64 MiB', async () => {
    const before = rssMib(app.proc.pid);
    const { id } = await open();
    await send(id, 'flood');
    // The open frame, the text sent and sixty messages: the last is number 62. The log keeps
    // the newest seven (eight, with their event types, come to just over 64 MiB).
    const r = await pollUntil(app, id, (x) => x.new_frames.length > 0, { afterSeq: 61 });
    assert.deepEqual([r.total_frames, r.new_frames.map((f) => [f.seq, f.event_type, f.size_bytes])], [7, [[62, 'text', 8 * MiB]]]);
    await new Promise((resolve) => setTimeout(resolve, 200));
    const grown = rssMib(app.proc.pid) - before;
    assert.ok(grown < 64 + 64, `RSS grew by ${grown.toFixed(1)} MiB`);
    await rpc(app, '/rpc/stream/stop', { session_id: id });
  });

  test('ended sessions of 60 MiB each stay within the shared budget (256 MiB)', async () => {
    const big = new WebSocketServer({ port: 0, host: '127.0.0.1' });
    await new Promise((r) => big.on('listening', r));
    const text = Buffer.alloc(15 * MiB, 'f');
    big.on('connection', async (sock) => {
      for (let i = 0; i < 4; i++) await new Promise((r) => sock.send(text, { binary: false }, r));
      sock.close(1000, 'done');
    });
    try {
      const before = rssMib(app.proc.pid);
      let peak = before;
      const ids = [];
      // Six are enough to pass the budget; twenty are in the streams benchmark.
      for (let i = 0; i < 6; i++) {
        const { id } = await start('ws', request({ method: 'WS', url: `ws://127.0.0.1:${big.address().port}/` }));
        const r = await pollUntil(app, id, ended, { afterSeq: 1e9 });
        assert.equal(r.status_label, 'Closed');
        ids.push(id);
        peak = Math.max(peak, rssMib(app.proc.pid));
      }
      const grown = rssMib(app.proc.pid) - before;
      assert.ok(grown < 256 + 64, `RSS grew by ${grown.toFixed(1)} MiB (at its highest ${(peak - before).toFixed(1)})`);
      // The last session keeps its texts; the first ones keep their sizes and a marker.
      const first = (await pollLog(app, ids[0])).frames;
      assert.deepEqual(first.filter((f) => f.event_type === 'text').map((f) => [f.size_bytes, f.data]),
        Array(4).fill([15 * MiB, `<payload dropped to free memory: ${15 * MiB} bytes>`]));
      const { frames: last, sizes } = await pollLog(app, ids.at(-1));
      assert.deepEqual(last.filter((f) => f.event_type === 'text').map((f) => f.data.length), Array(4).fill(15 * MiB));
      assert.ok(Math.max(...sizes) <= 15 * MiB + 1024, `answers of ${sizes.join(', ')} bytes`);
    } finally {
      await new Promise((r) => big.close(r));
    }
  });

  test('a text of control characters larger than an answer comes alone, and other polls are answered while it goes out', async () => {
    const texts = [Buffer.alloc(15 * MiB, 1), Buffer.alloc(15 * MiB, 2)];
    const peer = await startRawWsPeer({ onOpen: (conn, sock) => sock.write(Buffer.concat(texts.map((t) => serverFrame(1, t)))) });
    const other = await startRawWsPeer();
    const held = net.connect(app.port, '127.0.0.1');
    try {
      const { id } = await start('ws', request({ method: 'WS', url: peer.url() }));
      await pollUntil(app, id, (x) => x.new_frames.length > 0, { afterSeq: 2, timeoutMs: 60000 });
      const { id: otherId } = await start('ws', request({ method: 'WS', url: other.url() }));
      // A poll whose answer (90 MiB of JSON) is not read: it stays on its way out.
      const chunks = [];
      const whole = new Promise((resolve) => held.on('end', resolve));
      held.on('data', (d) => chunks.push(d));
      const body = JSON.stringify({ session_id: id, after_seq: 1, merged_text_from: 0 });
      held.write(`POST /rpc/stream/poll HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
      await waitFor(() => chunks.length > 0, 'the first bytes of the large answer');
      held.pause();
      // Meanwhile the other session is polled as the page polls it, over and over.
      for (let i = 0; i < 20; i++) {
        const r = (await rpc(app, '/rpc/stream/poll', { session_id: otherId, after_seq: 0, merged_text_from: 0 })).json;
        assert.equal(r.exists, true);
      }
      assert.equal(held.readableEnded, false);
      held.resume();
      await whole;
      const text = answerText(Buffer.concat(chunks));
      const answer = JSON.parse(text.slice(text.indexOf('\r\n\r\n') + 4));
      assert.deepEqual(answer.new_frames.map((f) => [f.seq, f.size_bytes]), [[2, 15 * MiB]]);
      assert.equal(answer.new_frames[0].data, texts[0].toString());
      assert.ok(Buffer.byteLength(text) <= 6 * 15 * MiB + 1024, `${Buffer.byteLength(text)} bytes`);
      await rpc(app, '/rpc/stream/stop', { session_id: id });
      await rpc(app, '/rpc/stream/stop', { session_id: otherId });
    } finally {
      held.destroy();
      await peer.close();
      await other.close();
    }
  });

  test('a dropped connection ends the session', async () => {
    const { id } = await open();
    await send(id, 'drop');
    const r = await pollUntil(app, id, ended);
    assert.ok(['Closed', 'Closed with Error'].includes(r.status_label), r.status_label);
    assert.match(frames(r).at(-1)[2], /^(Remote peer closed socket|Receive error: IO error: )/);
  });

  test('handshake headers: rows replace, authorisation last, invalid rows left out', async () => {
    const { peer } = await open({
      headers: [kv('X-A', '1'), kv('x-a', '2'), kv('Bad Name', 'v'), kv('X-U', 'é'), kv('X-CR', 'a\r\nX-Injected: 1'),
        kv('Authorization', 'row'), kv('Host', 'custom.example:1')],
      auth: { type: 'bearer', token: ' abc ' },
      params: [kv('q', 'a b')],
    });
    const h = peer.req.headers;
    assert.equal(h['x-a'], '2');
    assert.equal(h.authorization, 'Bearer abc');
    assert.equal(h.host, 'custom.example:1');
    assert.equal(h['x-u'], undefined);
    assert.equal(h['x-cr'], undefined);
    assert.equal(h['x-injected'], undefined);
    assert.equal(peer.req.url, '/chat?q=a+b');
  });

  test('texts sent while connecting go out in order after the handshake', async () => {
    let release;
    holdHandshake = new Promise((r) => { release = r; });
    const count = peers.length;
    const { id } = await start('ws', request({ method: 'WS', url: wsUrl() }));
    assert.deepEqual(await send(id, 'first'), { ok: true });
    assert.deepEqual(await send(id, 'second'), { ok: true });
    const r = await pollUntil(app, id, () => true);
    assert.equal(r.status_label, 'Connecting WebSocket...');
    holdHandshake = null;
    release();
    await waitFor(() => peers.length > count && peers[count].messages.length >= 2, 'both texts');
    assert.deepEqual(peers[count].messages, ['first', 'second']);
    await rpc(app, '/rpc/stream/stop', { session_id: id });
  });

  test('a stop while connecting ends the session without a failure after it', async () => {
    let release;
    holdHandshake = new Promise((r) => { release = r; });
    const { id } = await start('ws', request({ method: 'WS', url: wsUrl() }));
    await rpc(app, '/rpc/stream/stop', { session_id: id });
    holdHandshake = null;
    release();
    const r = await pollUntil(app, id, ended);
    assert.equal(r.status_label, 'Disconnected');
    assert.deepEqual(frames(r), [['sys', 'close', 'Disconnected by client']]);
    const again = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 })).json;
    assert.deepEqual(frames(again), frames(r));
  });

  // The page sends start and stop as two calls; the stop may be served first. Then the
  // start enters its session stopped and opens nothing; sent at once, 30 pairs of each kind
  // leave no session connected and no connection at the peers.
  test('a stop that overtakes its start: nothing opens, whatever the order', async () => {
    let open = 0;
    const raw = await startRawServer({
      '/sse': async (req, sock) => {
        open++;
        sock.on('close', () => open--);
        await streamAnswer(['data: 1\n\n'], { end: false })(req, sock);
      },
    });
    const live = () => open + peers.filter((p) => p.req.url === '/owned' && !p.closed).length;
    const kinds = [['ws', wsUrl('/owned')], ['sse', raw.url('/sse')]];
    try {
      for (const [kind, url] of kinds) {
        const id = uuid();
        assert.deepEqual((await rpc(app, '/rpc/stream/stop', { session_id: id })).json, { ok: true });
        assert.deepEqual((await start(kind, request({ method: kind.toUpperCase(), url }), id)).json, { ok: true });
        const r = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 })).json;
        assert.deepEqual([r.connected, r.status_label, frames(r)], [false, 'Disconnected', [['sys', 'close', 'Disconnected by client']]], kind);
      }
      assert.equal(raw.log.length + peers.filter((p) => p.req.url === '/owned').length, 0, 'a stopped start connected');

      const ids = [];
      await Promise.all(Array.from({ length: 30 }, async (_, i) => {
        const [kind, url] = kinds[i % 2];
        const id = uuid();
        ids.push(id);
        await Promise.all([start(kind, request({ method: kind.toUpperCase(), url }), id), rpc(app, '/rpc/stream/stop', { session_id: id })]);
      }));
      for (const id of ids) {
        const r = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 })).json;
        assert.deepEqual([r.exists, r.connected, r.status_label], [true, false, 'Disconnected'], id);
      }
      await waitFor(() => live() === 0, 'the peers to see every connection closed');
    } finally {
      await raw.close();
    }
  });

  test('a server that answers the handshake with 200', async () => {
    const server = http.createServer((req, res) => { res.writeHead(200, { 'content-length': 2 }); res.end('no'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const { id } = await start('ws', request({ method: 'WS', url: `127.0.0.1:${server.address().port}/` }));
    const r = await pollUntil(app, id, ended);
    server.close();
    assert.equal(r.status_label, 'Connection Failed');
    assert.equal(frames(r).length, 1);
    assert.match(frames(r)[0][2], /^WebSocket error: HTTP error: 200 OK/);
  });

  test('a refused upgrade is read to the end of its head only, never its body or trailers', async () => {
    // A 200 whose chunked body ends in trailer lines that never stop (a status-like one among
    // them): the session fails with the head's status while the server is still writing.
    let written = 0;
    let closed;
    const gone = new Promise((r) => { closed = r; });
    const server = net.createServer(async (sock) => {
      sock.on('error', () => {});
      sock.on('close', closed);
      sock.write('HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n');
      const lines = Buffer.from('a: b\r\n'.repeat(899) + 'HTTP/1.1: 2\r\n');
      while (!sock.destroyed && written < 256 * MiB) {
        written += lines.length;
        if (!sock.write(lines)) await drained(sock);
      }
      sock.destroy();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const { id } = await start('ws', request({ method: 'WS', url: `127.0.0.1:${server.address().port}/` }));
    const r = await pollUntil(app, id, ended);
    await gone;
    server.close();
    assert.equal(r.status_label, 'Connection Failed');
    assert.equal(frames(r).length, 1);
    assert.match(frames(r)[0][2], /^WebSocket error: HTTP error: 404 Not Found/);
    assert.ok(written < 256 * MiB, `the server wrote ${written} bytes before the session ended`);
  });

  test('a refused connection', async () => {
    const { id } = await start('ws', request({ method: 'WS', url: `ws://127.0.0.1:${await unusedPort()}/` }));
    const r = await pollUntil(app, id, ended);
    assert.equal(r.status_label, 'Connection Failed');
    assert.match(frames(r)[0][2], /^WebSocket error: IO error: /);
  });

  test('start errors', async () => {
    const cases = [
      ['', 'WebSocket URL is empty.'],
      ['ws://a b/', 'Invalid WebSocket URL: invalid domain character'],
      ['ws://localhost:99999', 'Invalid WebSocket URL: invalid port number'],
      ['ws://[::1', 'Invalid WebSocket URL: invalid IPv6 address'],
    ];
    for (const [url, error] of cases) {
      assert.deepEqual((await start('ws', request({ method: 'WS', url }))).json, { ok: false, error }, url);
    }
  });

  test('wss against a local CA, and a certificate for another name', async () => {
    const server = https.createServer({ cert: ca.cert, key: ca.key });
    const secure = new WebSocketServer({ server });
    secure.on('connection', (sock) => sock.on('message', (d) => sock.send('tls: ' + d)));
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const p = server.address().port;
    try {
      const { id } = await start('ws', request({ method: 'WS', url: `wss://localhost:${p}/s` }));
      let r = await pollUntil(app, id, (x) => x.status_label !== 'Connecting WebSocket...');
      assert.equal(r.status_label, 'Connected (101 Switching Protocols)');
      await send(id, 'hi');
      r = await pollUntil(app, id, (x) => x.new_frames.some((f) => f.data === 'tls: hi'));
      await rpc(app, '/rpc/stream/stop', { session_id: id });

      // The certificate names localhost only: an address is refused.
      const other = await start('ws', request({ method: 'WS', url: `wss://127.0.0.1:${p}/s` }));
      r = await pollUntil(app, other.id, ended);
      assert.equal(r.status_label, 'Connection Failed');
      assert.match(frames(r)[0][2], /^WebSocket error: TLS error: /);
    } finally {
      for (const c of secure.clients) c.terminate();
      await new Promise((r) => server.close(r));
    }
  });

  test('sends, stops and restarts under one id', async () => {
    assert.deepEqual(await send(uuid(), 'x'), { ok: false, error: 'WebSocket session not active.' });
    const { id, peer } = await open();
    assert.deepEqual(await send(id, 'hello'), { ok: true });
    await waitFor(() => peer.messages.includes('hello'), 'the text at the peer');

    // A new start under the same id stops the first session and replaces it.
    const raw = await startRawServer({ '/sse': streamAnswer(['data: 1\n\n'], { end: false }) });
    await start('WS', request({ url: raw.url('/sse') }), id);
    await waitFor(() => peer.closed, 'the first connection to close');
    let r = await pollUntil(app, id, (x) => x.new_frames.length >= 2);
    assert.equal(r.kind, 'sse');
    assert.equal(r.connected, true);
    assert.deepEqual(await send(id, 'x'), { ok: false, error: 'WebSocket is disconnected.' });

    assert.deepEqual((await rpc(app, '/rpc/stream/stop', { session_id: id })).json, { ok: true });
    assert.deepEqual((await rpc(app, '/rpc/stream/stop', { session_id: id })).json, { ok: true });
    r = (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 })).json;
    assert.equal(r.status_label, 'Disconnected');
    assert.deepEqual(frames(r).filter((f) => f[2] === 'Disconnected by client').length, 1);
    assert.deepEqual(await send(id, 'x'), { ok: false, error: 'WebSocket is disconnected.' });
    await raw.close();
  });

  test('route bodies', async () => {
    assert.deepEqual(await rpc(app, '/rpc/stream/stop', 'nonsense').then((a) => [a.status, a.json]), [200, { ok: true }]);
    for (const route of ['start', 'poll', 'send']) {
      const a = await rpc(app, `/rpc/stream/${route}`, '{"session_id":1}');
      assert.deepEqual([a.status, a.json], [400, { error: 'Invalid JSON' }], route);
    }
    const idle = await rpc(app, '/rpc/stream/poll', { session_id: 'never', after_seq: 0 });
    assert.equal(idle.raw.body, '{"exists":false,"kind":"","connected":false,"status_label":"Idle","elapsed_ms":0,"total_frames":0,"merged_text":"","new_frames":[]}');
    const asked = await rpc(app, '/rpc/stream/poll', { session_id: 'never', after_seq: 0, merged_text_from: 4 });
    assert.equal(asked.raw.body, '{"exists":false,"kind":"","connected":false,"status_label":"Idle","elapsed_ms":0,"total_frames":0,"merged_text":"","merged_text_from":0,"merged_text_bytes":0,"new_frames":[]}');
  });
});

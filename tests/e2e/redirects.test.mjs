// Redirects followed by sends and streams: a hop keeps nothing of its body (it is neither made
// into text nor held nor shown as stream events, and a body that never ends does not hold up
// the follow), and a server that closes its connection after a redirect is followed anyway.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { pollUntil, ended, startRawServer, streamAnswer } from './lib/stream_peers.mjs';
import { startTarget } from './lib/target_server.mjs';
import { peakMib, resetPeak, rssMib } from './lib/proc_meter.mjs';
import { request, uuid } from './lib/records.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const MiB = 1 << 20;

let app;
before(async () => { app = await startTarmel(); });
after(async () => { assert.equal(await app.stop(), 0); });

const send = (url, over = {}) =>
  rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url, ...over }) }, { waitMs: 120000 });

async function stream(url) {
  const id = uuid();
  const req = request({ url, method: 'SSE' });
  const { json } = await rpc(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: req });
  assert.equal(json.ok, true, json.error);
  const last = await pollUntil(app, id, ended, { timeoutMs: 60000 });
  return last.new_frames.map((f) => [f.direction, f.event_type, f.data]);
}

describe('a redirect hop keeps nothing of its body', () => {
  let target;
  before(async () => {
    target = await startTarget({});
    // 340 MiB of 0xFF (a text of 1 GiB) and of ASCII, each about 340 KB gzipped.
    const bodies = { ill: zlib.gzipSync(Buffer.alloc(340 * MiB, 0xff), { level: 9 }), ok: zlib.gzipSync(Buffer.alloc(340 * MiB, 'a'), { level: 9 }) };
    for (const [kind, body] of Object.entries(bodies)) {
      target.routes[`/${kind}`] = (r, res) => {
        const left = Number(new URLSearchParams(r.url.split('?')[1]).get('n'));
        if (left === 0) return res.writeHead(200, { 'content-type': 'text/plain' }).end('end');
        res.writeHead(302, { location: `/${kind}?n=${left - 1}`, 'content-type': 'text/plain', 'content-encoding': 'gzip' });
        res.on('error', () => {});
        res.end(body);
      };
    }
  });
  after(() => target.close());

  for (const hops of [3, 10]) {
    test(`${hops} hops of 340 MiB of ill-formed bytes are followed as fast as valid ones, and nothing of them is held`, async () => {
      const timed = async (kind) => {
        resetPeak(app);
        const base = rssMib(app);
        const start = Date.now();
        const { json: out } = await send(target.url(`/${kind}?n=${hops}`));
        assert.equal(out.ok, true, `${kind}: ${out.error}`);
        assert.deepEqual([out.response.status, out.response.body_raw, out.response.final_url], [200, 'end', target.url(`/${kind}?n=0`)]);
        return { ms: Date.now() - start, peak: peakMib(app) - base };
      };
      await timed('ok');  // connections and threads warmed
      const valid = await timed('ok');
      const ill = await timed('ill');
      assert.ok(ill.ms < 3 * valid.ms + 1000, `ill-formed hops took ${ill.ms} ms, valid ones ${valid.ms} ms`);
      for (const [kind, t] of [['valid', valid], ['ill-formed', ill]]) {
        assert.ok(t.peak < 64, `${kind} hops: peak ${t.peak.toFixed(1)} MiB above the start`);
      }
    });
  }
});

describe('a server that closes its connection after a redirect', () => {
  let peer;
  // The redirect is a whole answer without "Connection: close"; then the server closes at once,
  // a few milliseconds later, or when the follow-up comes on that connection.
  const closing = {
    'at once': (sock) => sock.end(),
    'a few ms later': (sock) => setTimeout(() => sock.destroy(), 3),
    'when the follow-up comes': (sock) => sock.once('data', () => sock.destroy()),
  };
  before(async () => {
    const routes = {
      '/target': async (req, sock) => sock.end('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\ntarget'),
      '/stream': streamAnswer(['data: from-target\n\n']),
    };
    for (const [name, close] of Object.entries(closing)) {
      for (const to of ['/target', '/stream']) {
        routes[`/go-${to.slice(1)}-${name.replaceAll(' ', '-')}`] = async (req, sock) => {
          sock.write(`HTTP/1.1 302 Found\r\nLocation: ${to}\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nmoved`);
          close(sock);
        };
      }
    }
    peer = await startRawServer(routes);
  });
  after(() => peer.close());

  for (const name of Object.keys(closing)) {
    const path = (to) => `/go-${to}-${name.replaceAll(' ', '-')}`;
    test(`${name}: followed 10 of 10 by a send and by a stream`, async () => {
      for (let i = 0; i < 10; i++) {
        const { json: out } = await send(peer.url(path('target')));
        assert.equal(out.ok, true, `send ${i}: ${out.error}`);
        assert.equal(out.response.body_raw, 'target', `send ${i}`);
      }
      for (let i = 0; i < 10; i++) {
        const frames = await stream(peer.url(path('stream')));
        assert.deepEqual(frames, [
          ['sys', 'open', `Connected to ${peer.url(path('stream'))} (200 OK)`],
          ['in', 'message', 'from-target'],
          ['sys', 'close', 'Server closed SSE stream'],
        ], `stream ${i}`);
      }
    });
  }
});

describe('a stream shows only the events of its redirect\'s target', () => {
  let peer;
  before(async () => {
    // (This peer answers one request per connection: it says so.)
    const redirect = (to, body, { length = true, end = true } = {}) => async (req, sock) => {
      sock.write(`HTTP/1.1 302 Found\r\nLocation: ${to}\r\nContent-Type: text/event-stream\r\nConnection: close\r\n` +
        (length ? `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}` : `Transfer-Encoding: chunked\r\n\r\n${body.length.toString(16)}\r\n${body}\r\n`));
      if (!end) {
        // A body that never ends: more of it every 50 ms until the connection goes.
        const timer = setInterval(() => {
          if (sock.destroyed) return clearInterval(timer);
          sock.write(`${body.length.toString(16)}\r\n${body}\r\n`);
        }, 50);
        sock.on('close', () => clearInterval(timer));
      }
    };
    peer = await startRawServer({
      '/target': streamAnswer(['data: from-target\n\n', 'event: update\ndata: second\n\n']),
      '/event-body': redirect('/target', 'data: from-302\n\n'),
      '/html-body': redirect('/target', '<html>\n<body>Moved</body>\n</html>\n'),
      '/endless-body': redirect('/target', 'data: from-302\n\n', { length: false, end: false }),
      '/hops': redirect('/event-body', 'data: first-302\n\n'),
    });
  });
  after(() => peer.close());

  for (const [what, path] of [
    ['a redirect whose body is an event', '/event-body'],
    ['a redirect whose body is a page', '/html-body'],
    ['a redirect whose body never ends', '/endless-body'],
    ['two redirects', '/hops'],
  ]) {
    test(what, async () => {
      const frames = await stream(peer.url(path));
      assert.deepEqual(frames, [
        ['sys', 'open', `Connected to ${peer.url(path)} (200 OK)`],
        ['in', 'message', 'from-target'],
        ['in', 'update', 'second'],
        ['sys', 'close', 'Server closed SSE stream'],
      ]);
    });
  }
});

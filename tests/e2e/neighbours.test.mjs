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
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { startTarget } from './lib/target_server.mjs';
import { request, uuid } from './lib/records.mjs';
import { dropKeptBody, neighbourWaits as waitsOf } from './lib/neighbour_waits.mjs';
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
      await neighbourWaits();  // connections and threads warmed
      let done = false;
      const start = Date.now();
      const large = send(big.url(path), uuid(), over).finally(() => { done = true; });
      const waits = [];
      while (!done) waits.push(await neighbourWaits());
      const { json: out } = await large;
      largeMs[path] = Date.now() - start;
      const bound = boundOf(largeMs[path]);
      assert.equal(out.ok, true, out.error);
      if (over.extractors) assert.deepEqual(out.extracted_vars, [{ variable: 'token', value_preview: 'abc123', secret: false }]);
      const worst = (key) => Math.max(...waits.map((w) => w[key]));
      assert.ok(worst('tinyMs') < bound, `a tiny send waited ${worst('tinyMs')} ms, the large one took ${largeMs[path]} ms`);
      assert.ok(worst('cancelMs') < bound, `a cancel waited ${worst('cancelMs')} ms, the large send took ${largeMs[path]} ms`);
      // The large send took long enough for the neighbours to be measured along the way.
      assert.ok(waits.length >= 3, `${waits.length} rounds of neighbours`);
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

// The text an answer body becomes on every road out of the program: inline in /rpc/send, kept
// apart and taken by /rpc/response-body or over its WebSocket, both sides of /rpc/compare-envs,
// and what the extractors read. Bytes cut inside a character become one U+FFFD per maximal
// subpart, also when every cut is three bytes long, so that the text has the bytes' length.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';

import { startTarget } from './lib/target_server.mjs';
import { request, uuid } from './lib/records.mjs';
import { answerText, raw, rpc, startTarmel } from './lib/tarmel.mjs';

const R = '\uFFFD';
const KiB = 1024;
const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p))));
const repeat = (unit, size) => Buffer.concat(Array(Math.ceil(size / unit.length)).fill(unit));
const cut4 = [0xf0, 0x9f, 0x98];  // a four-byte character cut after three
const cut3 = [0xe2, 0x82];  // a three-byte character cut after two
const mixed = bytes('Caf\u00e9 ', cut4, 'x', cut3, [0xf4, 0x8f, 0xbf]);

// Each row: the bytes a server sends, the exact text they must become, and for JSON rows the
// token the extractor must find.
const rows = [
  {
    name: 'a small JSON body with a character cut after three bytes',
    bytes: bytes('{"token":"abc123","note":"Caf\u00e9 ', cut4, '"}'),
    text: `{"token":"abc123","note":"Caf\u00e9 ${R}"}`,
    type: 'application/json',
    token: 'abc123',
  },
  {
    name: 'every cut three bytes long (the text as long as the bytes)',
    bytes: repeat(bytes('a', cut4), 700 * KiB),
    text: `a${R}`.repeat(Math.ceil(700 * KiB / 4)),
  },
  {
    name: 'every cut two bytes long',
    bytes: repeat(bytes('x', cut3), 700 * KiB),
    text: `x${R}`.repeat(Math.ceil(700 * KiB / 3)),
  },
  {
    name: 'a large JSON body with both cuts',
    bytes: bytes('{"token":"t-9","note":"', repeat(mixed, 600 * KiB), '"}'),
    text: `{"token":"t-9","note":"${`Caf\u00e9 ${R}x${R}${R}`.repeat(Math.ceil(600 * KiB / mixed.length))}"}`,
    type: 'application/json',
    token: 't-9',
  },
];

let app;
let target;
before(async () => {
  app = await startTarmel();
  target = await startTarget({});
  rows.forEach((row, i) => {
    target.routes[`/row${i}`] = (r, res) => {
      res.writeHead(200, { 'content-type': row.type ?? 'text/plain' });
      res.end(row.bytes);
    };
  });
});
after(async () => {
  await target.close();
  assert.equal(await app.stop(), 0);
});

const send = (i, extra = {}, over = {}) => rpc(app, '/rpc/send',
  { call_id: uuid(), request: request({ url: target.url(`/row${i}`), ...over }), ...extra }, { waitMs: 60000 });

async function takeOverRpc(ref) {
  const payload = JSON.stringify({ ref });
  const head = `POST /rpc/response-body HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
  const { text } = await raw(app.port, [head + payload], { waitMs: 60000 });
  assert.match(text, /^HTTP\/1\.1 200 /);
  return text.slice(text.indexOf('\r\n\r\n') + 4);
}

const takeOverWebSocket = (ref) => new Promise((resolve, reject) => {
  const ws = new WebSocket(`ws://${app.host()}/rpc/response-body?ref=${ref}&t=${app.token}`, { origin: `http://${app.host()}` });
  const parts = [];
  ws.on('message', (data) => parts.push(data));
  ws.on('close', (code) => (code === 1000 ? resolve(answerText(Buffer.concat(parts))) : reject(new Error(`closed ${code}`))));
  ws.on('error', reject);
});

describe('cut characters become one replacement each on every road', () => {
  for (const [i, row] of rows.entries()) {
    test(row.name, async () => {
      const same = (got, where) => assert.ok(got === row.text, `${where}: ${got.length} chars, ${row.text.length} expected`);
      const inline = (await send(i)).json;
      assert.equal(inline.ok, true, inline.error);
      assert.equal(inline.response.size_bytes, row.bytes.length);
      same(inline.response.body_raw, 'inline');
      if (row.bytes.length <= 262144) same(inline.response.body_pretty.replace(/\n\s*/g, '').replace(/": /g, '":'), 'pretty');

      if (row.bytes.length >= 512 * KiB) {
        const apart = (await send(i, { body_apart: true })).json;
        assert.equal(apart.ok, true, apart.error);
        same(await takeOverRpc(apart.body_ref), '/rpc/response-body');
        const again = (await send(i, { body_apart: true })).json;
        same(await takeOverWebSocket(again.body_ref), 'WebSocket');
      }

      const { json: both } = await rpc(app, '/rpc/compare-envs', { request: request({ url: target.url(`/row${i}`) }), env_a_id: null, env_b_id: null }, { waitMs: 60000 });
      for (const side of [both.left, both.right]) {
        assert.equal(side.ok, true, side.error);
        same(side.response.body_raw, 'compare-envs');
      }

      if (row.token) {
        const extractors = [{ enabled: true, source: 'body', path: '$.token', variable: 'token', secret: false }];
        const { json: out } = await send(i, {}, { extractors });
        assert.equal(out.ok, true, out.error);
        assert.deepEqual(out.extracted_vars, [{ variable: 'token', value_preview: row.token, secret: false }]);
      }
    });
  }
});

// What /rpc/send puts on the wire where the user's rows could change it: blank header
// values, framing headers, redirects, and hosts that cannot be looked up.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { json, startTarget } from './lib/target_server.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const uuid = () => crypto.randomUUID();
const kv = (key, value) => ({ enabled: true, key, value });

function request(over = {}) {
  return {
    id: uuid(), name: 'Req', method: 'GET', url: '', params: [], headers: [], auth: { type: 'none' },
    body: { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, extractors: [], ...over,
  };
}
const rawBody = (raw) => ({ body_type: 'raw_text', raw, url_encoded: [], multipart: [] });

let app;
let target;
before(async () => {
  app = await startTarmel();
  target = await startTarget({
    '/echo': (r, res) => json(res, { method: r.method, body: r.body.toString('utf8') }),
  });
});
after(async () => {
  await target.close();
  assert.equal(await app.stop(), 0);
});

const send = async (req) => (await rpc(app, '/rpc/send', { call_id: uuid(), request: req })).json;

describe('/rpc/send framing and headers', () => {
  test('a header value of blanks goes out empty and still replaces the client default', async () => {
    const n = target.log.length;
    const out = await send(request({
      url: target.url('/echo'),
      headers: [kv('X-Blank', '   '), kv('User-Agent', ' \t'), kv('Accept', ' ')],
    }));
    assert.equal(out.ok, true, out.error);
    assert.deepEqual(target.header(n, 'x-blank'), ['']);
    assert.deepEqual(target.header(n, 'user-agent'), ['']);
    assert.deepEqual(target.header(n, 'accept'), ['']);
  });

  test('a Content-Length that disagrees with the body fails before anything is sent', async () => {
    const n = target.log.length;
    let out = await send(request({ method: 'POST', url: target.url('/echo'), headers: [kv('Content-Length', '3')], body: rawBody('abcdef') }));
    assert.equal(out.ok, false);
    assert.equal(out.error, 'HTTP error: Content-Length header says 3 bytes but the body is 6 bytes');
    out = await send(request({ method: 'PUT', url: target.url('/echo'), headers: [kv('Content-Length', '60')], body: rawBody('abc') }));
    assert.equal(out.error, 'HTTP error: Content-Length header says 60 bytes but the body is 3 bytes');
    assert.equal(target.log.length, n, 'nothing reached the server');

    // Agreeing framing headers are sent as they are, and the next request on the kept-alive
    // connection arrives whole.
    out = await send(request({ method: 'POST', url: target.url('/echo'), headers: [kv('Content-Length', '6')], body: rawBody('abcdef') }));
    assert.deepEqual(JSON.parse(out.response.body_raw), { method: 'POST', body: 'abcdef' });
    out = await send(request({ method: 'PATCH', url: target.url('/echo'), headers: [kv('Transfer-Encoding', 'chunked')], body: rawBody('chunks') }));
    assert.deepEqual(JSON.parse(out.response.body_raw), { method: 'PATCH', body: 'chunks' });
    assert.deepEqual(target.header(n + 1, 'transfer-encoding'), ['chunked']);
    out = await send(request({ method: 'POST', url: target.url('/echo'), body: rawBody('xyz') }));
    assert.deepEqual(JSON.parse(out.response.body_raw), { method: 'POST', body: 'xyz' });
    assert.deepEqual(target.log.slice(n).map((r) => r.path), ['/echo', '/echo', '/echo']);
  });

  test('an unfilled {{baseUrl}} host gives the connection-failure text', async () => {
    const out = await send(request({ url: '{{baseUrl}}/users' }));
    assert.equal(out.ok, false);
    assert.equal(out.error, 'Connection failed: error sending request for url (https://{{baseurl}}/users)');
  });
});

describe('/rpc/send redirects', () => {
  before(() => {
    target.routes['*'] = (r, res) => {
      const m = /^\/to\/(\d+)$/.exec(r.path);
      if (m) {
        res.writeHead(Number(m[1]), { location: '/echo', 'content-length': 0 });
        res.end();
        return;
      }
      if (r.path === '/away') {
        res.writeHead(302, { location: `http://localhost:${target.port}/echo`, 'content-length': 0 });
        res.end();
        return;
      }
      res.writeHead(404);
      res.end();
    };
  });

  const cases = [
    [303, 'DELETE', 'GET', ''],
    [303, 'PUT', 'GET', ''],
    [301, 'POST', 'GET', ''],
    [302, 'POST', 'GET', ''],
    [301, 'PUT', 'PUT', 'payload'],
    [302, 'PATCH', 'PATCH', 'payload'],
    [307, 'POST', 'POST', 'payload'],
    [308, 'DELETE', 'DELETE', 'payload'],
  ];
  for (const [code, method, then, body] of cases) {
    test(`${code} after ${method}: ${then}${body ? ' with' : ' without'} the body`, async () => {
      const n = target.log.length;
      const out = await send(request({ method, url: target.url(`/to/${code}`), body: rawBody('payload') }));
      assert.equal(out.ok, true, out.error);
      assert.deepEqual(JSON.parse(out.response.body_raw), { method: then, body });
      const second = n + 1;
      assert.equal(target.log[second].path, '/echo');
      assert.deepEqual(target.header(second, 'content-type'), body ? ['text/plain; charset=utf-8'] : []);
      if (!body) assert.deepEqual(target.header(second, 'content-length'), []);
    });
  }

  test('authorisation and cookies are not carried to another host', async () => {
    const n = target.log.length;
    const out = await send(request({
      url: target.url('/away'),
      headers: [kv('Cookie', 'session=1'), kv('X-Keep', 'yes')],
      auth: { type: 'bearer', token: 'secret' },
    }));
    assert.equal(out.ok, true, out.error);
    assert.equal(out.response.final_url, `http://localhost:${target.port}/echo`);
    assert.deepEqual(target.header(n, 'authorization'), ['Bearer secret']);
    assert.deepEqual(target.header(n + 1, 'authorization'), []);
    assert.deepEqual(target.header(n + 1, 'cookie'), []);
    assert.deepEqual(target.header(n + 1, 'x-keep'), ['yes']);
  });
});

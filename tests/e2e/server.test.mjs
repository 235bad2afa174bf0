// The loopback server's decisions, byte for byte, against a running `tarmel --headless`.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { parseAnswer, raw, startTarmel } from './lib/tarmel.mjs';

let app;
before(async () => { app = await startTarmel(); });
after(async () => { assert.equal(await app.stop(), 0); });

const FORBIDDEN = '{"error":"Forbidden"}';
const NOT_FOUND = '{"error":"Not Found"}';
const HEAD_LIMIT = 65536;

function req(method, path, headers = {}, body = '') {
  const h = { Host: app.host(), ...headers };
  let s = `${method} ${path} HTTP/1.1\r\n`;
  for (const [k, v] of Object.entries(h)) if (v !== null) s += `${k}: ${v}\r\n`;
  return s + '\r\n' + body;
}
const tok = () => ({ 'X-Quellon-Token': app.token });

describe('decisions table', () => {
  // Each case: request text (built lazily, the port and token are known only at run time),
  // expected status and, when given, the exact body.
  const cases = [
    ['page with t', () => req('GET', `/?t=${app.token}`), 200],
    ['page with t among other parameters', () => req('GET', `/?x=1&t=${app.token}`), 200],
    ['page with token header', () => req('GET', '/', tok()), 200],
    ['page without token', () => req('GET', '/'), 403, FORBIDDEN],
    ['/?x without token', () => req('GET', '/?x'), 403, FORBIDDEN],
    ['page with a wrong t', () => req('GET', `/?t=${app.token.replace(/.$/, (c) => (c === '0' ? '1' : '0'))}`), 403, FORBIDDEN],
    ['page with an older token form (upper case)', () => req('GET', `/?t=${app.token.toUpperCase()}`), 403, FORBIDDEN],
    ['HEAD of / without token', () => req('HEAD', '/'), 403, FORBIDDEN],
    ['OPTIONS preflight', () => req('OPTIONS', '/rpc/bootstrap', { Origin: `http://127.0.0.1:${app.port}` }), 403, FORBIDDEN],
    ['favicon GET', () => req('GET', '/favicon.ico'), 204, ''],
    ['favicon POST', () => req('POST', '/favicon.ico'), 204, ''],
    ['favicon DELETE', () => req('DELETE', '/favicon.ico'), 204, ''],
    ['favicon with query is not the favicon', () => req('GET', '/favicon.ico?x'), 403, FORBIDDEN],
    ['bootstrap with token', () => req('GET', '/rpc/bootstrap', tok()), 200],
    ['bootstrap via localhost', () => req('GET', '/rpc/bootstrap', { ...tok(), Host: `localhost:${app.port}` }), 200],
    ['bootstrap with own Origin', () => req('GET', '/rpc/bootstrap', { ...tok(), Origin: `http://127.0.0.1:${app.port}` }), 200],
    ['token header name in any case, value trimmed', () => `GET /rpc/bootstrap HTTP/1.1\r\nHost: ${app.host()}\r\n  x-QUELLON-tOkEn :  ${app.token}  \r\n\r\n`, 200],
    ['last of two token headers counts', () => req('GET', '/rpc/bootstrap', { 'X-Quellon-Token': 'nope' }).replace('\r\n\r\n', `\r\nX-Quellon-Token: ${app.token}\r\n\r\n`), 200],
    ['missing token', () => req('GET', '/rpc/bootstrap'), 403, FORBIDDEN],
    ['empty token', () => req('GET', '/rpc/bootstrap', { 'X-Quellon-Token': '' }), 403, FORBIDDEN],
    ['wrong token', () => req('GET', '/rpc/bootstrap', { 'X-Quellon-Token': '00000000-0000-4000-8000-000000000000' }), 403, FORBIDDEN],
    ['unknown path without token', () => req('GET', '/nope'), 403, FORBIDDEN],
    ['foreign Host even with token', () => req('GET', '/rpc/bootstrap', { ...tok(), Host: `evil.example:${app.port}` }), 403, FORBIDDEN],
    ['foreign Host for the page', () => req('GET', `/?t=${app.token}`, { Host: 'rebound.example' }), 403, FORBIDDEN],
    ['Host with another port', () => req('GET', '/rpc/bootstrap', { ...tok(), Host: `127.0.0.1:${app.port + 1}` }), 403, FORBIDDEN],
    ['no Host', () => req('GET', '/rpc/bootstrap', { ...tok(), Host: null }), 403, FORBIDDEN],
    ['two Host headers', () => req('GET', '/rpc/bootstrap', tok()).replace('\r\n\r\n', `\r\nHost: ${app.host()}\r\n\r\n`), 403, FORBIDDEN],
    ['foreign Origin', () => req('GET', '/rpc/bootstrap', { ...tok(), Origin: 'http://evil.example' }), 403, FORBIDDEN],
    ['Origin null', () => req('POST', '/rpc/history/clear', { ...tok(), Origin: 'null' }), 403, FORBIDDEN],
    ['foreign Origin for the favicon', () => req('GET', '/favicon.ico', { Origin: 'http://evil.example' }), 403, FORBIDDEN],
    ['lower-case get', () => req('get', '/rpc/bootstrap', tok()), 404, NOT_FOUND],
    ['trailing slash', () => req('GET', '/rpc/bootstrap/', tok()), 404, NOT_FOUND],
    ['query on a route', () => req('GET', '/rpc/bootstrap?x=1', tok()), 404, NOT_FOUND],
    ['POST on a GET route', () => req('POST', '/rpc/bootstrap', tok()), 404, NOT_FOUND],
    ['unknown path with token', () => req('GET', '/nope', tok()), 404, NOT_FOUND],
    ['request line of one token serves the page to the token header', () => `GET\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n\r\n`, 200],
    ['blank request line means GET /', () => `\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n\r\n`, 200],
  ];

  for (const [name, make, status, body] of cases) {
    test(name, async () => {
      const r = await raw(app.port, [make()]);
      const a = parseAnswer(r.text);
      assert.ok(a, `no answer: ${JSON.stringify(r.text)}`);
      assert.equal(a.status, status);
      if (body !== undefined) assert.equal(a.body, body);
      assert.equal(Number(a.headers['content-length']), Buffer.byteLength(a.body));
      assert.equal(a.headers['cache-control'], 'no-store');
      assert.equal(a.headers.connection, 'close');
      assert.ok(r.closed, 'connection closed after the answer');
    });
  }
});

describe('answers', () => {
  test('page head: exact lines, token in place of its placeholder', async () => {
    const a = parseAnswer((await raw(app.port, [req('GET', `/?t=${app.token}`)])).text);
    assert.deepEqual(a.headLines, [
      'Content-Type: text/html; charset=utf-8',
      `Content-Length: ${Buffer.byteLength(a.body)}`,
      'Cache-Control: no-store',
      'Connection: close',
      'X-Content-Type-Options: nosniff',
      "Content-Security-Policy: frame-ancestors 'none'",
    ]);
    assert.ok(a.body.includes(app.token));
    assert.ok(!a.body.includes('__SESSION_TOKEN__'));
  });

  test('error answers: exact bytes', async () => {
    const r = await raw(app.port, [req('GET', '/rpc/bootstrap')]);
    assert.equal(r.text, 'HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\n' +
      'Content-Length: 21\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{"error":"Forbidden"}');
    const f = await raw(app.port, [req('POST', '/favicon.ico')]);
    assert.equal(f.text, 'HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n' +
      'Cache-Control: no-store\r\nConnection: close\r\n\r\n');
  });

  test('the page shows the version the bootstrap reports', async () => {
    const page = parseAnswer((await raw(app.port, [req('GET', `/?t=${app.token}`)])).text);
    const boot = JSON.parse(parseAnswer((await raw(app.port, [req('GET', '/rpc/bootstrap', tok())])).text).body);
    assert.equal(boot.app_version, '0.5.0');
    assert.ok(page.body.includes(`<span id="updateBadgeTxt">v${boot.app_version}</span>`));
    assert.ok(!page.body.includes('__APP_VERSION__'));
  });

  test('bootstrap keys in order', async () => {
    const a = parseAnswer((await raw(app.port, [req('GET', '/rpc/bootstrap', tok())])).text);
    const json = JSON.parse(a.body);
    assert.deepEqual(Object.keys(json), ['app_version', 'collections', 'environments', 'history',
      'active_env_id', 'open_tabs', 'active_tab_idx', 'storage_dir']);
    assert.equal(json.app_version, '0.5.0');
    assert.equal(json.storage_dir, app.dir);
    assert.ok(!/\s/.test(a.body.replace(/"(?:[^"\\]|\\.)*"/g, '')), 'no white space outside strings');
  });
});

describe('reading the request', () => {
  test('a head sent one byte at a time', async () => {
    const text = req('GET', '/rpc/bootstrap', tok());
    const r = await raw(app.port, text.split(''), { gapMs: 1 });
    assert.equal(parseAnswer(r.text)?.status, 200);
  });

  test('CR LF CR LF split across writes', async () => {
    const text = req('GET', '/rpc/bootstrap', tok());
    const r = await raw(app.port, [text.slice(0, -3), text.slice(-3)], { gapMs: 30 });
    assert.equal(parseAnswer(r.text)?.status, 200);
  });

  test('head limit: exactly the limit keeps the connection open, one more byte ends it', async () => {
    const filler = `GET /rpc/bootstrap HTTP/1.1\r\nX-Pad: `;
    const atLimit = filler + 'a'.repeat(HEAD_LIMIT - filler.length);
    assert.equal(atLimit.length, HEAD_LIMIT);
    const open = await raw(app.port, [atLimit], { waitMs: 700 });
    assert.equal(open.closed, false);
    assert.equal(open.data.length, 0);
    const over = await raw(app.port, [atLimit, 'a'], { gapMs: 200, waitMs: 60000 });
    assert.equal(over.closed, true);
    assert.equal(over.data.length, 0, 'closed without an answer');
  });

  test('a head that ends within the limit is answered however long it is', async () => {
    const text = req('GET', '/rpc/bootstrap', { ...tok(), 'X-Pad': 'a'.repeat(HEAD_LIMIT - 200) });
    const r = await raw(app.port, [text]);
    assert.equal(parseAnswer(r.text)?.status, 200);
  });

  const lengthCases = [
    ['+12 waits for 12 bytes', '+12', true],
    ['12 waits for 12 bytes', '12', true],
    ['a list of two numbers reads none', '12, 12', false],
    ['a negative number reads none', '-12', false],
    ['letters read none', 'twelve', false],
    ['blank reads none', '', false],
  ];
  for (const [name, value, waits] of lengthCases) {
    test(`Content-Length: ${name}`, async () => {
      const text = req('GET', '/rpc/bootstrap', { ...tok(), 'Content-Length': value });
      // Only the absence of an answer is bounded by a short wait; an answer may take its time.
      const first = await raw(app.port, [text], { waitMs: waits ? 400 : 60000 });
      if (!waits) {
        assert.equal(parseAnswer(first.text)?.status, 200);
        return;
      }
      assert.equal(first.data.length, 0, 'no answer before the body');
      const full = await raw(app.port, [text, 'x'.repeat(12)], { gapMs: 100 });
      assert.equal(parseAnswer(full.text)?.status, 200);
    });
  }

  test('a short body is used when the peer half-closes', async () => {
    const text = req('GET', '/rpc/bootstrap', { ...tok(), 'Content-Length': '100' }, 'abc');
    const r = await raw(app.port, [text], { halfClose: true });
    assert.equal(parseAnswer(r.text)?.status, 200);
  });

  test('a body past the cap is refused without an answer', async () => {
    const text = req('POST', '/rpc/bootstrap', { ...tok(), 'Content-Length': String(512 * 1024 * 1024 + 1) });
    const r = await raw(app.port, [text]);
    assert.equal(r.closed, true);
    assert.equal(r.data.length, 0);
  });

  test('a refused request is answered without waiting for its body', async () => {
    const text = req('POST', '/rpc/env/save', { 'Content-Length': '1000000' });
    const r = await raw(app.port, [text]);
    assert.equal(parseAnswer(r.text)?.status, 403);
  });

  test('a pipelined second request is ignored', async () => {
    const one = req('GET', '/rpc/bootstrap', tok());
    const two = req('GET', '/favicon.ico');
    const r = await raw(app.port, [one + two]);
    assert.equal((r.text.match(/HTTP\/1\.1 /g) || []).length, 1);
    assert.equal(parseAnswer(r.text)?.status, 200);
  });

  test('a peer that closes before the head ended gets nothing', async () => {
    const r = await raw(app.port, ['GET /rpc/bootstrap HTTP/1.1\r\n'], { halfClose: true });
    assert.equal(r.data.length, 0);
    assert.equal(r.closed, true);
  });

  test('an empty head is dropped', async () => {
    const r = await raw(app.port, ['\r\n\r\n']);
    assert.equal(r.data.length, 0);
    assert.equal(r.closed, true);
  });
});

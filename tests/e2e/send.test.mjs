import { execFileSync } from 'node:child_process';
// Sending requests end to end: /rpc/preview, /rpc/send, /rpc/cancel and /rpc/compare-envs
// against real local servers, with the data directory read back from disk.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';
import WebSocket from 'ws';

import { environmentFiles, historyFile } from './lib/datadir.mjs';
import { json, startTarget, unusedPort } from './lib/target_server.mjs';
import { kv, request, uuid } from './lib/records.mjs';
import { parseAnswer, raw, rpc, startTarmel } from './lib/tarmel.mjs';

let app;
let target;
let files;
before(async () => {
  app = await startTarmel();
  files = mkdtempSync(path.join(os.tmpdir(), 'tarmel-send-'));
  target = await startTarget({
    '/echo': (r, res) => json(res, { method: r.method, url: r.url, body: r.body.toString('utf8') }),
    '/banana': (r, res) => { res.writeHead(200, 'Banana', { 'content-length': 2 }); res.end('ok'); },
    '/head': (r, res) => { res.writeHead(200, { 'content-length': 5000 }); res.end(); },
  });
});
after(async () => {
  await target.close();
  rmSync(files, { recursive: true, force: true });
  assert.equal(await app.stop(), 0);
});

async function useEnvironment(variables) {
  const id = uuid();
  await rpc(app, '/rpc/env/save', { id, name: `Env ${id.slice(0, 4)}`, variables: variables.map(([key, value]) => ({ enabled: true, key, value, secret: false })) });
  await rpc(app, '/rpc/env/select', { env_id: id });
  return id;
}

const send = (req, callId = uuid()) => rpc(app, '/rpc/send', { call_id: callId, request: req });

describe('/rpc/preview', () => {
  test('resolved URLs and unresolved names', async () => {
    await useEnvironment([['host', 'localhost:8080'], ['blank', ' ']]);
    const cases = [
      [{ url: 'h/p?a=1#top', params: [kv('q', 'a b&c'), kv('k', 'v'), kv('off', 'x', false)] }, 'https://h/p?a=1&q=a+b%26c&k=v#top', []],
      [{ url: '{{host}}/x' }, 'http://localhost:8080/x', []],
      [{ url: 'HTTP://Example.COM/a' }, 'http://example.com/a', []],
      [{ url: ':3000/y', auth: { type: 'api_key', key: 'key', value: '{{k}}', add_to: 'query' } }, 'http://localhost:3000/y?key=%7B%7Bk%7D%7D', ['k']],
      [{ url: '', headers: [kv('X-B', '{{b}} {{a}}'), kv('X-C', '{{ b }}')] }, null, ['a', 'b']],
      [{ url: 'localhost:99999' }, null, []],
      [{ url: 'http://exa mple.com/', body: { body_type: 'json', raw: '{{z}}{{blank}}', url_encoded: [], multipart: [] } }, null, ['z']],
    ];
    for (const [over, url, names] of cases) {
      const { status, json: out } = await rpc(app, '/rpc/preview', { request: request(over) });
      assert.equal(status, 200);
      assert.deepEqual(Object.keys(out), ['resolved_url', 'unresolved_vars']);
      assert.equal(out.resolved_url, url, JSON.stringify(over));
      assert.deepEqual(out.unresolved_vars, names, JSON.stringify(over));
    }
  });

  test('without an active environment every placeholder is listed once, sorted', async () => {
    await rpc(app, '/rpc/env/select', { env_id: null });
    const { json: out } = await rpc(app, '/rpc/preview', { request: request({ url: '{{u}}/{{b}}', params: [kv('{{a}}', '{{u}}')] }) });
    assert.equal(out.resolved_url, new URL('https://{{u}}/{{b}}?%7B%7Ba%7D%7D=%7B%7Bu%7D%7D').href);
    assert.deepEqual(out.unresolved_vars, ['a', 'b', 'u']);
  });

  test('unreadable bodies', async () => {
    for (const p of ['/rpc/preview', '/rpc/send', '/rpc/compare-envs']) {
      const { status, json: out } = await rpc(app, p, '{"request":');
      assert.equal(status, 400);
      assert.deepEqual(out, { error: 'Invalid JSON' });
    }
    const { status, json: out } = await rpc(app, '/rpc/cancel', 'nonsense');
    assert.equal(status, 200);
    assert.deepEqual(out, { ok: true });
  });
});

describe('/rpc/send on the wire', () => {
  test('headers, authorisation and query from the active environment', async () => {
    await useEnvironment([['tok', 'T0k'], ['who', 'ann']]);
    const before = target.log.length;
    const { json: out } = await send(request({
      url: target.url('/echo'), params: [kv('u', '{{who}}')],
      headers: [kv('X-Who', '{{who}}'), kv('X-Empty', ''), kv('X-Off', 'no', false)],
      auth: { type: 'bearer', token: ' {{tok}} ' },
    }));
    assert.equal(out.ok, true, out.error);
    assert.deepEqual(Object.keys(out), ['ok', 'response', 'history', 'environments', 'active_env_id', 'extracted_vars', 'refreshed_via']);
    assert.equal(out.response.status, 200);
    assert.equal(out.response.final_url, target.url('/echo?u=ann'));
    assert.equal(out.refreshed_via, null);
    const n = before;
    assert.equal(target.log[n].url, '/echo?u=ann');
    assert.deepEqual(target.header(n, 'x-who'), ['ann']);
    assert.deepEqual(target.header(n, 'x-empty'), ['']);
    assert.deepEqual(target.header(n, 'x-off'), []);
    assert.deepEqual(target.header(n, 'authorization'), ['Bearer T0k']);
    assert.deepEqual(target.header(n, 'accept-encoding'), ['gzip, deflate, br']);
    assert.match(target.header(n, 'user-agent')[0], /^Tarmel\/0\.4\.0 \(/);

    const basic = await send(request({ url: target.url('/echo'), auth: { type: 'basic', username: '{{who}}', password: 'pw' } }));
    assert.equal(basic.json.ok, true);
    assert.deepEqual(target.header(n + 1, 'authorization'), ['Basic ' + Buffer.from('ann:pw').toString('base64')]);
  });

  test('each body mode', async () => {
    const attachment = path.join(files, 'note.bin');
    writeFileSync(attachment, Buffer.from([0, 1, 2, 255]));
    const modes = [
      [{ body_type: 'json', raw: '{"a":{{who}}}' }, [], 'application/json', '{"a":ann}'],
      [{ body_type: 'json', raw: '[]' }, [kv('content-type', 'application/x-mine')], 'application/x-mine', '[]'],
      [{ body_type: 'raw_text', raw: 'plain' }, [], 'text/plain; charset=utf-8', 'plain'],
      [{ body_type: 'form_url_encoded', url_encoded: [kv('a b', 'c&d'), kv('who', '{{who}}'), kv('', 'x'), kv('off', '1', false)] }, [],
        'application/x-www-form-urlencoded', 'a+b=c%26d&who=ann'],
    ];
    for (const [body, headers, type, text] of modes) {
      const n = target.log.length;
      const { json: out } = await send(request({ method: 'POST', url: target.url('/echo'), headers, body: { raw: '', url_encoded: [], multipart: [], ...body } }));
      assert.equal(out.ok, true, out.error);
      assert.deepEqual(target.header(n, 'content-type'), [type], body.body_type);
      assert.equal(target.log[n].body.toString('utf8'), text);
      assert.deepEqual(target.header(n, 'expect'), []);
    }

    const n = target.log.length;
    const { json: out } = await send(request({
      method: 'PUT', url: target.url('/echo'), headers: [kv('Content-Type', 'text/x-own')],
      body: { body_type: 'multipart', raw: '', url_encoded: [], multipart: [
        { enabled: true, key: 'text', value: 'héllo {{who}}', is_file: false },
        { enabled: true, key: 'file', value: attachment, is_file: true },
        { enabled: false, key: 'off', value: 'x', is_file: false },
      ] },
    }));
    assert.equal(out.ok, true, out.error);
    const types = target.header(n, 'content-type');
    assert.equal(types.length, 2, 'the own Content-Type row is sent as well');
    assert.equal(types[0], 'text/x-own');
    assert.match(types[1], /^multipart\/form-data; boundary=/);
    assert.equal(Number(target.header(n, 'content-length')[0]), target.log[n].body.length);
    // An independent reader of the form: the fetch implementation's multipart parser.
    const form = await new Response(target.log[n].body, { headers: { 'content-type': types[1] } }).formData();
    assert.deepEqual([...form.keys()], ['text', 'file']);
    assert.equal(form.get('text'), 'héllo ann');
    const file = form.get('file');
    assert.equal(file.name, 'note.bin');
    assert.deepEqual([...new Uint8Array(await file.arrayBuffer())], [0, 1, 2, 255]);
    assert.doesNotMatch(target.log[n].body.toString('latin1'), /Content-Type/i, 'parts carry no Content-Type');
  });

  test('a CR LF in a header value is refused before anything is sent', async () => {
    const n = target.log.length;
    const { json: out } = await send(request({ url: target.url('/echo'), headers: [kv('X-Token', 'abc\r\nX-Admin: 1')] }));
    assert.deepEqual(Object.keys(out), ['ok', 'error', 'history']);
    assert.equal(out.ok, false);
    assert.equal(out.error, 'HTTP error: builder error');
    assert.equal(target.log.length, n);
    const entry = out.history[0];
    assert.deepEqual([entry.status, entry.duration_ms, entry.size_bytes], [null, null, null]);
  });

  test('compressed bodies come back decoded', async () => {
    const text = JSON.stringify({ word: 'decoded', list: [1, 2, 3] });
    const encoders = { gzip: zlib.gzipSync, deflate: zlib.deflateSync, br: zlib.brotliCompressSync };
    for (const [name, encode] of Object.entries(encoders)) {
      const body = encode(Buffer.from(text));
      target.routes[`/${name}`] = (r, res) => {
        res.writeHead(200, { 'content-encoding': name, 'content-type': 'application/json', 'content-length': body.length });
        res.end(body);
      };
      const { json: out } = await send(request({ url: target.url(`/${name}`) }));
      assert.equal(out.response.body_raw, text, name);
      assert.equal(out.response.size_bytes, text.length);
      assert.equal(out.response.is_json, true);
    }
  });

  test('a large body comes apart from the answer when asked, and is handed out once', async () => {
    // 600 KB of JSON with a byte that is not UTF-8: the kept text is the replaced one.
    const big = Buffer.concat([Buffer.from('{"s":"'), Buffer.alloc(600 * 1024, 'a'), Buffer.from([0xff]), Buffer.from('"}')]);
    target.routes['/big'] = (r, res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(big); };
    target.routes['/small'] = (r, res) => json(res, { small: true });
    const apart = (url) => rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: target.url(url) }), body_apart: true });

    const { json: out } = await apart('/big');
    assert.equal(out.ok, true);
    assert.equal(out.response.body_raw, '');
    assert.equal(out.response.size_bytes, big.length);
    assert.match(out.body_ref, /^[0-9a-f-]{36}$/);
    const head = `POST /rpc/response-body HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
      'Content-Type: application/json\r\nContent-Length: ';
    const payload = JSON.stringify({ ref: out.body_ref });
    const got = parseAnswer((await raw(app.port, [head + Buffer.byteLength(payload) + '\r\n\r\n' + payload])).text);
    assert.equal(got.status, 200);
    assert.equal(got.headers['content-type'], 'text/plain; charset=utf-8');
    assert.equal(got.body, big.toString('utf8'));
    const again = await rpc(app, '/rpc/response-body', { ref: out.body_ref });
    assert.deepEqual([again.status, again.json], [404, { error: 'Response body not found' }]);
    assert.equal((await rpc(app, '/rpc/response-body', '{"ref":1}')).status, 400);

    // Small bodies, and callers that do not ask, keep the body in the answer.
    assert.equal((await apart('/small')).json.response.body_raw, '{"small":true}');
    assert.equal((await apart('/small')).json.body_ref, undefined);
    const whole = (await send(request({ url: target.url('/big') }))).json;
    assert.equal(whole.response.body_raw, big.toString('utf8'));
    assert.equal(whole.body_ref, undefined);
  });

  test('the page reads a kept body over a WebSocket, in messages of at most 1 MiB, once', async () => {
    const big = Buffer.alloc(2.5 * 1048576, 'b');
    big.write('{"s":"', 0);
    big.write('\u00e9"}', big.length - 4);
    target.routes['/big2'] = (r, res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(big); };
    const apart = async () => (await rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: target.url('/big2') }), body_apart: true })).json;
    const origin = `http://${app.host()}`;
    // The messages and how the socket closed; or the refused handshake's status.
    const download = (query, opts = { origin }) => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${app.host()}/rpc/response-body${query}`, opts);
      const parts = [];
      ws.on('message', (data, binary) => parts.push({ data, binary }));
      ws.on('unexpected-response', (req, res) => { resolve({ status: res.statusCode }); req.destroy(); });
      ws.on('close', (code, reason) => resolve({ code, reason: String(reason), parts }));
      ws.on('error', () => {});
    });

    const out = await apart();
    const got = await download(`?ref=${out.body_ref}&t=${app.token}`);
    assert.equal(got.code, 1000);
    assert.deepEqual(got.parts.map((p) => [p.binary, p.data.length]), [[true, 1048576], [true, 1048576], [true, 524288]]);
    assert.ok(Buffer.concat(got.parts.map((p) => p.data)).equals(big));
    // Handed out once, by either road.
    assert.deepEqual(await download(`?ref=${out.body_ref}&t=${app.token}`), { code: 4000, reason: 'Response body not found', parts: [] });

    // The server reads the page's control frames while it sends: a ping sent while the page
    // is not reading yet (so the server is still sending) gets its pong, and the page's close
    // ends the download early and is answered.
    target.routes['/big16'] = (r, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end(Buffer.alloc(16 * 1048576, 'p')); };
    const ref = (await rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: target.url('/big16') }), body_apart: true })).json.body_ref;
    const early = await new Promise((resolve) => {
      const ws = new WebSocket(`ws://${app.host()}/rpc/response-body?ref=${ref}&t=${app.token}`, { origin });
      let pong = null;
      let messages = 0;
      ws.on('open', () => {
        ws._socket.pause();
        ws.ping('are you there');
        setTimeout(() => ws._socket.resume(), 300);
      });
      ws.on('message', () => { messages++; });
      ws.on('pong', (d) => { pong = String(d); ws.close(1000, 'enough'); });
      ws.on('close', (code) => resolve({ pong, code, messages }));
    });
    assert.deepEqual(early, { pong: 'are you there', code: 1000, messages: early.messages });
    assert.ok(early.messages < 16, String(early.messages));
    // The body went with the download its reader ended, as a fetch takes it.
    assert.equal((await download(`?ref=${ref}&t=${app.token}`)).reason, 'Response body not found');
    assert.equal((await rpc(app, '/rpc/response-body', { ref: out.body_ref })).status, 404);

    // The token, the page's own origin and a sound handshake are required; a refusal takes
    // nothing away.
    const kept = (await apart()).body_ref;
    assert.equal((await download(`?ref=${kept}`)).status, 403);
    assert.equal((await download(`?ref=${kept}&t=${app.token}x`)).status, 403);
    assert.equal((await download(`?ref=${kept}&t=${app.token}`, { origin: 'http://evil.example' })).status, 403);
    assert.equal((await download(`?ref=${kept}&t=${app.token}`, { origin, protocolVersion: 8 })).status, 400);
    assert.equal((await rpc(app, '/rpc/response-body', { ref: kept })).status, 200);
    assert.deepEqual(await download(`?t=${app.token}`), { code: 4000, reason: 'Response body not found', parts: [] });
  });

  // Bodies held for the page count against one budget (here 40 MiB): two of 16 MiB fit, a
  // third is refused. A reader that goes away at its first message, by a close or by a
  // dropped socket, lets its body go at once, and the next large send is kept.
  test('a body whose reader goes away is let go at once', async () => {
    const small = await startTarmel({ env: { TARMEL_MAX_RESPONSE_BYTES: String(40 * 1048576) } });
    try {
      target.routes['/big16'] = (r, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end(Buffer.alloc(16 * 1048576, 'p')); };
      const apart = async () => (await rpc(small, '/rpc/send', { call_id: uuid(), request: request({ url: target.url('/big16') }), body_apart: true })).json;
      const refs = [(await apart()).body_ref, (await apart()).body_ref];
      assert.match((await apart()).error, /^Response body not kept: 16\.00 MB more would pass the 40 MiB held for bodies waiting to be read$/);
      for (const [ref, leave] of [[refs[0], (ws) => ws.close(1000)], [refs[1], (ws) => ws.terminate()]]) {
        await new Promise((resolve) => {
          const ws = new WebSocket(`ws://${small.host()}/rpc/response-body?ref=${ref}&t=${small.token}`, { origin: `http://${small.host()}` });
          ws.once('message', () => leave(ws));
          ws.on('close', resolve);
          ws.on('error', () => {});
        });
      }
      const next = await apart();
      assert.equal(next.ok, true, next.error);
      assert.equal((await rpc(small, '/rpc/response-body', { ref: refs[0] })).status, 404);
    } finally {
      assert.equal(await small.stop(), 0);
    }
  });

  test('status text from the standard table, HEAD without a body', async () => {
    let { json: out } = await send(request({ url: target.url('/banana') }));
    assert.equal(out.response.status_text, 'OK');
    ({ json: out } = await send(request({ method: 'HEAD', url: target.url('/head') })));
    assert.equal(out.response.size_bytes, 0);
    assert.equal(out.response.human_size, '0 B');
  });

  test('timings of a new and of a reused connection; header values that are not text', async () => {
    const fresh = await startTarget({ '/t': (r, res) => { res.setHeader('x-bin', 'caf\xe9'); res.setHeader('x-tab', 'a\tb'); json(res, {}); } });
    try {
      const first = (await send(request({ url: fresh.url('/t') }))).json.response;
      const second = (await send(request({ url: fresh.url('/t') }))).json.response;
      assert.equal(first.timing.connection_reused, false);
      assert.ok(first.timing.tcp_ms > 0);
      assert.equal(first.timing.tls_ms, 0);
      assert.equal(first.timing.remote_addr, `127.0.0.1:${fresh.port}`);
      assert.equal(second.timing.connection_reused, true);
      assert.deepEqual([second.timing.dns_ms, second.timing.tcp_ms, second.timing.tls_ms], [0, 0, 0]);
      assert.equal(second.timing.tls_secured, false);
      assert.deepEqual(first.headers.filter(([n]) => n.startsWith('x-')), [['x-bin', '<binary>'], ['x-tab', 'a\tb']]);
    } finally {
      await fresh.close();
    }
  });

  test('ten redirects are followed, the eleventh fails', async () => {
    target.routes['*'] = (r, res) => {
      const m = /^\/r\/(\d+)$/.exec(r.path);
      if (!m) { res.writeHead(404); res.end(); return; }
      const left = Number(m[1]);
      if (left === 0) return json(res, { end: true });
      res.writeHead(302, { location: `/r/${left - 1}`, 'content-length': 0 });
      res.end();
    };
    let { json: out } = await send(request({ url: target.url('/r/10') }));
    assert.equal(out.ok, true);
    assert.equal(out.response.final_url, target.url('/r/0'));
    ({ json: out } = await send(request({ url: target.url('/r/11') })));
    assert.equal(out.ok, false);
    assert.equal(out.error, `HTTP error: error following redirect for url (${target.url('/r/1')})`);
  });

  test('a refused port and a missing attachment', async () => {
    const refused = `http://127.0.0.1:${await unusedPort()}/`;
    let { json: out } = await send(request({ url: refused }));
    assert.equal(out.error, `Connection failed: error sending request for url (${refused})`);
    const missing = path.join(files, 'nope.bin');
    const n = target.log.length;
    ({ json: out } = await send(request({
      method: 'POST', url: target.url('/echo'),
      body: { body_type: 'multipart', raw: '', url_encoded: [], multipart: [{ enabled: true, key: 'f', value: missing, is_file: true }] },
    })));
    assert.equal(out.error, `Cannot read attachment \`${missing}\`: No such file or directory`);
    assert.equal(target.log.length, n, 'nothing was sent');
  });

  // A server that answers, then writes what nobody asked for (an answer, or bytes that are
  // none) and closes: the next send does not take those bytes for its answer, nor fail on
  // them; it goes out again on a new connection, as curl does.
  test('a kept-alive connection the server spoiled is replaced by a new one', async () => {
    for (const unasked of ['HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n', 'xyz\r\n']) {
      const seen = [];
      const server = net.createServer((sock) => {
        let head = '';
        sock.on('error', () => {});
        sock.on('data', (d) => {
          head += d.toString('latin1');
          if (!head.includes('\r\n\r\n')) return;
          const path = head.split(' ')[1];
          seen.push(path);
          sock.write(`HTTP/1.1 200 OK\r\nContent-Length: ${path.length}\r\n\r\n${path}`);
          setTimeout(() => sock.end(unasked), 30);
        });
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      const base = `http://127.0.0.1:${server.address().port}`;
      try {
        for (const step of ['/1', '/2', '/3']) {
          const { json: out } = await send(request({ url: base + step }));
          assert.equal(out.ok, true, `${JSON.stringify(unasked)} ${step}: ${out.error}`);
          assert.equal(out.response.status, 200);
          assert.equal(out.response.body_raw, step);
          await new Promise((resolve) => setTimeout(resolve, 150));
        }
        assert.deepEqual(seen, ['/1', '/2', '/3']);
      } finally {
        server.close();
      }
    }
  });

  test('an attachment that is a folder fails the send and nothing else', async () => {
    const n = target.log.length;
    const { json: out } = await send(request({
      method: 'POST', url: target.url('/echo'),
      body: { body_type: 'multipart', raw: '', url_encoded: [], multipart: [{ enabled: true, key: 'f', value: files, is_file: true }] },
    }));
    assert.equal(out.error, `Cannot read attachment \`${files}\`: Is a directory`);
    assert.equal(target.log.length, n, 'nothing was sent');
    assert.equal((await send(request({ url: target.url('/echo') }))).json.ok, true, 'still serving');
  });

  test('a device or a pipe as attachment is refused without reading it', async () => {
    const fifo = path.join(files, 'pipe');
    execFileSync('mkfifo', [fifo]);
    for (const file of ['/dev/zero', fifo]) {
      const n = target.log.length;
      const { json: out } = await send(request({
        method: 'POST', url: target.url('/echo'),
        body: { body_type: 'multipart', raw: '', url_encoded: [], multipart: [{ enabled: true, key: 'f', value: file, is_file: true }] },
      }));
      assert.equal(out.error, `Cannot read attachment \`${file}\`: Not a regular file`);
      assert.equal(target.log.length, n, 'nothing was sent');
    }
  });
});

describe('extractors and the refresh request', () => {
  test('a 401 runs the saved refresh request; both write the environment file', async () => {
    const envId = await useEnvironment([['token', 'stale']]);
    target.routes['/login'] = (r, res) => json(res, { access: { token: 'fresh' } });
    target.routes['/api'] = (r, res) => {
      const ok = r.req.headers.authorization === 'Bearer fresh';
      json(res, { ok }, ok ? 200 : 401, { 'x-request-id': 'rq-7' });
    };
    const login = request({
      name: 'Login', method: 'POST', url: target.url('/login'),
      extractors: [{ enabled: true, source: 'body', path: '$.access.token', variable: 'token', secret: true }],
    });
    await rpc(app, '/rpc/collection/save-request', { collection_id: null, new_collection_name: 'Auth', request: login });
    const api = request({
      name: 'Api', url: target.url('/api'), auth: { type: 'bearer', token: '{{token}}' }, on_401_refresh_request_id: login.id,
      extractors: [{ enabled: true, source: 'header', path: 'X-Request-Id', variable: 'rid', secret: false }],
    });
    const from = target.log.length;
    const { json: out } = await send(api);
    assert.equal(out.ok, true, out.error);
    assert.deepEqual(target.paths().slice(from), ['/api', '/login', '/api']);
    assert.equal(out.response.status, 200);
    assert.equal(out.refreshed_via, 'POST Login');
    assert.deepEqual(out.extracted_vars, [
      { variable: 'token', value_preview: '••••••••', secret: true },
      { variable: 'rid', value_preview: 'rq-7', secret: false },
    ]);
    assert.equal(out.active_env_id, envId);
    assert.deepEqual(out.history.slice(0, 2).map((h) => [h.request.name, h.status]), [['Api', 200], ['Login', 200]]);
    const onDisk = environmentFiles(app.dir)[envId].json.variables;
    assert.deepEqual(onDisk, [
      { enabled: true, key: 'token', value: 'fresh', secret: true },
      { enabled: true, key: 'rid', value: 'rq-7', secret: false },
    ]);
    assert.deepEqual(historyFile(app.dir).slice(0, 2).map((h) => h.request.name), ['Api', 'Login']);
  });
});

describe('cancel and history', () => {
  test('a cancelled send answers the cancelled shape and leaves history.json alone', async () => {
    let closed;
    const connectionClosed = new Promise((resolve) => { closed = resolve; });
    target.routes['/slow'] = (r) => { r.req.socket.on('close', closed); };
    const historyPath = path.join(app.dir, 'history.json');
    const before = existsSync(historyPath) ? readFileSync(historyPath) : null;
    const from = target.log.length;
    const sending = send(request({ url: target.url('/slow') }), 'slow-1');
    while (target.log.length === from) await new Promise((r) => setTimeout(r, 10));
    const cancel = await rpc(app, '/rpc/cancel', { call_id: 'slow-1' });
    assert.deepEqual(cancel.json, { ok: true });
    const { json: out } = await sending;
    assert.deepEqual(out, { ok: false, cancelled: true, error: 'Request cancelled' });
    await connectionClosed;  // the exchange was dropped, not left to run
    const after = existsSync(historyPath) ? readFileSync(historyPath) : null;
    assert.deepEqual(after, before);
    // The call id is gone: a second cancel finds nothing and a new send with it runs normally.
    assert.deepEqual((await rpc(app, '/rpc/cancel', { call_id: 'slow-1' })).json, { ok: true });
    assert.equal((await send(request({ url: target.url('/echo') }), 'slow-1')).json.ok, true);
  });

  test('a cancel that overtakes its send cancels it when it comes; one after its end cancels nothing', async () => {
    const from = target.log.length;
    assert.deepEqual((await rpc(app, '/rpc/cancel', { call_id: 'early-1' })).json, { ok: true });
    const { json: out } = await send(request({ url: target.url('/echo') }), 'early-1');
    assert.deepEqual(out, { ok: false, cancelled: true, error: 'Request cancelled' });
    assert.equal(target.log.length, from, 'the cancelled send went out');
    // Used up by that send; and a cancel after a send ended is not kept for the next under its id.
    assert.equal((await send(request({ url: target.url('/echo') }), 'early-1')).json.ok, true);
    await rpc(app, '/rpc/cancel', { call_id: 'early-1' });
    assert.equal((await send(request({ url: target.url('/echo') }), 'early-1')).json.ok, true);
  });

  test('a second send under the same call id takes over the cancel', async () => {
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    target.routes['/late'] = (r, res) => released.then(() => json(res, { late: true }));
    target.routes['/never'] = () => {};
    const seen = (p) => target.paths().includes(p);
    const first = send(request({ url: target.url('/late') }), 'dup');
    while (!seen('/late')) await new Promise((r) => setTimeout(r, 10));
    const second = send(request({ url: target.url('/never') }), 'dup');
    while (!seen('/never')) await new Promise((r) => setTimeout(r, 10));
    await rpc(app, '/rpc/cancel', { call_id: 'dup' });
    assert.equal((await second).json.cancelled, true);
    release();
    const { json: out } = await first;
    assert.equal(out.ok, true, 'the first send was not aborted');
    assert.equal(out.response.body_raw, '{"late":true}');
  });

  test('101 sends keep the 100 newest entries', async () => {
    await rpc(app, '/rpc/history/clear', {});
    let out;
    for (let i = 0; i <= 100; i++) ({ json: out } = await send(request({ name: `n${i}`, url: target.url('/echo') })));
    assert.equal(out.history.length, 100);
    assert.equal(out.history[0].request.name, 'n100');
    assert.equal(out.history[99].request.name, 'n1');
    const file = historyFile(app.dir);
    assert.deepEqual(file.map((h) => h.id), out.history.map((h) => h.id));
    assert.deepEqual(file[0].request.params, [], 'the file holds no blank rows');
  });
});

describe('save failures are reported', () => {
  // A data file that is a folder cannot be replaced: its save fails.
  function blockFile(file) {
    rmSync(file, { force: true });
    mkdirSync(path.join(file, 'inside'), { recursive: true });
    return () => rmSync(file, { recursive: true, force: true });
  }

  test('history.json that cannot be written', async () => {
    const unblock = blockFile(path.join(app.dir, 'history.json'));
    try {
      let { json: out } = await send(request({ url: target.url('/echo') }));
      assert.deepEqual(Object.keys(out), ['ok', 'response', 'history', 'environments', 'active_env_id', 'extracted_vars', 'refreshed_via', 'save_error']);
      ({ json: out } = await send(request({ url: '' })));
      assert.deepEqual(Object.keys(out), ['ok', 'error', 'history', 'save_error']);
      assert.equal(out.error, 'URL trống — vui lòng nhập địa chỉ API.');
    } finally {
      unblock();
    }
  });

  test('an environment written by a refresh before the send failed', async () => {
    const envId = await useEnvironment([['other', '1']]);
    target.routes['/login'] = (r, res) => json(res, { access: { token: 'fresh' } });
    const login = request({
      name: 'Login', method: 'POST', url: target.url('/login'),
      extractors: [{ enabled: true, source: 'body', path: 'access.token', variable: 'token', secret: false }],
    });
    await rpc(app, '/rpc/collection/save-request', { collection_id: null, new_collection_name: 'Auth 2', request: login });
    const unblock = blockFile(path.join(app.dir, 'environments', environmentFiles(app.dir)[envId].file));
    try {
      const refused = `http://127.0.0.1:${await unusedPort()}/`;
      const { json: out } = await send(request({ url: refused, auth: { type: 'bearer', token: '{{token}}' }, on_401_refresh_request_id: login.id }));
      assert.equal(out.ok, false);
      assert.deepEqual(Object.keys(out), ['ok', 'error', 'history', 'save_error']);
      assert.deepEqual(out.history.slice(0, 2).map((h) => [h.request.name, h.status]), [['Req', null], ['Login', 200]]);
    } finally {
      unblock();
    }
  });
});

describe('/rpc/compare-envs', () => {
  test('both sides are sent; an unreachable one fails alone', async () => {
    const refused = `127.0.0.1:${await unusedPort()}`;
    const good = uuid();
    const bad = uuid();
    await rpc(app, '/rpc/env/save', { id: good, name: 'Good', variables: [{ enabled: true, key: 'host', value: `127.0.0.1:${target.port}`, secret: false }] });
    await rpc(app, '/rpc/env/save', { id: bad, name: 'Bad', variables: [{ enabled: true, key: 'host', value: refused, secret: false }] });
    const historyBefore = historyFile(app.dir).length;
    const req = request({ url: '{{host}}/echo', extractors: [{ enabled: true, source: 'status', path: '', variable: 'never', secret: false }] });
    let { status, json: out } = await rpc(app, '/rpc/compare-envs', { request: req, env_a_id: good, env_b_id: bad });
    assert.equal(status, 200);
    assert.deepEqual(Object.keys(out), ['ok', 'left', 'right']);
    assert.equal(out.ok, true);
    assert.deepEqual(Object.keys(out.left), ['ok', 'name', 'response']);
    assert.equal(out.left.name, 'Good');
    assert.equal(out.left.response.status, 200);
    assert.deepEqual(out.right, { ok: false, name: 'Bad', error: `Connection failed: error sending request for url (http://${refused}/echo)` });
    assert.equal(historyFile(app.dir).length, historyBefore, 'no history entry');
    assert.ok(!JSON.stringify(environmentFiles(app.dir)).includes('never'), 'no extractor ran');

    ({ json: out } = await rpc(app, '/rpc/compare-envs', { request: req, env_a_id: null, env_b_id: uuid() }));
    assert.equal(out.left.name, 'No Environment');
    assert.equal(out.right.name, 'No Environment');
    assert.equal(out.left.ok, false);
  });
});

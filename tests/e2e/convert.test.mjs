// cURL import and export and code snippets, end to end: the three routes, and what the
// real curl, bash, node, python3 and go send to a local server compared with what Tarmel
// sends for the same request.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { normalize, run } from './lib/capture.mjs';
import { json, startTarget } from './lib/target_server.mjs';
import { kv, request, uuid } from './lib/records.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const body = (body_type, over = {}) => ({ body_type, raw: '', url_encoded: [], multipart: [], ...over });

let app;
let target;
let dir;
let U;
before(async () => {
  app = await startTarmel();
  dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-convert-'));
  writeFileSync(path.join(dir, 'up.txt'), 'file body\n');
  target = await startTarget({
    '/head': (r, res) => { res.writeHead(200, { 'content-length': 5000 }); res.end(); },
    '*': (r, res) => json(res, { seen: true }),
  });
  U = target.url('');
});
after(async () => {
  await target.close();
  rmSync(dir, { recursive: true, force: true });
  assert.equal(await app.stop(), 0);
});

// The normalised request that `action` made the target read (exactly one).
async function captured(action) {
  const n = target.log.length;
  await action();
  assert.equal(target.log.length, n + 1, 'one request reached the server');
  return normalize(target.log[n]);
}

async function tarmelSends(req) {
  return captured(async () => {
    const r = await rpc(app, '/rpc/send', { call_id: uuid(), request: req });
    assert.equal(r.json.ok, true, JSON.stringify(r.json));
  });
}

async function bashRuns(command) {
  return captured(async () => {
    const r = await run('bash', ['-c', command + ' -s -o /dev/null'], { cwd: dir, timeout: 20000 });
    assert.equal(r.code, 0, `${command}\n${r.stderr}`);
  });
}

const parse = (curl) => rpc(app, '/rpc/curl/parse', { curl });
const exportCurl = async (req) => (await rpc(app, '/rpc/curl/export', { request: req })).json.curl;
const codegen = (lang, req, resolve_vars = true) => rpc(app, '/rpc/codegen', { lang, request: req, resolve_vars });

describe('routes', () => {
  test('/rpc/curl/parse answers and errors', async () => {
    const cases = [
      ['wget http://h', { ok: false, error: 'Lệnh không bắt đầu bằng `curl`' }],
      ['   ', { ok: false, error: 'Lệnh không bắt đầu bằng `curl`' }],
      ['CURL http://h', { ok: false, error: 'Lệnh không bắt đầu bằng `curl`' }],
      ['curlx http://h', { ok: false, error: 'Lệnh phải bắt đầu bằng từ khoá `curl`.' }],
      ['curl -X', { ok: false, error: 'Thiếu giá trị cho cờ `-X`' }],
      ['curl -s', { ok: false, error: 'Không tìm thấy URL trong lệnh cURL.' }],
    ];
    for (const [curl, expected] of cases) assert.deepEqual((await parse(curl)).json, expected, curl);

    const r = await parse("  $ curl -X PATCH 'https://h/v1/x/?a=1' -H 'X: y' -u 'u:p' --json '{\"k\":[1]}'");
    assert.equal(r.status, 200);
    assert.equal(r.json.ok, true);
    const q = r.json.request;
    assert.equal(q.name, '/v1/x');
    assert.equal(q.method, 'PATCH');
    assert.equal(q.url, 'https://h/v1/x/');
    assert.deepEqual(q.params.map((p) => [p.key, p.value]), [['a', '1'], ['', '']]);
    assert.deepEqual(q.headers.map((p) => [p.key, p.value]), [['X', 'y'], ['Accept', 'application/json'], ['', '']]);
    assert.deepEqual(q.auth, { type: 'basic', username: 'u', password: 'p' });
    assert.deepEqual(q.body.body_type, 'json');
    assert.equal(q.body.raw, '{\n  "k": [\n    1\n  ]\n}');
    assert.match(q.id, /^[0-9a-f-]{36}$/);

    for (const route of ['/rpc/curl/parse', '/rpc/curl/export', '/rpc/codegen']) {
      const bad = await rpc(app, route, '{"curl": 1');
      assert.deepEqual([bad.status, bad.json], [400, { error: 'Invalid JSON' }], route);
    }
  });

  test('/rpc/codegen and /rpc/curl/export with the active environment', async () => {
    const envId = uuid();
    await rpc(app, '/rpc/env/save', { id: envId, name: 'E', variables: [{ enabled: true, key: 'base', value: U, secret: false }] });
    await rpc(app, '/rpc/env/select', { env_id: envId });
    const req = request({ method: 'HEAD', url: '{{base}}/head', params: [kv('q', 'a b')] });
    assert.equal(await exportCurl(req), `curl -I '${U}/head?q=a+b'`);
    assert.deepEqual((await codegen('CURL', req)).json, { ok: true, code: `curl -I '${U}/head?q=a+b'` });
    assert.deepEqual((await codegen('curl', req, false)).json, { ok: true, code: "curl -g -I 'https://{{base}}/head?q=a+b'" });
    assert.match((await codegen('Python', req, false)).json.code, /^url = "\{\{base\}\}\/head\?q=a\+b"$/m);
    assert.deepEqual((await codegen('ruby', req)).json, { ok: false, error: 'Ngôn ngữ chưa hỗ trợ: ruby' });
    // A HEAD export runs to its end at once although the answer announces a body.
    const seen = await bashRuns(await exportCurl(req));
    assert.equal(seen.method, 'HEAD');
    await rpc(app, '/rpc/env/select', { env_id: null });
  });

  test('export refuses a header or a framing the send refuses, with the send\'s text', async () => {
    const text = body('raw_text', { raw: 'abc' });
    for (const [headers, method, b] of [
      [[kv('X-Token', 'abc\r\nX-Admin: 1')]], [[kv('X-A', 'a\nb')]], [[kv('@/etc/hosts', 'x')]],
      [[kv('Content-Length', '0')], 'POST', text], [[kv('Content-Length', '5')], 'PUT', text],
      [[kv('Content-Length', '7')], 'POST'], [[kv('Transfer-Encoding', 'gzip')], 'POST', text],
      [[kv('Content-Length', '3'), kv('Transfer-Encoding', 'chunked')], 'POST', text],
    ]) {
      const req = request({ method: method ?? 'GET', url: `${U}/refused`, headers, ...(b ? { body: b } : {}) });
      const n = target.log.length;
      const sent = (await rpc(app, '/rpc/send', { call_id: uuid(), request: req })).json;
      assert.equal(sent.ok, false);
      assert.equal(target.log.length, n, 'the send put nothing on the wire');
      assert.deepEqual((await rpc(app, '/rpc/curl/export', { request: req })).json, { ok: false, error: sent.error });
      assert.deepEqual((await codegen('curl', req)).json, { ok: false, error: sent.error });
    }
  });

  test('a command of many megabytes comes back whole', async () => {
    const big = JSON.stringify({ items: Array.from({ length: 200000 }, (_, i) => ({ i, s: 'x'.repeat(20) })) });
    const r = await parse(`curl ${U}/big -H 'Content-Type: application/json' --data-binary '${big}'`);
    assert.equal(r.json.ok, true);
    assert.deepEqual(JSON.parse(r.json.request.body.raw), JSON.parse(big));
  });
});

describe('pasted commands send what curl sends', () => {
  const commands = () => [
    `curl '${U}/a?x=1&y=a+b&z=%41'`,
    `curl -X PUT -H 'X-A: 1' -H 'X-B:  two words ' -H 'X-A: again' ${U}/p`,
    `curl -d 'a=1&b=x%20y' -d 'c=3' ${U}/f`,
    `curl -H 'Content-Type: application/json' -d '{"a":1,"b":[true,null]}' ${U}/j`,
    `curl --json '{"a":[1,2]}' ${U}/j2`,
    `curl -u 'us:er:pa ss' ${U}/b`,
    `curl -H 'Authorization: Bearer tok.en' ${U}/t`,
    `curl -A agent/1 -e http://ref/ -b 'c=1; d=2' ${U}/h`,
    `curl -G -d 'q=1' -d 'r=two' ${U}/g`,
    `curl --data-urlencode 'q=a b' ${U}/u`,
    `curl -F 'a=1' -F 'b=two words' --form-string 'c=@not-a-file' ${U}/m`,
    `curl -F 'f=@up.txt;type=text/plain' -F 'n=v' ${U}/mf`,
    `curl -X DELETE ${U}/d`,
    `curl -H 'X-E;' -H 'X-F: 1' ${U}/e`,
    `curl -I ${U}/head`,
    `curl -X POST -H $'X-Q: it\\'s' -d "{\\"q\\": \\"\\u00e9 \\$HOME\\"}" -H 'content-type: application/json' ${U}/q`,
    `curl ${U}/cont \\\n  -H 'X-L: 1' \\\n  -X OPTIONS`,
  ];
  test('parse → send against the real curl', async () => {
    for (const command of commands()) {
      const parsed = await parse(command);
      assert.equal(parsed.json.ok, true, command);
      const req = parsed.json.request;
      // File fields name paths relative to the folder the command ran in.
      for (const f of req.body.multipart) if (f.is_file) f.value = path.join(dir, f.value);
      const ours = await tarmelSends(req);
      const theirs = await bashRuns(command);
      assert.deepEqual(ours, theirs, command);
    }
  });
});

// Requests covering every body mode and authorisation kind, with awkward texts.
// Header values are ASCII (the sender refuses others).
const NASTY_ASCII = `it's "quoted" \\ back $HOME \`tick\` ; | & *`;
const NASTY = `${NASTY_ASCII} é 漢 🙂`;
function exportCases() {
  return [
    request({ url: `${U}/g`, params: [kv('q', NASTY), kv('e', ''), kv('off', 'x', false)], headers: [kv('X-N', NASTY_ASCII)] }),
    request({ method: 'POST', url: `${U}/json`, body: body('json', { raw: `{"s": ${JSON.stringify(NASTY + '\n\t')}, "n": [1, 2.5]}` }), auth: { type: 'bearer', token: ` ${NASTY_ASCII} ` } }),
    request({ method: 'PUT', url: `${U}/form`, body: body('form_url_encoded', { url_encoded: [kv('a', NASTY), kv('b', 'x\ny'), kv('', 'e')] }), auth: { type: 'basic', username: "o'neil", password: 'p:w "x"' } }),
    request({ method: 'PATCH', url: `${U}/text`, body: body('raw_text', { raw: `line1\n${NASTY}\r\nend` }), auth: { type: 'api_key', key: 'X-Key', value: NASTY_ASCII, add_to: 'header' } }),
    request({ method: 'POST', url: `${U}/multi`, body: body('multipart', { multipart: [{ enabled: true, key: 't', value: '@~/.ssh/id_rsa', is_file: false }, { enabled: true, key: 'l', value: '<up.txt', is_file: false }, { enabled: true, key: 'f', value: '', is_file: true }] }), auth: { type: 'api_key', key: 'k', value: 'v w', add_to: 'query' } }),
    request({ method: 'DELETE', url: `${U}/del`, headers: [kv('Content-Type', 'application/vnd.x+json')], body: body('json', { raw: '[]' }) }),
    // curl's URL patterns, placeholders left in the query, empty header values.
    request({ url: `${U}/g[1]/{a,b}`, params: [kv('f', '{x}'), kv('a[]', '1'), kv('t', '{{token}}')], headers: [kv('X-Empty', ''), kv('X-Blank', ' \t ')] }),
    // A HEAD request goes out without its body; a GET one with it.
    request({ method: 'HEAD', url: `${U}/head`, body: body('json', { raw: '{"a": 1}' }) }),
    request({ method: 'GET', url: `${U}/gb`, body: body('raw_text', { raw: 'in a GET' }) }),
    // The request's own framing, where it agrees with the body.
    request({ method: 'POST', url: `${U}/framed`, headers: [kv('Content-Length', '2')], body: body('json', { raw: '  ' }) }),
    request({ method: 'PUT', url: `${U}/chunked`, headers: [kv('Transfer-Encoding', 'chunked')], body: body('raw_text', { raw: 'abc' }) }),
    request({ method: 'POST', url: `${U}/chunked-empty`, headers: [kv('Transfer-Encoding', 'chunked')], body: body('form_url_encoded') }),
  ];
}

describe('exported commands send what Tarmel sends', () => {
  test('export → bash + curl against /rpc/send', async () => {
    for (const req of exportCases()) {
      for (const f of req.body.multipart) if (f.is_file) f.value = path.join(dir, 'up.txt');
      const ours = await tarmelSends(req);
      const command = await exportCurl(req);
      const theirs = await bashRuns(command);
      assert.deepEqual(theirs, ours, command);
      if (req.body.body_type === 'multipart') {
        assert.deepEqual(theirs.body.parts.slice(0, 2).map((p) => p.data), ['@~/.ssh/id_rsa', '<up.txt']);
      }
      // And the command reads back as the same request.
      const back = (await parse(command)).json.request;
      assert.equal(back.method, req.method);
      assert.deepEqual(back.body.body_type, req.body.body_type === 'none' ? 'none' : back.body.body_type);
      assert.deepEqual(await tarmelSends(back), ours, command);
    }
  });
});

test('a file whose path curl would read as -F syntax is sent, and the path reads back', async () => {
  for (const name of ['a;type=x', 'b,c', 'q"u\\o\'te;filename=y']) {
    const file = path.join(dir, name);
    writeFileSync(file, `content of ${name}\n`);
    const req = request({ method: 'POST', url: `${U}/semi`, body: body('multipart', { multipart: [{ enabled: true, key: 'f', value: file, is_file: true }] }) });
    const ours = await tarmelSends(req);
    const command = await exportCurl(req);
    const theirs = await bashRuns(command);
    assert.deepEqual(theirs, ours, command);
    assert.equal(theirs.body.parts[0].data, `content of ${name}\n`);
    const back = (await parse(command)).json.request;
    assert.deepEqual(back.body.multipart[0], { enabled: true, key: 'f', value: file, is_file: true });
  }
});

// The snippets of one request, written to files.
async function snippetFiles(req, n) {
  const out = {};
  for (const [lang, ext] of [['fetch', 'mjs'], ['axios', 'mjs'], ['python', 'py'], ['go', 'go'], ['dart', 'dart']]) {
    const r = await codegen(lang, req);
    assert.equal(r.json.ok, true);
    const sub = path.join(dir, `${lang}-${n}`);
    mkdirSync(sub, { recursive: true });
    out[lang] = path.join(sub, `main.${ext}`);
    writeFileSync(out[lang], r.json.code);
  }
  return out;
}

const goEnv = () => ({ ...process.env, GOCACHE: path.join(dir, 'gocache'), GOPATH: path.join(dir, 'gopath'), GO111MODULE: 'off', GOFLAGS: '' });

describe('snippets', () => {
  const matrix = () => {
    const bodies = [
      body('none'), body('json', { raw: `{"s": ${JSON.stringify(NASTY + '\n')}, "a": [1, true, null, {}], "f": 0.5}` }),
      body('json', { raw: 'not json' }), body('raw_text', { raw: `a\nb ${NASTY}` }),
      body('raw_text', { raw: '\uFEFFmarked \uFEFF' }),
      body('form_url_encoded', { url_encoded: [kv('a', NASTY), kv('b', '')] }),
      body('multipart', { multipart: [{ enabled: true, key: 't', value: NASTY, is_file: false }] }),
      body('multipart', { multipart: [{ enabled: true, key: 'f', value: `/tmp/x\n*/ alert(1) // \u2028 """ '''`, is_file: true }] }),
    ];
    const auths = [{ type: 'none' }, { type: 'bearer', token: NASTY_ASCII }, { type: 'basic', username: "o'n jürgen😀", password: NASTY }, { type: 'api_key', key: 'X-K', value: NASTY_ASCII, add_to: 'header' }];
    const cases = [];
    bodies.forEach((b, i) => auths.forEach((a, j) => cases.push(request({ method: 'POST', url: `${U}/s${i}${j}`, params: [kv('q', NASTY)], headers: [kv('X-H', NASTY_ASCII)], body: b, auth: a }))));
    return cases;
  };

  test('every snippet is valid source in its language', async () => {
    const cases = matrix();
    const files = [];
    for (let n = 0; n < cases.length; n++) files.push(await snippetFiles(cases[n], n));
    for (const f of files) {
      for (const lang of ['fetch', 'axios']) {
        const r = await run('node', ['--check', f[lang]]);
        assert.equal(r.code, 0, `${lang}: ${r.stderr}`);
      }
      const py = await run('/usr/bin/python3', ['-m', 'py_compile', f.python]);
      assert.equal(py.code, 0, py.stderr);
    }
    const goFiles = files.map((f) => f.go);
    const fmt = await run('gofmt', ['-l', ...goFiles]);
    assert.equal(fmt.code, 0, fmt.stderr);
    assert.equal(fmt.stdout, '', 'gofmt would change these files');
    // One vet run over every snippet's folder (each holds one main package).
    const vet = await run('go', ['vet', ...goFiles.map((g) => './' + path.relative(dir, path.dirname(g)))], { env: goEnv(), cwd: dir, timeout: 240000 });
    assert.equal(vet.code, 0, vet.stderr);
  });

  test('fetch, Python and Go snippets send what Tarmel sends', async () => {
    const runnable = matrix().filter((r) => !r.body.multipart.some((f) => f.is_file));
    const generated = [];
    for (const [n, req] of runnable.entries()) generated.push(await snippetFiles(req, `run${n}`));
    // The Go programs are built together, one executable per folder.
    const bin = path.join(dir, 'bin');
    const build = await run('go', ['build', '-o', bin + '/', ...generated.map((f) => './' + path.relative(dir, path.dirname(f.go)))], { env: goEnv(), cwd: dir, timeout: 240000 });
    assert.equal(build.code, 0, build.stderr);
    for (const [n, req] of runnable.entries()) {
      const ours = await tarmelSends(req);
      const files = generated[n];
      const runs = [
        ['fetch', 'node', [files.fetch]],
        ['go', path.join(bin, path.basename(path.dirname(files.go))), []],
        ['python', '/usr/bin/python3', [files.python]],
      ];
      for (const [lang, exe, args] of runs) {
        const theirs = await captured(async () => {
          const r = await run(exe, args, { env: goEnv(), timeout: 120000 });
          assert.equal(r.code, 0, `${lang}: ${r.stderr}`);
        });
        assert.deepEqual(theirs, ours, `${lang} ${req.url} ${req.body.body_type} ${req.auth.type}`);
      }
    }
  });

  test('a JSON body whose numbers would change goes out as its own text', async () => {
    const raw = '{"big": 12345678901234567890, "one": 1.0, "tiny": 1e-400}';
    const req = request({ method: 'POST', url: `${U}/numbers`, body: body('json', { raw }) });
    const files = await snippetFiles(req, 'numbers');
    const bin = path.join(dir, 'bin-numbers');
    const build = await run('go', ['build', '-o', bin, './' + path.relative(dir, path.dirname(files.go))], { env: goEnv(), cwd: dir, timeout: 240000 });
    assert.equal(build.code, 0, build.stderr);
    const ours = await tarmelSends(req);
    for (const [lang, exe, args] of [['fetch', 'node', [files.fetch]], ['python', '/usr/bin/python3', [files.python]], ['go', bin, []]]) {
      const n = target.log.length;
      const r = await run(exe, args, { env: goEnv(), timeout: 120000 });
      assert.equal(r.code, 0, `${lang}: ${r.stderr}`);
      assert.equal(target.log[n].body.toString('utf8'), raw, lang);
      assert.deepEqual(normalize(target.log[n]).headers, ours.headers, lang);
    }
  });

  test('fetch leaves out the body of a GET request and runs', async () => {
    const req = request({ method: 'GET', url: `${U}/fetch-get`, body: body('json', { raw: '{"a": 1}' }) });
    const files = await snippetFiles(req, 'fetch-get');
    const seen = await captured(async () => {
      const r = await run('node', [files.fetch]);
      assert.equal(r.code, 0, r.stderr);
    });
    assert.equal(seen.method, 'GET');
    assert.deepEqual(seen.body, { text: '' });
  });
});

// Every path of the route table × right method / wrong method / trailing slash / query.
// Routes that have not arrived yet must be absent (404), never answered by a stand-in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { unusedPort } from './lib/target_server.mjs';
import { parseAnswer, raw, startTarmel } from './lib/tarmel.mjs';

const GET_ROUTES = ['/rpc/bootstrap', '/rpc/update/check', '/rpc/clipboard/read'];
const POST_ROUTES = [
  '/rpc/send', '/rpc/cancel', '/rpc/preview', '/rpc/codegen', '/rpc/compare-envs', '/rpc/curl/parse',
  '/rpc/curl/export', '/rpc/pick-file', '/rpc/clipboard/write', '/rpc/stream/start', '/rpc/stream/poll',
  '/rpc/stream/send', '/rpc/stream/stop', '/rpc/update/install', '/rpc/env/save', '/rpc/env/delete',
  '/rpc/env/select', '/rpc/env/upsert-var', '/rpc/history/delete', '/rpc/history/clear',
  '/rpc/workspace/save', '/rpc/import/env', '/rpc/export/env', '/rpc/collection/create',
  '/rpc/collection/rename', '/rpc/collection/delete', '/rpc/collection/duplicate',
  '/rpc/collection/move-item', '/rpc/collection/save-request', '/rpc/collection/create-folder',
  '/rpc/collection/rename-folder', '/rpc/collection/delete-folder', '/rpc/collection/duplicate-folder',
  '/rpc/collection/rename-request', '/rpc/collection/delete-request',
  '/rpc/collection/duplicate-request', '/rpc/import/collection', '/rpc/export/collection',
  '/rpc/import/openapi', '/rpc/response-body',
];
// The routes that exist today; this list grows as routes arrive.
const IMPLEMENTED = new Set([
  '/rpc/bootstrap',
  '/rpc/send', '/rpc/cancel', '/rpc/preview', '/rpc/compare-envs', '/rpc/codegen', '/rpc/curl/parse',
  '/rpc/curl/export',
  '/rpc/env/save', '/rpc/env/delete', '/rpc/env/select', '/rpc/env/upsert-var', '/rpc/history/delete',
  '/rpc/history/clear', '/rpc/workspace/save', '/rpc/import/openapi', '/rpc/update/check',
  '/rpc/update/install', '/rpc/response-body',
  '/rpc/clipboard/read', '/rpc/clipboard/write', '/rpc/pick-file',
  '/rpc/import/collection', '/rpc/export/collection', '/rpc/import/env', '/rpc/export/env',
  ...POST_ROUTES.filter((p) => p.startsWith('/rpc/stream/')),
  ...POST_ROUTES.filter((p) => p.startsWith('/rpc/collection/')),
]);

let app;
// The update check must stay on this machine: its manifest address is a closed local port.
before(async () => {
  app = await startTarmel({ env: { TARMEL_UPDATE_URL: `http://127.0.0.1:${await unusedPort()}/latest.json` } });
});
after(async () => { assert.equal(await app.stop(), 0); });

async function status(method, path) {
  const text = `${method} ${path} HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
    'Content-Length: 2\r\n\r\n{}';
  return parseAnswer((await raw(app.port, [text])).text)?.status;
}

test('forty-three distinct paths, and every route that exists is among them', () => {
  const all = [...GET_ROUTES, ...POST_ROUTES];
  assert.equal(new Set(all).size, all.length, 'a path is listed twice');
  assert.equal(all.length, 43);
  for (const p of all) assert.match(p, /^\/rpc\/[a-z]+(?:[/-][a-z]+)*$/, 'path form');
  // A misspelt name here would silently probe nothing.
  for (const p of IMPLEMENTED) assert.ok(all.includes(p), `${p} is not a listed path`);
});

for (const [method, other, paths] of [['GET', 'POST', GET_ROUTES], ['POST', 'GET', POST_ROUTES]]) {
  for (const path of paths) {
    test(`${method} ${path}`, async () => {
      const s = await status(method, path);
      if (IMPLEMENTED.has(path)) assert.notEqual(s, 404, 'known route answers');
      else assert.equal(s, 404, 'not built yet: absent');
      assert.equal(await status(other, path), 404, 'wrong method');
      assert.equal(await status(method, path + '/'), 404, 'trailing slash');
      assert.equal(await status(method, path + '?x=1'), 404, 'query');
    });
  }
}

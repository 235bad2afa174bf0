// Running out of file descriptors: the server keeps its listener and serves again once
// descriptors are free. Large bodies where memory moves as older kernels allow.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { startTarget } from './lib/target_server.mjs';
import { request, uuid } from './lib/records.mjs';
import { startTrickling } from './lib/trickling_heads.mjs';
import { EXE, answerText, parseAnswer, raw, rpc, startTarmel } from './lib/tarmel.mjs';

test('accepting resumes after descriptor exhaustion', async () => {
  // A shell lowers the descriptor limit for tarmel alone.
  const app = await startTarmel({ exe: '/bin/sh', args: ['-c', 'ulimit -n 96 && exec "$0" --headless', EXE] });
  const held = [];
  try {
    // Far more idle connections than descriptors: the server runs out while accepting them.
    for (let i = 0; i < 150; i++) {
      held.push(await new Promise((resolve, reject) => {
        const s = net.connect(app.port, '127.0.0.1', () => resolve(s));
        s.on('error', reject);
      }));
    }
    await new Promise((r) => setTimeout(r, 300));
    for (const s of held) s.destroy();
    const head = `GET /rpc/bootstrap HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n\r\n`;
    const r = await raw(app.port, [head]);
    assert.equal(parseAnswer(r.text)?.status, 200);
  } finally {
    for (const s of held) s.destroy();
    assert.equal(await app.stop(), 0);
  }
});

test('the open-file soft limit is raised to the hard limit at start', async () => {
  const app = await startTarmel({ exe: '/bin/sh', args: ['-c', 'ulimit -Sn 128 && exec "$0" --headless', EXE] });
  try {
    const limits = readFileSync(`/proc/${app.proc.pid}/limits`, 'utf8');
    const m = /^Max open files\s+(\S+)\s+(\S+)/m.exec(limits);
    assert.ok(m, limits);
    assert.equal(m[1], m[2], 'soft limit equals the hard limit');
    assert.notEqual(m[1], '128');
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

// A figure of the process's /proc status in KiB ("VmRSS", "VmHWM").
const kib = (app, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]);

test('a body announced long and sent short commits no memory ahead of its bytes', async () => {
  const app = await startTarmel();
  try {
    writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');  // the peak starts again from here
    const before = kib(app, 'VmRSS');
    // Four requests announce 512 MiB each and send one byte; they are held a moment, then
    // half-closed, and the route reads the one byte.
    const head = `POST /rpc/preview HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 536870912\r\n\r\n';
    const answers = await Promise.all([0, 1, 2, 3].map(() => raw(app.port, [head + '{'], { gapMs: 300, halfClose: true })));
    assert.deepEqual(answers.map((a) => parseAnswer(a.text)?.status), [400, 400, 400, 400]);
    assert.ok(kib(app, 'VmHWM') - before < 16 * 1024, `${kib(app, 'VmHWM') - before} KiB above the start`);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

// Writes `mib` MiB of `fill` to a stream, minding its back-pressure.
async function writeMiB(stream, mib, fill) {
  const piece = Buffer.alloc(1 << 20, fill);
  for (let i = 0; i < mib; i++) {
    if (!stream.write(piece)) await new Promise((r) => stream.once('drain', r));
  }
}

test('bodies past 300 MiB, in and out, where a memory move may span one mapping only', async () => {
  // The shim gives tarmel the rule of kernels before 6.17 (Debian 12 ships 6.1).
  const shim = process.env.TARMEL_MREMAP_SHIM ??
    path.resolve(path.dirname(EXE), '../../tests/e2e/libone_mapping_mremap.so');
  const asan = [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':');
  const app = await startTarmel({ env: { LD_PRELOAD: shim, ASAN_OPTIONS: asan } });
  const MIB = 310;
  const target = await startTarget({
    '/large': async (r, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': MIB << 20 });
      await writeMiB(res, MIB, 'a');
      res.end();
    },
  });
  try {
    assert.ok(readFileSync(`/proc/${app.proc.pid}/maps`, 'utf8').includes(shim), 'the shim is loaded');
    // A send's answer, kept apart from the call's answer.
    const sent = await rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: target.url('/large') }), body_apart: true },
      { waitMs: 120_000 });
    assert.equal(sent.json.ok, true, JSON.stringify(sent.json).slice(0, 300));
    assert.equal(sent.json.response.size_bytes, MIB << 20);

    // A body sent to the loopback server is read whole (then refused by the route: it is not
    // JSON), not cut off by a reset.
    const answer = await new Promise((resolve, reject) => {
      const sock = net.connect(app.port, '127.0.0.1');
      const chunks = [];
      sock.on('data', (d) => chunks.push(d));
      sock.on('error', reject);
      sock.on('close', () => resolve(answerText(Buffer.concat(chunks))));
      sock.on('connect', async () => {
        sock.write(`POST /rpc/preview HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
          `Content-Type: application/json\r\nContent-Length: ${MIB << 20}\r\n\r\n`);
        await writeMiB(sock, MIB, 'x');
      });
    });
    assert.equal(parseAnswer(answer)?.status, 400, answer.slice(0, 200));
  } finally {
    await target.close();
    assert.equal(await app.stop(), 0);
  }
});

// Crowds of connections without the token, while the page's calls go on (as the crowd opens
// and for 3 s after): what they send counts against the heads' bound (8 MiB), or stays
// unread, so the server holds that and what the open connections cost.
for (const { shape, conns, complete } of [
  // 60 KiB of a head each, then a byte every 150 ms: about 120 MiB of heads, were they kept.
  { shape: 'trickling unfinished heads', conns: 2000, complete: false },
  // A whole head announcing 100 MB, then 60 KiB of the body, held open: refused at once,
  // about 470 MiB sent (a server that read 8 KiB past each head and kept a buffer to drain
  // the rest held 48-95 MiB above the start at this count).
  { shape: 'whole heads followed by body bytes', conns: 8000, complete: true },
]) {
  test(`a crowd sending ${shape} without the token stays within the heads bound; the page is served`, async () => {
    // Freed memory is used again at once (a sanitizer build would otherwise hold it back).
    const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=1'].filter(Boolean).join(':');
    const app = await startTarmel({ env: { ASAN_OPTIONS: asan } });
    let crowd = null;
    try {
      writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
      const before = kib(app, 'VmRSS');
      let opened = null;
      const opening = startTrickling({ port: app.port, conns, complete })
        .then((c) => { crowd = c; }).finally(() => { opened = Date.now(); });
      const failed = [];
      let calls = 0;
      while (opened === null || Date.now() < opened + 3000 || calls < 20) {
        calls++;
        const got = await rpc(app, '/rpc/bootstrap').catch((e) => ({ status: e.message }));
        if (got.status !== 200) failed.push(got.status);
      }
      const peak = kib(app, 'VmHWM') - before;
      await opening;
      const closed = await crowd.stop();
      crowd = null;
      assert.deepEqual(failed, [], `of ${calls} calls`);
      assert.ok(closed > 0, 'the server ended connections of the crowd');
      // The heads hold 8 MiB at most; the rest is what the open connections cost.
      assert.ok(peak < 40 * 1024, `${peak} KiB above the start`);
    } finally {
      await crowd?.stop();
      assert.equal(await app.stop(), 0);
    }
  });
}

// Running out of file descriptors: the server keeps its listener and serves again once
// descriptors are free.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { test } from 'node:test';

import { EXE, parseAnswer, raw, startTarmel } from './lib/tarmel.mjs';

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

test('a body announced long and sent short commits no memory ahead of its bytes', async () => {
  const app = await startTarmel();
  const kib = (key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]);
  try {
    writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');  // the peak starts again from here
    const before = kib('VmRSS');
    // Four requests announce 512 MiB each and send one byte; they are held a moment, then
    // half-closed, and the route reads the one byte.
    const head = `POST /rpc/preview HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 536870912\r\n\r\n';
    const answers = await Promise.all([0, 1, 2, 3].map(() => raw(app.port, [head + '{'], { gapMs: 300, halfClose: true })));
    assert.deepEqual(answers.map((a) => parseAnswer(a.text)?.status), [400, 400, 400, 400]);
    assert.ok(kib('VmHWM') - before < 16 * 1024, `${kib('VmHWM') - before} KiB above the start`);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

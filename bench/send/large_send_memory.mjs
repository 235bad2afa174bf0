// Memory and CPU of large bodies, side by side for one or more builds:
//   1. one /rpc/send of a JSON answer of each size (SIZES_MB, decimal megabytes), read whole
//      by curl, in a fresh tarmel per build and size: peak RSS above the RSS before the send
//      (VmHWM after clear_refs) against the body, and the process's CPU time per MB;
//   2. WAITING requests to tarmel's own server announcing 512 MiB and sending 1 byte, held
//      open: RSS above the start per connection;
//   3. WAITING sends to a raw local server that announces 256 MiB, sends 16 bytes and holds
//      the connection: RSS above the start per send;
//   4. one /rpc/send of a 60 MB body whose answer has a header name with bytes that are not
//      UTF-8 (`X-\xff\xfe: ok`), read whole by curl: peak RSS above the start.
// Usage: node bench/send/large_send_memory.mjs BEFORE/tarmel AFTER/tarmel
// Environment: SIZES_MB (100,272,400), WAITING (8), HOLD_MS (1500), PARTS (1,2,3,4).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { getRequest as req, rpc, startTarget, startTarmel } from './tarmel_client.mjs';

const builds = process.argv.slice(2);
if (builds.length === 0) throw new Error('give one or more tarmel executables');
const SIZES = (process.env.SIZES_MB ?? '100,272,400').split(',').map(Number);
const WAITING = Number(process.env.WAITING ?? 8);
const HOLD_MS = Number(process.env.HOLD_MS ?? 1500);
const PARTS = (process.env.PARTS ?? '1,2,3,4').split(',');

const status = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const cpuMs = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(f[11]) + Number(f[12])) * 1000) / 100;  // utime + stime, 100 ticks a second
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const curl = (args) => new Promise((resolve, reject) => {
  const p = spawn('curl', ['-s', '-o', '/dev/null', ...args], { stdio: 'ignore' });
  p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`curl exited ${code}`))));
});
const rows = [];
const dirs = [];
const fresh = async (bin) => {
  dirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-')));
  return startTarmel(bin, dirs.at(-1));
};

try {
  // ---- 1. large sends ----
  for (const mb of PARTS.includes('1') ? SIZES : []) {
    const { proc: target, port, bigBytes } = await startTarget((mb * 1e6) / 1048576);
    const body = path.join(os.tmpdir(), `tarmel-bench-send-${process.pid}.json`);
    writeFileSync(body, JSON.stringify({ call_id: 'big', request: req(`http://127.0.0.1:${port}/big`) }));
    for (const bin of builds) {
      const app = await fresh(bin);
      await rpc(app, '/rpc/send', { call_id: 'w', request: req(`http://127.0.0.1:${port}/small`) });
      writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
      const before = status(app.proc.pid, 'VmRSS');
      const cpu0 = cpuMs(app.proc.pid);
      const t0 = process.hrtime.bigint();
      await curl(['-H', `X-Quellon-Token: ${app.token}`, '-H', 'Content-Type: application/json', '--data-binary', `@${body}`, `http://127.0.0.1:${app.port}/rpc/send`]);
      const wall = Number(process.hrtime.bigint() - t0) / 1e6;
      const cpu = cpuMs(app.proc.pid) - cpu0;
      const peak = status(app.proc.pid, 'VmHWM');
      app.proc.kill('SIGTERM');
      const bodyMb = bigBytes / 1e6;
      const above = (peak - before) * 1.048576;
      rows.push([bin, `send of ${bodyMb.toFixed(0)} MB`, `${above.toFixed(0)} MB above ${before.toFixed(0)} MiB = ${(above / bodyMb).toFixed(2)}x the body`,
        `${(cpu / bodyMb).toFixed(2)} ms CPU per MB (${cpu.toFixed(0)} ms, ${wall.toFixed(0)} ms wall)`]);
    }
    rmSync(body, { force: true });
    target.kill('SIGTERM');
  }

  // ---- 2. requests to our own server announcing 512 MiB, sending one byte ----
  for (const bin of PARTS.includes('2') ? builds : []) {
    const app = await fresh(bin);
    const before = status(app.proc.pid, 'VmRSS');
    const head = `POST /rpc/preview HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 536870912\r\n\r\n{';
    const socks = [];
    for (let i = 0; i < WAITING; i++) {
      const s = net.connect(app.port, '127.0.0.1', () => s.write(head));
      s.on('error', () => {});
      socks.push(s);
    }
    await sleep(HOLD_MS);
    const held = status(app.proc.pid, 'VmRSS');
    for (const s of socks) s.destroy();
    app.proc.kill('SIGTERM');
    rows.push([bin, `${WAITING} requests announcing 512 MiB, 1 byte sent, held ${HOLD_MS} ms`, `RSS ${before.toFixed(0)} → ${held.toFixed(0)} MiB`,
      `${((held - before) / WAITING).toFixed(2)} MiB per connection`]);
  }

  // ---- 3. sends to a server announcing 256 MiB, sending 16 bytes ----
  if (PARTS.includes('3')) {
    const held = [];
    const server = net.createServer((s) => {
      held.push(s);
      s.on('error', () => {});
      s.once('data', () => s.write('HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\nsixteen bytes...'));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/announced`;
    for (const bin of builds) {
      const app = await fresh(bin);
      const before = status(app.proc.pid, 'VmRSS');
      const sends = [];
      for (let i = 0; i < WAITING; i++) sends.push(rpc(app, '/rpc/send', { call_id: `a${i}`, request: req(url) }));
      await sleep(HOLD_MS);
      const during = status(app.proc.pid, 'VmRSS');
      for (let i = 0; i < WAITING; i++) await rpc(app, '/rpc/cancel', { call_id: `a${i}` });
      await Promise.all(sends);
      app.proc.kill('SIGTERM');
      rows.push([bin, `${WAITING} sends to a server announcing 256 MiB, 16 bytes sent, held ${HOLD_MS} ms`, `RSS ${before.toFixed(0)} → ${during.toFixed(0)} MiB`,
        `${((during - before) / WAITING).toFixed(2)} MiB per send`]);
      for (const s of held.splice(0)) s.destroy();
    }
    server.close();
  }

  // ---- 4. a header name that is not UTF-8 beside a 60 MB body ----
  if (PARTS.includes('4')) {
    const big = Buffer.alloc(60e6, 'a');
    const head = Buffer.concat([Buffer.from('HTTP/1.1 200 OK\r\nX-'), Buffer.from([0xff, 0xfe]),
      Buffer.from(`: ok\r\nContent-Type: text/plain\r\nContent-Length: ${big.length}\r\n\r\n`)]);
    const server = net.createServer((s) => {
      s.on('error', () => {});
      s.once('data', () => { s.write(head); s.end(big); });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const body = path.join(os.tmpdir(), `tarmel-bench-name-${process.pid}.json`);
    writeFileSync(body, JSON.stringify({ call_id: 'name', request: req(`http://127.0.0.1:${server.address().port}/`) }));
    for (const bin of builds) {
      const app = await fresh(bin);
      writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
      const before = status(app.proc.pid, 'VmRSS');
      await curl(['-H', `X-Quellon-Token: ${app.token}`, '-H', 'Content-Type: application/json', '--data-binary', `@${body}`, `http://127.0.0.1:${app.port}/rpc/send`]);
      const peak = status(app.proc.pid, 'VmHWM');
      app.proc.kill('SIGTERM');
      rows.push([bin, 'send of 60 MB with a header name that is not UTF-8', `peak ${(peak - before).toFixed(0)} MiB above ${before.toFixed(0)} MiB`, '']);
    }
    rmSync(body, { force: true });
    server.close();
  }
} finally {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
console.log('| Build | Work | Memory | CPU / per connection |');
console.log('|---|---|---|---|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);

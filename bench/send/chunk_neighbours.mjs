// Tiny sends beside one send whose answer comes at full speed in chunks of one size, side by
// side for one or more builds: a server in a process of its own sends 64 KiB of text again and
// again as 1-byte chunks (`1\r\nx\r\n`) or as one chunk, as fast as the connection takes it.
// For each build and shape, in a fresh tarmel: the median of 40 tiny sends alone, then of 200
// beside the large send, and the process's CPU per MiB the server wrote meanwhile.
// Usage: node bench/send/chunk_neighbours.mjs BEFORE/tarmel AFTER/tarmel
// Environment: ROUNDS (2: builds alternate, each round in order), SHAPES (tiny,large).
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

import { getRequest, removeFreshDirs, rpc, startFresh, stopTarmel } from './tarmel_client.mjs';

const builds = process.argv.slice(2);
if (process.env.CHUNK_SERVER) {
  serve(process.env.CHUNK_SERVER);
} else {
  if (builds.length === 0) throw new Error('give one or more tarmel executables');
  await main();
}

function serve(shape) {
  const body = Buffer.alloc(64 * 1024, 'x');
  let wire;
  if (shape === 'tiny') {
    wire = Buffer.alloc(body.length * 6);
    for (let i = 0; i < body.length; i++) wire.write('1\r\nx\r\n', i * 6, 'latin1');
  } else {
    wire = Buffer.concat([Buffer.from(`${body.length.toString(16)}\r\n`), body, Buffer.from('\r\n')]);
  }
  let written = 0;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain', 'transfer-encoding': 'chunked' });
    res.flushHeaders();
    const sock = res.socket;
    const more = () => {
      while (!sock.destroyed) {
        written += wire.length;
        if (!sock.write(wire)) return;
      }
    };
    sock.on('drain', more);
    sock.on('error', () => {});
    more();
  });
  server.listen(0, '127.0.0.1', () => {
    console.log(server.address().port);
    setInterval(() => console.log(written), 50);
  });
}

async function main() {
  const rounds = Number(process.env.ROUNDS ?? 2);
  const shapes = (process.env.SHAPES ?? 'tiny,large').split(',');
  const small = http.createServer((q, s) => { s.writeHead(200, { 'content-type': 'text/plain' }); s.end('ok'); });
  await new Promise((r) => small.listen(0, '127.0.0.1', r));
  const tinyUrl = `http://127.0.0.1:${small.address().port}/tiny`;
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  const cpuMs = (pid) => {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(f[11]) + Number(f[12])) * 10;
  };
  const tiny = async (app, n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const at = process.hrtime.bigint();
      const a = await rpc(app, '/rpc/send', { call_id: crypto.randomUUID(), request: getRequest(tinyUrl) });
      if (!a.small.includes('"ok":true')) throw new Error(a.small);
      out.push(Number(process.hrtime.bigint() - at) / 1e6);
    }
    return out;
  };
  console.log('| Build | Chunks | Tiny send alone (median) | Beside the answer (median) | Beside / alone | CPU per MiB on the wire |');
  console.log('|---|---|---|---|---|---|');
  for (let round = 0; round < rounds; round++) {
    for (const shape of shapes) {
      for (const bin of builds) {
        const server = spawn(process.execPath, [fileURLToPath(import.meta.url)], {
          env: { ...process.env, CHUNK_SERVER: shape }, stdio: ['ignore', 'pipe', 'inherit'],
        });
        const lines = [];
        server.stdout.on('data', (d) => lines.push(...String(d).trim().split('\n').map(Number)));
        while (lines.length === 0) await new Promise((r) => setTimeout(r, 10));
        const port = lines[0];
        const wireNow = () => lines.at(-1);
        const app = await startFresh(bin);
        await tiny(app, 10);
        const alone = median(await tiny(app, 40));
        const callId = crypto.randomUUID();
        const large = rpc(app, '/rpc/send', {
          call_id: callId, request: getRequest(`http://127.0.0.1:${port}/`), body_apart: true,
        });
        await new Promise((r) => setTimeout(r, 300));
        const cpu0 = cpuMs(app.proc.pid);
        const wire0 = wireNow();
        const beside = median(await tiny(app, 200));
        const cpu = cpuMs(app.proc.pid) - cpu0;
        const wireMib = (wireNow() - wire0) / (1 << 20);
        await rpc(app, '/rpc/cancel', { call_id: callId });
        await large;
        await stopTarmel(app);
        server.kill();
        console.log(`| ${bin} | ${shape === 'tiny' ? '1 byte' : '64 KiB'} | ${alone.toFixed(2)} ms | ${beside.toFixed(2)} ms | ` +
          `${(beside / alone).toFixed(2)}× | ${(cpu / wireMib).toFixed(1)} ms (${wireMib.toFixed(0)} MiB) |`);
      }
    }
  }
  small.close();
  removeFreshDirs();
}

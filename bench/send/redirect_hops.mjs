// Sends through chains of redirects whose hops carry large bodies, side by side for one or more
// builds: per build, row and hop count, in a fresh `tarmel --headless`, the time of the send's
// answer, the CPU the program spent on it and its peak RSS above the RSS before the send (VmHWM
// after clear_refs). Each hop is a 302 with a body of MB MiB sent gzipped (0xFF bytes, or ASCII
// of the same size); the last answer is a 3-byte 200.
// Usage: node bench/send/redirect_hops.mjs BEFORE/tarmel AFTER/tarmel
// Environment: MB (340), HOPS (3,10), ROUNDS (1, builds alternating).
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { getRequest, procMib, rpc, startTarmel } from './tarmel_client.mjs';

const builds = process.argv.slice(2);
if (builds.length === 0) throw new Error('give one or more tarmel executables');
const MiB = 1 << 20;
const MB = Number(process.env.MB ?? 340);
const HOPS = (process.env.HOPS ?? '3,10').split(',').map(Number);
const ROUNDS = Number(process.env.ROUNDS ?? 1);

const bodies = {
  '0xFF': zlib.gzipSync(Buffer.alloc(MB * MiB, 0xff), { level: 9 }),
  ASCII: zlib.gzipSync(Buffer.alloc(MB * MiB, 'a'), { level: 9 }),
};
const server = http.createServer((req, res) => {
  const [kind, left] = req.url.slice(1).split('/');
  if (Number(left) === 0) return res.writeHead(200, { 'content-type': 'text/plain' }).end('end');
  res.on('error', () => {});
  res.writeHead(302, { location: `/${kind}/${Number(left) - 1}`, 'content-type': 'text/plain', 'content-encoding': 'gzip' });
  res.end(bodies[decodeURIComponent(kind)]);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = (p) => `http://127.0.0.1:${server.address().port}${p}`;
// CPU seconds the process has used (user and system).
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};
const label = (bin) => (builds.length === 2 ? ['before', 'after'][builds.indexOf(bin)] : bin);

console.log(`${MB} MiB per hop, gzipped: ${Object.entries(bodies).map(([k, b]) => `${k} ${b.length} bytes`).join(', ')}; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('build | hop bodies | hops | answer | ms | CPU s | peak MiB');
for (let round = 0; round < ROUNDS; round++) {
  for (const bin of builds) {
    for (const kind of Object.keys(bodies)) {
      for (const hops of HOPS) {
        const dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-'));
        const app = await startTarmel(bin, dir);
        try {
          await rpc(app, '/rpc/send', { call_id: crypto.randomUUID(), request: getRequest(url('/warm/0')) });
          writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');
          const base = procMib(app.proc.pid, 'VmRSS');
          const cpu = cpuSeconds(app.proc.pid);
          const at = performance.now();
          const answer = await rpc(app, '/rpc/send', { call_id: crypto.randomUUID(), request: getRequest(url(`/${encodeURIComponent(kind)}/${hops}`)) });
          const ms = performance.now() - at;
          const ok = /"ok":true/.test(answer.small ?? '') ? 'ok' : (/"error":"([^"]*)"/.exec(answer.small ?? '')?.[1] ?? 'failed');
          console.log([label(bin), kind, hops, ok, Math.round(ms), (cpuSeconds(app.proc.pid) - cpu).toFixed(1),
            Math.round(procMib(app.proc.pid, 'VmHWM') - base)].join(' | '));
        } finally {
          app.proc.kill('SIGTERM');
          await new Promise((r) => app.proc.once('exit', r));
          rmSync(dir, { recursive: true, force: true });
        }
      }
    }
  }
}
console.log(`load at the end ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
server.close();

// Helpers shared by the send benchmarks: starting `tarmel --headless` and the target server,
// and one RPC call over a new loopback connection, as the page makes them.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// Resolves with the first line the process prints.
export function firstLine(proc) {
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(out.slice(0, nl));
    });
    proc.on('exit', (code) => reject(new Error(`exited ${code}`)));
  });
}

export async function startTarmel(bin, dataDir, env = {}) {
  const proc = spawn(bin, ['--headless'], { env: { ...process.env, TARMEL_DATA_DIR: dataDir, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const m = /:(\d+)\/\?t=(.*)$/.exec(await firstLine(proc));
  return { proc, port: Number(m[1]), token: m[2] };
}

// tarmel on a data folder of its own, made for it and removed by removeFreshDirs; and its stop.
const freshDirs = [];
export function startFresh(bin, env = {}) {
  freshDirs.push(mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-')));
  return startTarmel(bin, freshDirs.at(-1), env);
}
export async function stopTarmel(app) {
  app.proc.kill('SIGTERM');
  await new Promise((r) => app.proc.once('exit', r));
}
export function removeFreshDirs() {
  for (const d of freshDirs.splice(0)) rmSync(d, { recursive: true, force: true });
}

// A figure of /proc/PID/status in MiB (VmRSS, VmHWM).
export const procMib = (pid, key) =>
  Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// The local keep-alive target (target_server.mjs) with a big answer of `bigMb` MiB.
export async function startTarget(bigMb) {
  const proc = spawn(process.execPath, [path.join(here, 'target_server.mjs')], {
    env: { ...process.env, BIG_MB: String(bigMb) }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [port, bigBytes] = (await firstLine(proc)).split(' ').map(Number);
  return { proc, port, bigBytes };
}

// One RPC call; resolves with the answer's byte length, its body text when small, and status;
// with `whole`, also the body's JSON however large.
export function rpc(app, route, body, { whole = false } = {}) {
  const payload = Buffer.from(JSON.stringify(body));
  const head = `POST ${route} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
  return new Promise((resolve, reject) => {
    const sock = net.connect(app.port, '127.0.0.1');
    const chunks = [];
    let bytes = 0;
    sock.on('connect', () => sock.end(Buffer.concat([Buffer.from(head), payload])));
    sock.on('data', (d) => { chunks.push(d); bytes += d.length; });
    sock.on('error', reject);
    sock.on('close', () => {
      const first = chunks[0]?.toString('latin1') ?? '';
      const answer = { bytes, small: bytes < 1 << 20 ? Buffer.concat(chunks).toString('utf8') : null, status: first.slice(9, 12) };
      if (whole) {
        const all = Buffer.concat(chunks);
        answer.json = JSON.parse(all.subarray(all.indexOf('\r\n\r\n') + 4).toString('utf8'));
      }
      resolve(answer);
    });
  });
}

export const getRequest = (url) => ({ id: crypto.randomUUID(), name: 'bench', method: 'GET', url });

// A saved request as the benchmarks' models hold them (a POST with a JSON body, two query rows,
// two headers, in a folder).
const row = (key, value) => ({ enabled: true, key, value, description: '' });
export function sampleRequest(i) {
  return {
    id: crypto.randomUUID(), name: `Request ${i}`, method: 'POST', folder_path: [`Folder ${i % 5}`],
    url: `https://api.example.com/v1/items/${i}?expand=true`,
    params: [row('page', '1'), row('limit', '50')],
    headers: [row('Accept', 'application/json'), row('Authorization', 'Bearer {{token}}')],
    body: { body_type: 'json', raw: `{\n  "name": "item ${i}",\n  "tags": ["a", "b"]\n}`, url_encoded: [], multipart: [] },
  };
}

// A data folder (under TMPDIR) holding `count` requests in collections of 100; gives the folder
// and the collections as written.
export function writeModel(count, prefix = 'tarmel-model-') {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  mkdirSync(path.join(dir, 'collections'));
  mkdirSync(path.join(dir, 'environments'));
  const collections = [];
  for (let offset = 0; offset < count; offset += 100) {
    const requests = [];
    for (let i = offset; i < offset + 100; i++) requests.push(sampleRequest(i));
    const name = `Collection ${String(offset).padStart(6, '0')}`;
    const json = { id: crypto.randomUUID(), name, description: '', folders: [], requests };
    writeFileSync(path.join(dir, 'collections', `collection-${String(offset).padStart(6, '0')}-${json.id.slice(0, 8)}.json`), JSON.stringify(json, null, 2) + '\n');
    collections.push(json);
  }
  return { dir, collections };
}

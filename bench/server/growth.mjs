// How the cost of saving one request and of the bootstrap grows with the model: the same build
// on a model of SMALL requests and one of LARGE (collections of 100 each), side by side in one
// run, with the ratio next to the ratio of the sizes (linear growth). Every call is made by
// `curl -o /dev/null` over a new connection, as the page makes its calls, and timed by curl
// (start of the request to the answer's first byte, and to its last). After one untimed save and
// one untimed bootstrap per model, the models take turns, N calls each.
//   TMPDIR=/dev/shm node bench/server/growth.mjs build/test/src/main/tarmel [OLD_TARMEL]
// Environment: SMALL (5000), LARGE (50000), N (20).
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startTarmel, writeModel } from '../send/tarmel_client.mjs';

const bins = process.argv.slice(2);
if (bins.length === 0) throw new Error('name one or more tarmel executables');
const SMALL = Number(process.env.SMALL ?? 5000);
const LARGE = Number(process.env.LARGE ?? 50000);
const N = Number(process.env.N ?? 20);

// A model of `count` requests, with its first collection's id and that one's first request (the
// one saved again and again).
function dataDir(count) {
  const { dir, collections } = writeModel(count, 'tarmel-growth-');
  return { dir, collectionId: collections[0].id, request: collections[0].requests[0] };
}

// One call by curl; resolves with [ms to the first byte, ms to the last, bytes].
function curl(app, route, bodyFile) {
  const args = ['-s', '-o', '/dev/null', '-w', '%{time_starttransfer} %{time_total} %{size_download} %{http_code}',
    '-H', `X-Quellon-Token: ${app.token}`];
  if (bodyFile) args.push('-H', 'Content-Type: application/json', '--data-binary', `@${bodyFile}`);
  args.push(`http://127.0.0.1:${app.port}${route}`);
  return new Promise((resolve, reject) => {
    const p = spawn('curl', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.on('exit', () => {
      const [first, total, bytes, code] = out.trim().split(' ');
      if (code !== '200') reject(new Error(`${route} answered ${code}`));
      else resolve([Number(first) * 1000, Number(total) * 1000, Number(bytes)]);
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const models = [SMALL, LARGE].map(dataDir);
const dirs = [];
const apps = [];
try {
  // One running tarmel per build and model, each on its own copy of the model.
  for (const bin of bins) {
    for (const model of models) {
      const dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-growth-run-'));
      cpSync(model.dir, dir, { recursive: true });
      dirs.push(dir);
      const app = await startTarmel(bin, dir);
      const bodyFile = path.join(dir, 'save.json');
      const saved = { ...model.request };
      writeFileSync(bodyFile, JSON.stringify({ collection_id: model.collectionId, new_collection_name: null, request: saved }));
      app.bodyFile = bodyFile;
      app.saved = saved;
      app.model = model;
      apps.push(app);
      await curl(app, '/rpc/bootstrap');  // the page's first call writes the collection texts
      await curl(app, '/rpc/collection/save-request', bodyFile);
    }
  }
  const times = apps.map(() => ({ save: [], saveFirst: [], boot: [], bootFirst: [], saveBytes: 0, bootBytes: 0 }));
  for (let i = 0; i < N; i++) {
    for (let k = 0; k < apps.length; k++) {
      const app = apps[k];
      app.saved.url = `https://api.example.com/v1/items/0?n=${i}`;
      writeFileSync(app.bodyFile, JSON.stringify({ collection_id: app.model.collectionId, new_collection_name: null, request: app.saved }));
      const [sf, st, sb] = await curl(app, '/rpc/collection/save-request', app.bodyFile);
      const [bf, bt, bb] = await curl(app, '/rpc/bootstrap');
      Object.assign(times[k], { saveBytes: sb, bootBytes: bb });
      times[k].save.push(st); times[k].saveFirst.push(sf); times[k].boot.push(bt); times[k].bootFirst.push(bf);
    }
  }
  console.log(`${N} calls each, medians; ratio = ${LARGE.toLocaleString('en')} / ${SMALL.toLocaleString('en')} requests (linear: ${(LARGE / SMALL).toFixed(0)}x); load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log('| Build | Call | answer at small / large | first byte, small / large | whole answer, small / large | ratio (whole answer) |');
  console.log('|---|---|---|---|---|---|');
  bins.forEach((bin, b) => {
    const [s, l] = [times[2 * b], times[2 * b + 1]];
    for (const [call, key, bytes] of [['save-request', 'save', 'saveBytes'], ['bootstrap', 'boot', 'bootBytes']]) {
      const first = `${median(s[key + 'First']).toFixed(1)} / ${median(l[key + 'First']).toFixed(1)} ms`;
      const whole = `${median(s[key]).toFixed(1)} / ${median(l[key]).toFixed(1)} ms`;
      console.log(`| ${bin} | ${call} | ${(s[bytes] / 1e6).toFixed(1)} / ${(l[bytes] / 1e6).toFixed(1)} MB | ${first} | ${whole} | ${(median(l[key]) / median(s[key])).toFixed(1)}x |`);
    }
  });
} finally {
  for (const app of apps) app.proc.kill('SIGTERM');
  for (const d of [...dirs, ...models.map((m) => m.dir)]) rmSync(d, { recursive: true, force: true });
}

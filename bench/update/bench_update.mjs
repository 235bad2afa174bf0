// Download, verify and extract an update package from a local server: tarmel's install
// route side by side with `curl -o` + `sha256sum` + `unzip` of the same file.
//
//   node bench/update/bench_update.mjs [path/to/tarmel ...]     (RUNS=3 PACKAGE_MB=200)
//
// Several builds (before and after a change) run side by side on the same package, round by
// round; the package's program is the first build.
//
// The package holds one "tarmel" entry of 2 x PACKAGE_MB MiB: the program itself (a new build
// must start before the install answers), then random bytes and repeated text (about the way
// a program compresses), deflated to about PACKAGE_MB. tarmel runs on a copy of the program
// in a temporary folder; its install swaps the copy, starts the new build, answers and ends,
// so each run starts a fresh one (and stops the build it restarted). Time: from the install
// request to its answer (tarmel), or the three commands in a row; peak RSS: the tarmel
// process's VmHWM, sampled while the call runs, and the largest of the three commands'
// (GNU time).
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  copyFileSync, createReadStream, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { crc32, deflateRawSync } from 'node:zlib';

const EXES = (process.argv.length > 2 ? process.argv.slice(2) : ['build/test/src/main/tarmel']).map((e) => path.resolve(e));
const EXE = EXES[0];
const RUNS = Number(process.env.RUNS ?? 3);
const PACKAGE_MB = Number(process.env.PACKAGE_MB ?? 200);
const work = mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-update-'));

function makePackage(file) {
  const piece = 1 << 16;
  const program = readFileSync(EXE);
  const total = 2 * (PACKAGE_MB << 20);
  if (program.length > total) throw new Error('PACKAGE_MB is too small for the program');
  // Random bytes bring the package to about PACKAGE_MB, repeated text the program to its size.
  const randomTotal = Math.max(0, (PACKAGE_MB << 20) - deflateRawSync(program, { level: 6 }).length);
  const randomPieces = Math.min(Math.floor(randomTotal / piece), Math.floor((total - program.length) / piece));
  const parts = [program];
  for (let i = 0; i < randomPieces; i++) parts.push(randomBytes(piece));
  const textLength = total - program.length - randomPieces * piece;
  parts.push(Buffer.alloc(textLength, 'GET /users HTTP/1.1 tarmel update benchmark text '));
  const data = Buffer.concat(parts);
  const body = deflateRawSync(data, { level: 6 });
  const name = Buffer.from('Tarmel-9.9.9/tarmel');
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(8, 8);
  local.writeUInt32LE(crc32(data), 14); local.writeUInt32LE(body.length, 18); local.writeUInt32LE(data.length, 22);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10); central.writeUInt32LE(crc32(data), 16); central.writeUInt32LE(body.length, 20);
  central.writeUInt32LE(data.length, 24); central.writeUInt16LE(name.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(1, 8); end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + name.length, 12); end.writeUInt32LE(30 + name.length + body.length, 16);
  writeFileSync(file, Buffer.concat([local, name, body, central, name, end]));
  return data.length;
}

async function startServer(file) {
  const size = statSync(file).size;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/zip', 'content-length': size });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, url: `http://127.0.0.1:${server.address().port}/pkg.zip` };
}

async function post(port, token, pathName, body) {
  const res = await fetch(`http://127.0.0.1:${port}${pathName}`, {
    method: 'POST', headers: { 'X-Quellon-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return res.json();
}

async function tarmelRun(build, url, sha) {
  const dir = mkdtempSync(path.join(work, 'run-'));
  const exe = path.join(dir, 'tarmel');
  copyFileSync(build, exe);
  const proc = spawn(exe, ['--headless'], {
    env: { ...process.env, TARMEL_DATA_DIR: path.join(dir, 'data'), TARMEL_UPDATE_URL: 'http://127.0.0.1:9/latest.json' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve) => {
    let out = '';
    proc.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.split('\n')[0]); });
  });
  const [, port, token] = /:(\d+)\/\?t=(.+)$/.exec(address);
  const exited = new Promise((r) => proc.once('exit', r));
  // VmHWM only grows; it is read while the process lives (it ends soon after its answer).
  let hwmKb = 0;
  const sample = () => {
    try {
      hwmKb = Math.max(hwmKb, Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${proc.pid}/status`, 'utf8'))[1]));
    } catch { /* it has ended */ }
  };
  const sampler = setInterval(sample, 20);
  const t0 = performance.now();
  const answer = await post(port, token, '/rpc/update/install', { download_url: url, sha256: sha, version: '9.9.9' });
  const ms = performance.now() - t0;
  sample();
  clearInterval(sampler);
  if (answer.mode !== 'relaunching') throw new Error(JSON.stringify(answer));
  await exited;
  await stopRestarted(exe);
  rmSync(dir, { recursive: true, force: true });
  return { ms, rssMb: hwmKb / 1024 };
}

// The build the install started runs from the same file: stop it and wait until it is gone.
async function stopRestarted(exe) {
  for (let tries = 0; tries < 200; tries++) {
    const pid = readdirSync('/proc').find((e) => {
      if (!/^\d+$/.test(e)) return false;
      try { return readlinkSync(`/proc/${e}/exe`) === exe; } catch { return false; }
    });
    if (pid) {
      process.kill(Number(pid), 'SIGTERM');
      const alive = () => {
        try { return !/State:\s+Z/.test(readFileSync(`/proc/${pid}/status`, 'utf8')); } catch { return false; }
      };
      while (alive()) await new Promise((r) => setTimeout(r, 20));
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the restarted build was not found');
}

async function toolsRun(url) {
  const dir = mkdtempSync(path.join(work, 'tools-'));
  const steps = [
    ['curl', ['-s', '-f', '-o', 'pkg.zip', url]],
    ['sha256sum', ['pkg.zip']],
    ['unzip', ['-o', '-q', 'pkg.zip', '-d', 'out']],
  ];
  let ms = 0;
  let rssMb = 0;
  for (const [cmd, args] of steps) {
    const r = await runTimed(cmd, args, dir);
    ms += r.ms;
    rssMb = Math.max(rssMb, r.rssMb);
  }
  rmSync(dir, { recursive: true, force: true });
  return { ms, rssMb };
}

// One command under GNU time: wall milliseconds and its peak RSS. Asynchronous, so that the
// server in this process keeps serving.
async function runTimed(cmd, args, cwd) {
  const t0 = performance.now();
  const proc = spawn('/usr/bin/time', ['-f', 'RSS %M', cmd, ...args], { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((r) => proc.once('exit', r));
  const ms = performance.now() - t0;
  if (code !== 0) throw new Error(`${cmd} failed: ${stderr}`);
  return { ms, rssMb: Number(/RSS (\d+)/.exec(stderr)[1]) / 1024 };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const pkg = path.join(work, 'pkg.zip');
  const exeBytes = makePackage(pkg);
  const pkgBytes = statSync(pkg).size;
  const sha = createHash('sha256').update(readFileSync(pkg)).digest('hex');
  const { server, url } = await startServer(pkg);
  console.log(`package ${(pkgBytes / 1048576).toFixed(1)} MiB, program inside ${(exeBytes / 1048576).toFixed(1)} MiB, ${RUNS} runs each, alternating`);
  const ours = EXES.map(() => []);
  const tools = [];
  for (let i = 0; i < RUNS; i++) {
    for (const [k, build] of EXES.entries()) ours[k].push(await tarmelRun(build, url, sha));
    tools.push(await toolsRun(url));
  }
  server.close();
  rmSync(work, { recursive: true, force: true });
  const pkgMb = pkgBytes / 1048576;
  const row = (name, runs) => {
    const ms = median(runs.map((r) => r.ms));
    const rss = median(runs.map((r) => r.rssMb));
    return { name, ms, rss, line: `${name.padEnd(32)} ${ms.toFixed(0).padStart(7)} ms   peak RSS ${rss.toFixed(0).padStart(5)} MiB (${(rss / pkgMb).toFixed(2)}x package)` };
  };
  const b = row('curl -o + sha256sum + unzip', tools);
  const a = EXES.map((_, k) => row(EXES.length > 1 ? `tarmel #${k + 1} /rpc/update/install` : 'tarmel /rpc/update/install', ours[k]));
  for (const [k, r] of a.entries()) {
    if (EXES.length > 1) console.log(`#${k + 1}: ${EXES[k]}`);
    console.log(r.line);
  }
  console.log(b.line);
  for (const [k, r] of a.entries()) {
    console.log(`time ratio tarmel${EXES.length > 1 ? ` #${k + 1}` : ''} / tools: ${(r.ms / b.ms).toFixed(2)}${k > 0 ? `; / #1: ${(r.ms / a[0].ms).toFixed(2)}` : ''}`);
  }
  console.log('all runs (ms):', ours.map((runs) => runs.map((r) => r.ms.toFixed(0)).join(' ')).join(' | '), '|', tools.map((r) => r.ms.toFixed(0)).join(' '));
}

main().catch((e) => { console.error(e); process.exit(1); });

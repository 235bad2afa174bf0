// Other exchanges beside an answer that decodes large, for every content coding and both roads
// that read answers, side by side for one or more builds. Per build, in one fresh
// `tarmel --headless`, for each coding: a send of BOMB_MB MiB of letters (body kept apart, then
// taken and dropped), then an event stream of BOMB_MB MiB of 64 KiB events, each while, one after
// another until it ends, a tiny send goes to another server and a send that server never answers
// is cancelled (see tests/e2e/lib/neighbour_waits.mjs). Last, small sends alone and beside an
// event stream of JSON deltas written as fast as the connection takes them.
// Usage: TARMEL_EXE=AFTER/tarmel node bench/send/coded_neighbours.mjs BEFORE/tarmel AFTER/tarmel
// (TARMEL_EXE: any build; the e2e helpers this script shares want it set)
// Environment: BOMB_MB (256), ROWS (none,gzip,deflate,br,zstd,gzip+gzip,br+gzip), SMALL_N (60).
import { execFileSync } from 'node:child_process';
import zlib from 'node:zlib';

import { dropKeptBody, neighbourWaits } from '../../tests/e2e/lib/neighbour_waits.mjs';
import { ended, pollUntil } from '../../tests/e2e/lib/stream_peers.mjs';
import { startTarget } from '../../tests/e2e/lib/target_server.mjs';
import { request, uuid } from '../../tests/e2e/lib/records.mjs';
import { rpc, startTarmel } from '../../tests/e2e/lib/tarmel.mjs';

const builds = process.argv.slice(2);
if (!builds.length) throw new Error('give one or more tarmel executables');
const MiB = 1 << 20;
const BOMB = Number(process.env.BOMB_MB ?? 256) * MiB;
const SMALL_N = Number(process.env.SMALL_N ?? 60);
const rowNames = (process.env.ROWS ?? 'none,gzip,deflate,br,zstd,gzip+gzip,br+gzip').split(',');

const code = (bytes, c) => {
  if (c === 'gzip') return zlib.gzipSync(bytes, { level: 1 });
  if (c === 'deflate') return zlib.deflateSync(bytes, { level: 1 });
  if (c === 'br') return zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 1 } });
  if (c === 'zstd') return execFileSync('zstd', ['-q', '-c', '-3'], { input: bytes, maxBuffer: 64 * MiB });
  throw new Error(c);
};
const letters = Buffer.alloc(BOMB, 'a');
const event = Buffer.from(`data: ${'e'.repeat(64 * 1024 - 9)}\n\n`);
const events = Buffer.alloc(BOMB);
for (let at = 0; at + event.length <= BOMB; at += event.length) event.copy(events, at);
const rows = rowNames.map((name) => {
  const codings = name === 'none' ? [] : name.split('+').reverse();  // "br+gzip": br inside gzip
  return { name, header: codings.join(', '), send: codings.reduce(code, letters), sse: codings.reduce(code, events) };
});

const target = await startTarget({});
const small = await startTarget({});
small.routes['/tiny'] = (r, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end('ok'); };
small.routes['/hang'] = () => {};
const answer = (bytes, header, type) => (r, res) => {
  const head = { 'content-type': type, 'content-length': bytes.length };
  if (header) head['content-encoding'] = header;
  res.writeHead(200, head);
  res.end(bytes);
};
const q = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const fmt = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));

const lines = [];
for (const bin of builds) {
  const app = await startTarmel({ exe: bin });
  const send = (url, callId = uuid(), apart = false) =>
    rpc(app, '/rpc/send', { call_id: callId, request: request({ url }), body_apart: apart }, { waitMs: 600000 });
  const waitsBeside = async (large) => {
    await neighbourWaits(app, small, send);
    let done = false;
    const start = Date.now();
    const running = large().finally(() => { done = true; });
    const waits = [];
    while (!done) waits.push(await neighbourWaits(app, small, send));
    const out = await running;
    const ms = Date.now() - start;
    const tiny = waits.map((w) => w.tinyMs);
    const cancel = waits.map((w) => w.cancelMs);
    return { out, text: `${fmt(ms)} ms | ${waits.length}, ${fmt(q(tiny, 0.5))} / ${fmt(Math.max(...tiny))} ms | ${fmt(Math.max(...cancel))} ms` };
  };
  for (const row of rows) {
    target.routes['/bomb'] = answer(row.send, row.header, 'text/plain');
    const s = await waitsBeside(async () => (await send(target.url('/bomb'), uuid(), true)).json);
    if (!s.out.ok) throw new Error(`${bin} ${row.name}: ${s.out.error}`);
    await dropKeptBody(app, s.out.body_ref);
    lines.push(`| ${bin} | send, ${row.name} (${row.send.length} B) | ${s.text} |`);
    target.routes['/events'] = answer(row.sse, row.header, 'text/event-stream');
    const e = await waitsBeside(async () => {
      const id = uuid();
      await rpc(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request({ url: target.url('/events') }) });
      return pollUntil(app, id, ended, { timeoutMs: 600000, afterSeq: Number.MAX_SAFE_INTEGER });
    });
    lines.push(`| ${bin} | event stream, ${row.name} (${row.sse.length} B) | ${e.text} |`);
  }
  // Small sends alone, then beside a stream at full speed.
  const tinyWaits = async (n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const at = process.hrtime.bigint();
      await send(small.url('/tiny'));
      out.push(Number(process.hrtime.bigint() - at) / 1e6);
    }
    return out;
  };
  await tinyWaits(10);
  const alone = await tinyWaits(SMALL_N);
  const chunk = Buffer.from('data: {"choices":[{"delta":{"content":"x"}}]}\n\n'.repeat(2000));
  target.routes['/firehose'] = (r, res) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    const more = () => { while (!res.destroyed && res.write(chunk)); };
    res.on('drain', more);
    more();
  };
  const id = uuid();
  await rpc(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request({ url: target.url('/firehose') }) });
  await pollUntil(app, id, (j) => j.new_frames?.some((f) => f.direction === 'in'));
  const beside = await tinyWaits(SMALL_N);
  await rpc(app, '/rpc/stream/stop', { session_id: id });
  lines.push(`| ${bin} | small sends: alone / beside a stream at full speed | median ${fmt(q(alone, 0.5))} / ${fmt(q(beside, 0.5))} ms (${(q(beside, 0.5) / q(alone, 0.5)).toFixed(1)}×), p90 ${fmt(q(alone, 0.9))} / ${fmt(q(beside, 0.9))} ms |`);
  await app.stop();
}
await target.close();
await small.close();
console.log('| Build | Row (bytes on the wire) | Its own time | Neighbour rounds, tiny send median / worst | Cancels: worst |');
console.log('|---|---|---|---|---|');
for (const l of lines) console.log(l);

// Neighbours of event streams at full speed, side by side for one or more builds: for 0, 4, 8 and
// 16 sessions whose servers (a thread of this script) send tiny numbered events as fast as the
// connection takes them, a fresh tarmel per build and count measures the events the streams log
// per second, all of them together, for QUIET_S seconds alone; then for WINDOW_S seconds, one after
// another, a tiny send to another server, the cancel of a send that server never answers and a
// WebSocket echo (each wait: the median and the worst), and the events per second meanwhile (with
// more than one path, also by the streams of each).
// Builds alternate in each count (first in turn).
// Usage: node bench/streams/fast_neighbours.mjs BEFORE/tarmel AFTER/tarmel
// Environment: SESSIONS (0,4,8,16), QUIET_S (5), WINDOW_S (10), PATHS (/plain; /plain,/gzip alternates the two).
const builds = process.argv.slice(2);
if (builds.length === 0) throw new Error('give one or more tarmel executables');
process.env.TARMEL_EXE ??= builds[0];

const { WebSocketServer } = await import('ws');
const { startFastEvents } = await import('../../tests/e2e/lib/fast_events.mjs');
const { median, neighbourWaits } = await import('../../tests/e2e/lib/neighbour_waits.mjs');
const { request, uuid } = await import('../../tests/e2e/lib/records.mjs');
const { startTarget } = await import('../../tests/e2e/lib/target_server.mjs');
const { rpc, startTarmel } = await import('../../tests/e2e/lib/tarmel.mjs');

const SESSIONS = (process.env.SESSIONS ?? '0,4,8,16').split(',').map(Number);
const WINDOW_MS = Number(process.env.WINDOW_S ?? 10) * 1000;
const QUIET_MS = Number(process.env.QUIET_S ?? 5) * 1000;
const PATHS = (process.env.PATHS ?? '/plain').split(',');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const long = { waitMs: 600000 };

const small = await startTarget({
  '/tiny': (r, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end('ok'); },
  '/hang': () => {},
});
const fast = await startFastEvents();
const wss = new WebSocketServer({ port: 0, host: '127.0.0.1' });
await new Promise((r) => wss.on('listening', r));
wss.on('connection', (sock) => sock.on('message', (data) => sock.send(data.toString())));

async function measure(exe, count) {
  const app = await startTarmel({ exe });
  try {
    const start = async (kind, url) => {
      const id = uuid();
      await rpc(app, '/rpc/stream/start', { session_id: id, kind, request: request({ method: kind.toUpperCase(), url }) });
      return id;
    };
    const lastSeq = async (id) => (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: 0 }, long)).json.new_frames.at(-1)?.seq ?? 0;
    const ws = await start('ws', `ws://127.0.0.1:${wss.address().port}/`);
    while (!(await lastSeq(ws))) await pause(5);
    const streams = [];
    for (let i = 0; i < count; i++) streams.push(await start('sse', fast.url(PATHS[i % PATHS.length])));
    for (const id of streams) while ((await lastSeq(id)) < 2) await pause(5);

    const send = (url, callId = uuid()) => rpc(app, '/rpc/send', { call_id: callId, request: request({ url }) }, long);
    let echoes = 0;
    const echoMs = async () => {
      const text = `echo ${++echoes}`;
      const at = Date.now();
      await rpc(app, '/rpc/stream/send', { session_id: ws, message: text }, long);
      for (;;) {
        const r = await rpc(app, '/rpc/stream/poll', { session_id: ws, after_seq: 0 }, long);
        if (r.json.new_frames.some((f) => f.direction === 'in' && f.data === text)) return Date.now() - at;
        await pause(2);
      }
    };
    await neighbourWaits(app, small, send);  // warm
    // Events logged per second over `during()`: by all streams, and by those of each path when
    // there are more paths than one.
    const perSecond = async (during) => {
      const seqs = [];
      for (const id of streams) seqs.push(await lastSeq(id));
      const begin = Date.now();
      await during();
      const events = PATHS.map(() => 0);
      for (const [i, id] of streams.entries()) events[i % PATHS.length] += (await lastSeq(id)) - seqs[i];
      const rate = (n) => Math.round(n / (Date.now() - begin) * 1000).toLocaleString('en');
      const all = rate(events.reduce((a, n) => a + n, 0));
      return PATHS.length > 1 ? `${all} (${events.map(rate).join(' + ')})` : all;
    };
    const alone = await perSecond(() => pause(QUIET_MS));
    const waits = [];
    const beside = await perSecond(async () => {
      const begin = Date.now();
      while (Date.now() - begin < WINDOW_MS) waits.push({ ...await neighbourWaits(app, small, send), echoMs: await echoMs() });
    });
    const of = (key) => {
      const xs = waits.map((w) => w[key]);
      return `${median(xs)} / ${Math.max(...xs)}`;
    };
    return { rounds: waits.length, tiny: of('tinyMs'), cancel: of('cancelMs'), echo: of('echoMs'), alone, beside };
  } finally {
    await app.stop();
  }
}

console.log('| sessions | build | rounds | tiny send median / worst ms | cancel median / worst ms | echo median / worst ms | events / s alone | beside the neighbours |');
console.log('|---|---|---|---|---|---|---|---|');
try {
  for (const [k, count] of SESSIONS.entries()) {
    const order = k % 2 === 0 ? builds : [...builds].reverse();
    for (const exe of order) {
      await fast.flow(true);
      const m = await measure(exe, count);
      console.log(`| ${count} | ${exe} | ${m.rounds} | ${m.tiny} | ${m.cancel} | ${m.echo} | ${m.alone} | ${m.beside} |`);
    }
  }
} finally {
  await fast.close();
  await small.close();
  for (const c of wss.clients) c.terminate();
  wss.close();
}

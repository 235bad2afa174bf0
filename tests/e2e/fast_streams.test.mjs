// Event streams whose servers send tiny events as fast as the connection takes them, more of them
// than the runtime has workers (plain and gzip-coded): beside them a tiny send, the cancel of a
// send its server never answers and a WebSocket echo wait about what they wait without them, and
// every stream still logs the events its server sent.
//
// The waits are taken in turns, with the streams flowing and with them held by their servers, so
// that both meet the same load; a run is judged by the medians of its turns. One run held up by
// the machine can miss; readers that keep their workers miss every run by seconds. So a run that
// misses is taken again, and the test fails when three runs in a row miss.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WebSocketServer } from 'ws';

import { firstWrongEvent, startFastEvents } from './lib/fast_events.mjs';
import { median, neighbourWaits } from './lib/neighbour_waits.mjs';
import { request, uuid } from './lib/records.mjs';
import { ended, pollUntil } from './lib/stream_peers.mjs';
import { startTarget } from './lib/target_server.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const STREAMS = { '/plain': 4, '/gzip': 4 };
const ROUNDS = 3;  // turns of each kind in a run
const PER_TURN = 3;  // neighbour waits in a turn

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let small;
let fast;
let wss;
before(async () => {
  app = await startTarmel();
  small = await startTarget({
    '/tiny': (r, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end('ok'); },
    '/hang': () => {},  // never answered
  });
  fast = await startFastEvents();
  wss = new WebSocketServer({ port: 0, host: '127.0.0.1' });
  await new Promise((r) => wss.on('listening', r));
  wss.on('connection', (sock) => sock.on('message', (data) => sock.send(data.toString())));
});
after(async () => {
  await fast.close();
  await small.close();
  await new Promise((r) => { for (const c of wss.clients) c.terminate(); wss.close(r); });
  assert.equal(await app.stop(), 0);
});

const send = (url, callId = uuid()) =>
  rpc(app, '/rpc/send', { call_id: callId, request: request({ url }) }, { waitMs: 60000 });

async function startStream(kind, url) {
  const id = uuid();
  const { json } = await rpc(app, '/rpc/stream/start', { session_id: id, kind, request: request({ method: kind.toUpperCase(), url }) });
  assert.deepEqual(json, { ok: true });
  return id;
}

// The frames a session logged after `afterSeq` (as far as its log still holds them).
const framesAfter = async (id, afterSeq) =>
  (await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: afterSeq }, { waitMs: 60000 })).json;

// The time a text takes from the page's send to its echo in the log.
let echoes = 0;
let echoSeq = 0;
async function echoMs(id) {
  const text = `echo ${++echoes}`;
  const at = Date.now();
  assert.deepEqual((await rpc(app, '/rpc/stream/send', { session_id: id, message: text }, { waitMs: 60000 })).json, { ok: true });
  for (;;) {
    const r = await framesAfter(id, echoSeq);
    for (const f of r.new_frames) echoSeq = f.seq;
    if (r.new_frames.some((f) => f.direction === 'in' && f.data === text)) return Date.now() - at;
    assert.ok(r.connected, JSON.stringify(r).slice(0, 500));
    await pause(2);
  }
}

test('eight event streams at full speed hold no send, cancel or WebSocket echo', async () => {
  const ws = await startStream('ws', `ws://127.0.0.1:${wss.address().port}/`);
  await pollUntil(app, ws, (r) => r.status_label.startsWith('Connected'));
  const streams = [];
  for (const [path, n] of Object.entries(STREAMS))
    for (let i = 0; i < n; i++) streams.push(await startStream('sse', fast.url(path)));
  for (const id of streams) await pollUntil(app, id, (r) => r.new_frames.some((f) => f.direction === 'in'));

  // Holds the servers (or lets them go on) and waits for the streams to settle (or to move).
  const lastSeq = streams.map(() => 0);
  const moved = async () => {
    let any = false;
    for (const [i, id] of streams.entries()) {
      const r = await framesAfter(id, lastSeq[i]);
      assert.ok(r.connected, `stream ${i}: ${JSON.stringify(r).slice(0, 500)}`);
      if (r.new_frames.length) { lastSeq[i] = r.new_frames.at(-1).seq; any = true; }
    }
    return any;
  };
  const flow = async (on) => {
    const { written } = await fast.flow(on);
    if (on) {
      while ((await fast.written()).written < written + 8 * (1 << 20)) await pause(5);
      return;
    }
    await moved();
    for (let still = 0; still < 2; await pause(50)) still = (await moved()) ? 0 : still + 1;
  };
  const waits = async () => ({ ...await neighbourWaits(app, small, send), echoMs: await echoMs(ws) });

  await flow(false);
  await waits();  // connections and threads warmed
  const misses = [];
  for (;;) {
    const turns = { held: [], flowing: [] };
    const from = await fast.written();
    for (let round = 0; round < ROUNDS; round++) {
      await flow(false);
      for (let i = 0; i < PER_TURN; i++) turns.held.push(await waits());
      await flow(true);
      for (let i = 0; i < PER_TURN; i++) turns.flowing.push(await waits());
    }
    const mib = ((await fast.written()).written - from.written) / (1 << 20);
    const of = (kind, key) => median(turns[kind].map((w) => w[key]));
    const worstCancel = Math.max(...turns.flowing.map((w) => w.cancelMs));
    const note = `tiny send median ${of('flowing', 'tinyMs')} ms beside the streams, ${of('held', 'tinyMs')} ms ` +
      `without; echo ${of('flowing', 'echoMs')} / ${of('held', 'echoMs')} ms; worst cancel ${worstCancel} ms; ` +
      `${mib.toFixed(0)} MiB of events sent meanwhile`;
    console.log(note);
    const miss = ['tinyMs', 'echoMs'].some((k) => of('flowing', k) > 3 * of('held', k) + 100) || worstCancel > 1000;
    if (!miss) break;
    misses.push(note);
    assert.ok(misses.length < 3, misses.join(' | '));
  }

  // The servers held, every stream's log holds the events as they were sent, and a stop ends it.
  await flow(false);
  for (const [i, id] of streams.entries()) {
    const r = await framesAfter(id, 0);
    assert.ok(r.new_frames.filter((f) => f.direction === 'in').length >= 500, `stream ${i} logged too little`);
    assert.equal(firstWrongEvent(r.new_frames), null, `stream ${i}`);
    await rpc(app, '/rpc/stream/stop', { session_id: id });
    await pollUntil(app, id, ended, { afterSeq: Number.MAX_SAFE_INTEGER });
  }
});

// Streams next to plain clients, in one run: an event stream of many small AI deltas read by
// tarmel (until merged_text is complete) and by `curl -N`; a burst of WebSocket texts echoed
// by a Node ws peer, through tarmel's send route and through a Node ws client; RSS while
// sessions are opened and closed; poll answers with a full frame log.
//   TARMEL_BIN=build/test/src/main/tarmel node bench/streams/bench_streams.mjs
// Environment: EVENTS (50000), MESSAGES (10000), SESSIONS (1000), POLLS (300).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import WebSocket, { WebSocketServer } from 'ws';

import { rpc, startTarmel } from '../send/tarmel_client.mjs';

const BIN = process.env.TARMEL_BIN ?? 'build/test/src/main/tarmel';
const EVENTS = Number(process.env.EVENTS ?? 50000);
const MESSAGES = Number(process.env.MESSAGES ?? 10000);
const SESSIONS = Number(process.env.SESSIONS ?? 1000);
const POLLS = Number(process.env.POLLS ?? 300);
const TICK_MS = 1000 / Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim() || 100);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const call = async (app, route, body) => {
  const a = await rpc(app, route, body);
  return JSON.parse(a.small.slice(a.small.indexOf('\r\n\r\n') + 4));
};
const request = (method, url) => ({
  id: crypto.randomUUID(), name: 'bench', method, url, params: [], headers: [], auth: { type: 'none' },
  body: { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, extractors: [],
});
// CPU milliseconds (user + system) of a process so far.
function cpuMs(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) * TICK_MS;
}
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

// The event-stream peer: every connection gets EVENTS deltas written as fast as the socket
// takes them, then the end of the body.
const deltaEvent = (i) => `data: {"choices":[{"delta":{"content":"${i % 10}"}}]}\n\n`;
async function startSsePeer() {
  const server = net.createServer((sock) => {
    sock.once('data', async () => {
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n');
      const batch = 500;
      for (let i = 0; i < EVENTS; i += batch) {
        let text = '';
        for (let j = i; j < Math.min(EVENTS, i + batch); j++) text += deltaEvent(j);
        if (!sock.write(text)) await new Promise((r) => sock.once('drain', r));
      }
      sock.end('data: [DONE]\n\n');
    });
    sock.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

async function waitSession(app, id, done, everyMs = 5) {
  for (;;) {
    const r = await call(app, '/rpc/stream/poll', { session_id: id, after_seq: 1000000000000000 });
    if (done(r)) return r;
    await pause(everyMs);
  }
}

async function main() {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-streams-'));
  const app = await startTarmel(BIN, dataDir);
  const pid = app.proc.pid;
  const out = [];
  try {
    // 1. Event stream of EVENTS deltas.
    const ssePeer = await startSsePeer();
    const url = `http://127.0.0.1:${ssePeer.address().port}/`;
    for (let round = 0; round < 3; round++) {
      const cpu0 = cpuMs(pid);
      const t0 = performance.now();
      const id = crypto.randomUUID();
      await call(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request('SSE', url) });
      const r = await waitSession(app, id, (x) => !x.connected);
      const ms = performance.now() - t0;
      const cpu = cpuMs(pid) - cpu0;
      if (r.merged_text.length !== EVENTS) throw new Error('merged text incomplete: ' + r.merged_text.length);
      // The peer runs in this process: curl must not block its event loop.
      const c = spawn('/usr/bin/time', ['-f', '%e %U %S', 'curl', '-N', '-s', '-o', '/dev/null', url]);
      let stderr = '';
      c.stderr.on('data', (d) => { stderr += d; });
      await new Promise((r) => c.on('exit', r));
      const [e, u, s] = stderr.trim().split('\n').pop().split(' ').map(Number);
      out.push({ part: 'sse', round, tarmel_ms: ms.toFixed(0), tarmel_cpu_us_per_event: (cpu * 1000 / EVENTS).toFixed(2),
        curl_ms: (e * 1000).toFixed(0), curl_cpu_us_per_event: ((u + s) * 1e6 / EVENTS).toFixed(2), ratio: (ms / (e * 1000)).toFixed(2) });
    }
    ssePeer.close();

    // 2. WebSocket burst of MESSAGES texts echoed by one peer.
    const wss = new WebSocketServer({ port: 0, host: '127.0.0.1' });
    await new Promise((r) => wss.on('listening', r));
    wss.on('connection', (sock) => sock.on('message', (d) => sock.send(d.toString())));
    const wsUrl = `ws://127.0.0.1:${wss.address().port}/`;
    for (let round = 0; round < 2; round++) {
      const id = crypto.randomUUID();
      await call(app, '/rpc/stream/start', { session_id: id, kind: 'ws', request: request('WS', wsUrl) });
      await waitSession(app, id, (x) => x.status_label.startsWith('Connected'));
      const t0 = performance.now();
      let next = 0;
      const worker = async () => {
        while (next < MESSAGES) {
          const i = next++;
          const a = await call(app, '/rpc/stream/send', { session_id: id, message: `m${i}` });
          if (!a.ok) throw new Error(a.error);
        }
      };
      await Promise.all(Array.from({ length: 8 }, worker));
      const sentMs = performance.now() - t0;
      // Every text and its echo are frames: the newest sequence number reaches 1 + 2 × MESSAGES.
      for (;;) {
        const r = await call(app, '/rpc/stream/poll', { session_id: id, after_seq: 2 * MESSAGES });
        if (r.new_frames.length) break;
        await pause(2);
      }
      const tarmelMs = performance.now() - t0;
      await call(app, '/rpc/stream/stop', { session_id: id });

      const client = new WebSocket(wsUrl);
      await new Promise((r) => client.on('open', r));
      const t1 = performance.now();
      let got = 0;
      const all = new Promise((r) => client.on('message', () => { if (++got === MESSAGES) r(); }));
      for (let i = 0; i < MESSAGES; i++) client.send(`m${i}`);
      await all;
      const nodeMs = performance.now() - t1;
      client.close();
      out.push({ part: 'ws', round, tarmel_ms: tarmelMs.toFixed(0), tarmel_sends_ms: sentMs.toFixed(0),
        tarmel_per_s: (MESSAGES / tarmelMs * 1000).toFixed(0), node_ws_ms: nodeMs.toFixed(0),
        node_ws_per_s: (MESSAGES / nodeMs * 1000).toFixed(0), ratio: (tarmelMs / nodeMs).toFixed(1) });
    }

    // 3. RSS while SESSIONS WebSocket sessions are opened (connected) and stopped.
    const rss = [['sessions', 0, rssMb(pid).toFixed(1)]];
    for (let i = 1; i <= SESSIONS; i++) {
      const id = crypto.randomUUID();
      await call(app, '/rpc/stream/start', { session_id: id, kind: 'ws', request: request('WS', wsUrl) });
      await waitSession(app, id, (x) => x.status_label !== 'Connecting WebSocket...', 1);
      await call(app, '/rpc/stream/send', { session_id: id, message: 'x'.repeat(1000) });
      await call(app, '/rpc/stream/stop', { session_id: id });
      if (i % (SESSIONS / 4) === 0) rss.push(['sessions', i, rssMb(pid).toFixed(1)]);
    }
    out.push({ part: 'rss_mb', ...Object.fromEntries(rss.map(([, n, mb]) => [n, mb])) });
    for (const c of wss.clients) c.terminate();
    wss.close();

    // 4. Polls of a full log (1,000 frames of ~100 bytes), from the start and for nothing new.
    const peer = net.createServer((sock) => sock.once('data', () => {
      let text = 'HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n';
      for (let i = 0; i < 999; i++) text += `data: {"choices":[{"delta":{"content":"${'y'.repeat(60)}"}}]}\n\n`;
      sock.write(text);  // kept open: the session stays connected
    }));
    await new Promise((r) => peer.listen(0, '127.0.0.1', r));
    const id = crypto.randomUUID();
    await call(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request('SSE', `http://127.0.0.1:${peer.address().port}/`) });
    await waitSession(app, id, (x) => x.total_frames === 1000);
    for (const after of [0, 1000]) {
      const times = [];
      for (let i = 0; i < POLLS; i++) {
        const t = performance.now();
        const a = await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: after });
        times.push(performance.now() - t);
        if (i === 0) out.push({ part: 'poll_bytes', after_seq: after, bytes: a.bytes });
      }
      out.push({ part: 'poll_ms', after_seq: after, median: quantile(times, 0.5).toFixed(2), p95: quantile(times, 0.95).toFixed(2) });
    }
    await call(app, '/rpc/stream/stop', { session_id: id });
    peer.close();
  } finally {
    app.proc.kill('SIGTERM');
    rmSync(dataDir, { recursive: true, force: true });
  }
  for (const row of out) console.log(JSON.stringify(row));
}

await main();

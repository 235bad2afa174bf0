// Streams next to plain clients, in one run: an event stream of many small AI deltas read by
// tarmel (until merged_text is complete) and by `curl -N`; a burst of WebSocket texts echoed
// by a Node ws peer, through tarmel's send route and through a Node ws client; RSS while
// sessions are opened and closed; poll answers with a full frame log; the poll traffic of a
// stream of large events with and without merged_text_from; memory against hostile peers.
//   TARMEL_BIN=build/test/src/main/tarmel node bench/streams/bench_streams.mjs
// Environment: EVENTS (50000), MESSAGES (10000), SESSIONS (1000), POLLS (300),
// BIG_EVENTS (1000), SSE_FLOOD_MB (300), WS_FLOOD (60), DELTAS_MB (400), ENDED (20),
// BUDGET_FRAMES (100000), HOSTILE_ONLY (1: the hostile peers alone).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import WebSocket, { WebSocketServer } from 'ws';

import { firstLine, rpc, startTarmel } from '../send/tarmel_client.mjs';

const BIN = process.env.TARMEL_BIN ?? 'build/test/src/main/tarmel';
const EVENTS = Number(process.env.EVENTS ?? 50000);
const MESSAGES = Number(process.env.MESSAGES ?? 10000);
const SESSIONS = Number(process.env.SESSIONS ?? 1000);
const POLLS = Number(process.env.POLLS ?? 300);
const BIG_EVENTS = Number(process.env.BIG_EVENTS ?? 1000);
const SSE_FLOOD_MB = Number(process.env.SSE_FLOOD_MB ?? 300);
const WS_FLOOD = Number(process.env.WS_FLOOD ?? 60);
const DELTAS_MB = Number(process.env.DELTAS_MB ?? 400);
const ENDED = Number(process.env.ENDED ?? 20);
const BUDGET_FRAMES = Number(process.env.BUDGET_FRAMES ?? 100000);
// HOSTILE_ONLY=1 runs part 6 alone.
const HOSTILE_ONLY = process.env.HOSTILE_ONLY === '1';
const MiB = 1 << 20;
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

// One call whose whole answer is wanted, however large: the answer's JSON and its bytes.
const callWhole = (app, route, body) => rpc(app, route, body, { whole: true });

// A peer of BIG_EVENTS events of 60,000 bytes whose text piece is 58,000 of them, a short
// pause after every five; `sent.bytes` counts what it wrote of the body.
async function startBigEventPeer(sent) {
  const server = net.createServer((sock) => sock.once('data', async () => {
    sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n');
    for (let i = 0; i < BIG_EVENTS; i++) {
      const event = 'data: ' + JSON.stringify({ id: 'e'.repeat(1946), choices: [{ delta: { content: String(i % 10).repeat(58000) } }] }) + '\n\n';
      sent.bytes += Buffer.byteLength(event);
      if (!sock.write(event)) await new Promise((r) => sock.once('drain', r));
      if (i % 5 === 4) await pause(5);
    }
    sock.end();
  }));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

// Samples the RSS of `pid` every 20 ms until stopped; gives the highest.
function rssPeak(pid) {
  let peak = rssMb(pid);
  const timer = setInterval(() => { peak = Math.max(peak, rssMb(pid)); }, 20);
  return () => { clearInterval(timer); return Math.max(peak, rssMb(pid)); };
}

async function waitSession(app, id, done, everyMs = 5) {
  for (;;) {
    const r = await call(app, '/rpc/stream/poll', { session_id: id, after_seq: 1000000000000000 });
    if (done(r)) return r;
    await pause(everyMs);
  }
}

// 6. Hostile peers, each against a tarmel of its own: SSE_FLOOD_MB MiB of data lines without
// a blank line, and WS_FLOOD WebSocket texts of 8 MiB; RSS before, at its highest and after,
// polled for new frames only.
async function hostile(out) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-bench-hostile-'));
  try {
    const parts = { sse: hostileSse, ws: hostileWs, deltas: hostileDeltas, ended: endedSessions, budget_fresh: budgetFresh, budget_passed: budgetPassed, controls: controlPolls };
    for (const run of (process.env.PARTS ? process.env.PARTS.split(',').map((n) => parts[n]) : Object.values(parts))) {
      const h = await startTarmel(BIN, dataDir);
      try {
        out.push(await run(h));
      } finally {
        h.proc.kill('SIGTERM');
      }
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
}

async function hostileSse(h) {
  let wrote = 0;
  const endless = net.createServer((sock) => sock.once('data', async () => {
    sock.on('error', () => {});
    sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n');
    const block = Buffer.from(('data: ' + 'x'.repeat(57) + '\n').repeat(MiB / 64));
    for (let i = 0; i < SSE_FLOOD_MB && !sock.destroyed; i++) {
      wrote += block.length;
      if (!sock.write(block)) await new Promise((r) => { sock.once('drain', r); sock.once('close', r); });
    }
    sock.end();
  }));
  await new Promise((r) => endless.listen(0, '127.0.0.1', r));
  const before = rssMb(h.proc.pid);
  const peak = rssPeak(h.proc.pid);
  const t0 = performance.now();
  const sid = crypto.randomUUID();
  await call(h, '/rpc/stream/start', { session_id: sid, kind: 'sse', request: request('SSE', `http://127.0.0.1:${endless.address().port}/`) });
  const r = await waitSession(h, sid, (x) => !x.connected, 20);
  const row = { part: 'hostile_sse', label: r.status_label, peer_wrote_mb: (wrote / MiB).toFixed(0), ms: (performance.now() - t0).toFixed(0),
    rss_before: before.toFixed(1), rss_peak: peak().toFixed(1), rss_after: rssMb(h.proc.pid).toFixed(1) };
  endless.close();
  return row;
}

async function hostileWs(h) {
  const flood = new WebSocketServer({ port: 0, host: '127.0.0.1' });
  await new Promise((r) => flood.on('listening', r));
  const chunk = Buffer.alloc(8 * MiB, 'f');
  flood.on('connection', async (sock) => {
    for (let i = 0; i < WS_FLOOD && sock.readyState === 1; i++) await new Promise((r) => sock.send(chunk, { binary: false }, r));
  });
  const before = rssMb(h.proc.pid);
  const peak = rssPeak(h.proc.pid);
  const t0 = performance.now();
  const sid = crypto.randomUUID();
  await call(h, '/rpc/stream/start', { session_id: sid, kind: 'ws', request: request('WS', `ws://127.0.0.1:${flood.address().port}/`) });
  // The open frame and WS_FLOOD messages: the last is number WS_FLOOD + 1, fetched as the page
  // would fetch it.
  for (;;) {
    const x = (await callWhole(h, '/rpc/stream/poll', { session_id: sid, after_seq: WS_FLOOD })).json;
    if (x.new_frames.length || !x.connected) break;
    await pause(20);
  }
  const ms = performance.now() - t0;
  await pause(200);
  const top = peak();
  const after = rssMb(h.proc.pid);
  const whole = await callWhole(h, '/rpc/stream/poll', { session_id: sid, after_seq: 0 });
  const row = { part: 'hostile_ws', messages: WS_FLOOD, ms: ms.toFixed(0), frames_kept: whole.json.total_frames,
    kept_mb: (whole.json.new_frames.reduce((n, f) => n + f.size_bytes, 0) / MiB).toFixed(1),
    rss_before: before.toFixed(1), rss_peak: top.toFixed(1), rss_after: after.toFixed(1) };
  await call(h, '/rpc/stream/stop', { session_id: sid });
  for (const c of flood.clients) c.terminate();
  flood.close();
  return row;
}

// 400 MiB of AI deltas of 64 KiB each, polled as the page polls (new frames and the new part
// of the merged text every 95 ms): RSS at its highest and after, next to the merged text's
// budget (16 MiB) and the log's (64 MiB).
async function hostileDeltas(h) {
  const event = Buffer.from(`data: ${JSON.stringify({ choices: [{ delta: { content: 'd'.repeat(64 * 1024) } }] })}\n\n`);
  const count = Math.round(DELTAS_MB * MiB / event.length);
  const peer = net.createServer((sock) => sock.once('data', async () => {
    sock.on('error', () => {});
    sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n');
    for (let i = 0; i < count && !sock.destroyed; i++) {
      if (!sock.write(event)) await new Promise((r) => { sock.once('drain', r); });
    }
    sock.end();
  }));
  await new Promise((r) => peer.listen(0, '127.0.0.1', r));
  const before = rssMb(h.proc.pid);
  const peak = rssPeak(h.proc.pid);
  const t0 = performance.now();
  const sid = crypto.randomUUID();
  await call(h, '/rpc/stream/start', { session_id: sid, kind: 'sse', request: request('SSE', `http://127.0.0.1:${peer.address().port}/`) });
  let after = 0;
  let from = 0;
  let notices = 0;
  for (;;) {
    await pause(95);
    const x = (await callWhole(h, '/rpc/stream/poll', { session_id: sid, after_seq: after, merged_text_from: from })).json;
    for (const f of x.new_frames) {
      after = f.seq;
      if (f.direction === 'sys' && f.data.startsWith('Merged text reached')) notices++;
    }
    from = x.merged_text_bytes;
    if (!x.connected) break;
  }
  const ms = performance.now() - t0;
  await pause(200);
  const row = { part: 'hostile_deltas', mib: DELTAS_MB, ms: ms.toFixed(0), merged_mib: (from / MiB).toFixed(1), notices,
    rss_before: before.toFixed(1), rss_peak: peak().toFixed(1), rss_after: rssMb(h.proc.pid).toFixed(1), budgets_mib: '16 + 64' };
  peer.close();
  return row;
}

// ENDED sessions one after another, each sent four WebSocket texts of 15 MiB (60 MiB of log)
// and then closed by the peer: RSS at its highest and after, next to the shared budget.
async function endedSessions(h) {
  const peer = new WebSocketServer({ port: 0, host: '127.0.0.1' });
  await new Promise((r) => peer.on('listening', r));
  const text = Buffer.alloc(15 * MiB, 'f');
  peer.on('connection', async (sock) => {
    for (let i = 0; i < 4; i++) await new Promise((r) => sock.send(text, { binary: false }, r));
    sock.close(1000, 'done');
  });
  const before = rssMb(h.proc.pid);
  const peak = rssPeak(h.proc.pid);
  const t0 = performance.now();
  for (let i = 0; i < ENDED; i++) {
    const sid = crypto.randomUUID();
    await call(h, '/rpc/stream/start', { session_id: sid, kind: 'ws', request: request('WS', `ws://127.0.0.1:${peer.address().port}/`) });
    await waitSession(h, sid, (x) => !x.connected, 20);
  }
  const ms = performance.now() - t0;
  await pause(200);
  const row = { part: 'ended_sessions', sessions: ENDED, mib_each: 60, ms: ms.toFixed(0),
    rss_before: before.toFixed(1), rss_peak: peak().toFixed(1), rss_after: rssMb(h.proc.pid).toFixed(1), budget_mib: 256 };
  await new Promise((r) => peer.close(r));
  return row;
}

// BUDGET_FRAMES one-byte WebSocket texts as fast as the peer writes them, CPU per frame: on a
// fresh tarmel, and with the shared budget (256 MiB) passed by live sessions while 64 ended
// sessions hold only small frames, so nothing can be dropped.
async function budgetFlood(h, passed) {
  const peer = new WebSocketServer({ port: 0, host: '127.0.0.1' });
  await new Promise((r) => peer.on('listening', r));
  const big = Buffer.alloc(15 * MiB, 'f');
  peer.on('connection', async (sock, req) => {
    if (req.url === '/big') for (let i = 0; i < 4; i++) await new Promise((r) => sock.send(big, { binary: false }, r));
    if (req.url === '/flood') sock.once('message', () => { for (let i = 0; i < BUDGET_FRAMES; i++) sock.send('x'); });
  });
  const small = net.createServer((sock) => sock.once('data', () => {
    sock.end('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n' + 'data: x\n\n'.repeat(1000));
  }));
  await new Promise((r) => small.listen(0, '127.0.0.1', r));
  const ws = (p) => request('WS', `ws://127.0.0.1:${peer.address().port}${p}`);
  const open = async (req, done) => {
    const sid = crypto.randomUUID();
    await call(h, '/rpc/stream/start', { session_id: sid, kind: req.method === 'WS' ? 'ws' : 'sse', request: req });
    await waitSession(h, sid, done, 20);
    return sid;
  };
  const live = [];
  if (passed) {
    for (let i = 0; i < 64; i++) await open(request('SSE', `http://127.0.0.1:${small.address().port}/`), (x) => !x.connected);
    // The open frame and four texts of 15 MiB: 60 MiB each, 300 MiB in all.
    for (let i = 0; i < 5; i++) live.push(await open(ws('/big'), (x) => x.total_frames === 5));
  }
  const sid = await open(ws('/flood'), (x) => x.status_label.startsWith('Connected'));
  const cpu0 = cpuMs(h.proc.pid);
  const t0 = performance.now();
  await call(h, '/rpc/stream/send', { session_id: sid, message: 'go' });
  // The open frame, the text sent, then the texts: the last is number BUDGET_FRAMES + 2.
  for (;;) {
    const x = await call(h, '/rpc/stream/poll', { session_id: sid, after_seq: BUDGET_FRAMES + 1 });
    if (x.new_frames.length) break;
    await pause(20);
  }
  const cpu = cpuMs(h.proc.pid) - cpu0;
  const row = { part: passed ? 'budget_passed' : 'budget_fresh', frames: BUDGET_FRAMES, live_mib: 60 * live.length, ended: passed ? 64 : 0,
    ms: (performance.now() - t0).toFixed(0), cpu_ms: cpu.toFixed(0), cpu_us_per_frame: (cpu * 1000 / BUDGET_FRAMES).toFixed(2) };
  for (const c of peer.clients) c.terminate();
  await new Promise((r) => peer.close(r));
  small.close();
  return row;
}
// Four WebSocket texts of 15 MiB of control characters (written six bytes each in JSON), the
// session left open, then polled from the start of its log as the page polls: the largest
// answer, the number of answers, RSS at its highest; meanwhile another session is polled
// every 50 ms, and the longest wait for one of its answers is noted.
async function controlPolls(h) {
  const peer = new WebSocketServer({ port: 0, host: '127.0.0.1' });
  await new Promise((r) => peer.on('listening', r));
  const text = Buffer.alloc(15 * MiB, 1);
  peer.on('connection', async (sock, req) => {
    if (req.url === '/controls') for (let i = 0; i < 4; i++) await new Promise((r) => sock.send(text, { binary: false }, r));
  });
  const start = async (p) => {
    const sid = crypto.randomUUID();
    await call(h, '/rpc/stream/start', { session_id: sid, kind: 'ws', request: request('WS', `ws://127.0.0.1:${peer.address().port}${p}`) });
    return sid;
  };
  const sid = await start('/controls');
  await waitSession(h, sid, (x) => x.total_frames === 5, 20);
  const other = await start('/other');
  // The other session's polls run in a process of their own: this one is busy reading the
  // large answers.
  const ticker = spawn(process.execPath, ['--input-type=module', '-e', `
    import { rpc } from ${JSON.stringify(new URL('../send/tarmel_client.mjs', import.meta.url).href)};
    let on = true;
    let worst = 0;
    process.stdin.on('data', () => {}).on('end', () => { on = false; });
    while (on) {
      const t = performance.now();
      await rpc({ port: ${h.port}, token: '${h.token}' }, '/rpc/stream/poll', { session_id: '${other}', after_seq: 0, merged_text_from: 0 });
      worst = Math.max(worst, performance.now() - t);
      await new Promise((r) => setTimeout(r, 50));
    }
    console.log(worst.toFixed(0));`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const worst = firstLine(ticker);
  const before = rssMb(h.proc.pid);
  const peak = rssPeak(h.proc.pid);
  const t0 = performance.now();
  let after = 0;
  let from = 0;
  let largest = 0;
  let answers = 0;
  for (;;) {
    const a = await callWhole(h, '/rpc/stream/poll', { session_id: sid, after_seq: after, merged_text_from: from });
    answers++;
    largest = Math.max(largest, a.bytes);
    for (const f of a.json.new_frames) after = f.seq;
    from = a.json.merged_text_bytes ?? 0;
    if (after >= 5) break;
  }
  const ms = performance.now() - t0;
  ticker.stdin.end();
  const row = { part: 'control_polls', answers, largest_mb: (largest / 1e6).toFixed(1), ms: ms.toFixed(0), other_poll_worst_ms: await worst,
    rss_before: before.toFixed(1), rss_peak: peak().toFixed(1) };
  for (const c of peer.clients) c.terminate();
  await new Promise((r) => peer.close(r));
  return row;
}
const budgetFresh = (h) => budgetFlood(h, false);
const budgetPassed = (h) => budgetFlood(h, true);

async function main() {
  if (HOSTILE_ONLY) {
    const out = [];
    await hostile(out);
    for (const row of out) console.log(JSON.stringify(row));
    return;
  }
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

    // 5. Poll traffic of BIG_EVENTS events of 60 kB, polled as the page polls (95 ms after each
    // answer, new frames only): with merged_text_from, and with today's whole merged text.
    for (const delta of [true, false]) {
      const sent = { bytes: 0 };
      const big = await startBigEventPeer(sent);
      const sid = crypto.randomUUID();
      const t0 = performance.now();
      await call(app, '/rpc/stream/start', { session_id: sid, kind: 'sse', request: request('SSE', `http://127.0.0.1:${big.address().port}/`) });
      let after = 0;
      let from = 0;
      let bytes = 0;
      let polls = 0;
      for (;;) {
        await pause(95);
        const body = { session_id: sid, after_seq: after };
        if (delta) body.merged_text_from = from;
        const a = await callWhole(app, '/rpc/stream/poll', body);
        polls++;
        bytes += a.bytes;
        for (const f of a.json.new_frames) after = Math.max(after, f.seq);
        if (delta) from = a.json.merged_text_bytes;
        if (!a.json.connected) break;
      }
      big.close();
      out.push({ part: 'poll_traffic', merged_text_from: delta, events: BIG_EVENTS, stream_mb: (sent.bytes / 1e6).toFixed(1),
        polls, poll_mb: (bytes / 1e6).toFixed(1), ratio: (bytes / sent.bytes).toFixed(3), ms: (performance.now() - t0).toFixed(0) });
    }

  } finally {
    app.proc.kill('SIGTERM');
    rmSync(dataDir, { recursive: true, force: true });
  }
  await hostile(out);
  for (const row of out) console.log(JSON.stringify(row));
}

await main();

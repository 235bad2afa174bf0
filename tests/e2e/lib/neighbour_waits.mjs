// What other exchanges wait while one answer is large: a tiny send to another server, and the
// cancel of a send that server never answers.
import assert from 'node:assert/strict';
import net from 'node:net';

import { rpc } from './tarmel.mjs';

// `small` answers '/tiny' and never answers '/hang'; `send(url, callId)` makes one /rpc/send.
// Gives how long each waited, in ms (a send's wait: its answer, or its reaching the server).
export async function neighbourWaits(app, small, send) {
  let at = Date.now();
  const { json: tiny } = await send(small.url('/tiny'));
  assert.equal(tiny.ok, true, tiny.error);
  const tinyMs = Date.now() - at;

  // A send its server never answers: the wait until the server has it counts as well.
  const callId = crypto.randomUUID();
  const seen = small.log.length;
  at = Date.now();
  const hanging = send(small.url('/hang'), callId);
  while (!small.log.slice(seen).some((r) => r.path === '/hang')) await new Promise((r) => setTimeout(r, 2));
  const reachMs = Date.now() - at;
  at = Date.now();
  await rpc(app, '/rpc/cancel', { call_id: callId });
  const { json: cancelled } = await hanging;
  assert.deepEqual([cancelled.ok, cancelled.cancelled], [false, true]);
  return { tinyMs: Math.max(tinyMs, reachMs), cancelMs: Date.now() - at };
}

// The median of `xs`.
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Times `n` tiny sends made one after another by `sendTiny()` (it gives the /rpc/send answer),
// in ms each; `each()` runs after every one.
export async function tinySendWaits(n, sendTiny, each = () => {}) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const at = process.hrtime.bigint();
    const { json } = await sendTiny();
    assert.equal(json.ok, true, json.error);
    out.push(Number(process.hrtime.bigint() - at) / 1e6);
    each();
  }
  return out;
}

// Runs `large()` while measuring neighbours with `waits()` (neighbourWaits bound to its app) and
// judges their worst waits against a fifth of its own time. One wait held up by the machine (a
// busy CI runner) can pass that once; an engine held by the work holds every run's neighbours. So
// a run that passes the bound is taken again, after `drop(out)` lets its outcome go, and the
// judgement fails only when three runs in a row pass it. Gives the last run's outcome and time.
export async function judgedNeighbours(what, large, waits, { drop = async () => {}, minRounds = 2 } = {}) {
  await waits();  // connections and threads warmed
  const misses = [];
  for (;;) {
    let done = false;
    const start = Date.now();
    const running = large().finally(() => { done = true; });
    const rounds = [];
    while (!done) rounds.push(await waits());
    const out = await running;
    const largeMs = Date.now() - start;
    assert.ok(rounds.length >= minRounds, `${what}: ${rounds.length} rounds of neighbours in ${largeMs} ms`);
    const worst = (key) => Math.max(...rounds.map((w) => w[key]));
    const miss = [
      worst('tinyMs') >= largeMs / 5 && `a tiny send waited ${worst('tinyMs')} ms`,
      worst('cancelMs') >= largeMs / 5 && `a cancel waited ${worst('cancelMs')} ms`,
    ].filter(Boolean);
    if (miss.length === 0) return { out, largeMs };
    misses.push(`${miss.join(', ')}; the large answer took ${largeMs} ms`);
    assert.ok(misses.length < 3, `${what}: ${misses.join(' | ')}`);
    await drop(out);
  }
}

// Takes a kept body and drops what arrives (it is larger than a string may be).
export const dropKeptBody = (app, ref) => new Promise((resolve, reject) => {
  const payload = JSON.stringify({ ref });
  const sock = net.connect(app.port, '127.0.0.1', () => sock.write(
    `POST /rpc/response-body HTTP/1.1\r\nHost: ${app.host()}\r\nX-Quellon-Token: ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n${payload}`));
  sock.on('data', () => {});
  sock.on('close', resolve);
  sock.on('error', reject);
});

// Judges tiny sends beside some work against the same sends alone. `turn(waits)` takes one turn of
// each, in turns so that both meet the same load, pushing their times to `waits.alone` and
// `waits.beside` (and whatever else it notes). A run of `rounds` turns passes when the median
// beside is within `times` the median alone (1 ms more for the timers' grain). One run held up by
// the machine can miss; work that holds the engine misses every run, so a miss is taken again,
// and the judgement fails only when `runs` runs in a row miss. `note(waits)` adds to a run's note.
// Gives the notes of the runs taken.
export async function judgedBeside(what, turn, { rounds = 8, times = 3, runs = 3, note = () => '' } = {}) {
  const notes = [];
  for (let run = 0; run < runs; run++) {
    const waits = { alone: [], beside: [] };
    for (let r = 0; r < rounds; r++) await turn(waits);
    const [alone, beside] = [median(waits.alone), median(waits.beside)];
    notes.push(`median ${beside.toFixed(2)} ms beside, ${alone.toFixed(2)} ms alone ` +
      `(${(beside / alone).toFixed(2)}×)${note(waits)}`);
    if (beside <= alone * times + 1) return notes;
  }
  assert.fail(`${what}: ${runs} runs in a row past ${times}×: ${notes.join(' | ')}`);
}

// Answers a hostile server makes of content codings, on both roads that decode (a send, an event
// stream), with libcurl's own client (`curl --compressed`) as the second opinion: too many
// codings in a head, codings named in trailers or on a 204/304, an inner stream that ends before
// its outer one, zstd skippable frames, several gzip members, one-byte chunks. Tarmel ends as
// curl does (an error, or the same bytes), except where it is documented to differ: gzip members
// are read as one body, and the work of decoding (bytes made and dropped, bytes skipped) counts
// against the answer's bound. Each row's CPU time and memory stay within that bound's cost, and
// the program lives through the table.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { judgedBeside, tinySendWaits } from './lib/neighbour_waits.mjs';
import { cpuSeconds, peakMib, resetPeak, rssMib, untilAsleep } from './lib/proc_meter.mjs';
import { ended, pollLog, pollUntil } from './lib/stream_peers.mjs';
import { request, uuid } from './lib/records.mjs';
import { rpc, startTarmel } from './lib/tarmel.mjs';

const MiB = 1 << 20;
const BOUND = 32 * MiB;
const TOO_MANY = 'HTTP error: the response names more than 5 content codings (Content-Encoding)';

const gzip = (b) => zlib.gzipSync(b, { level: 1 });
const br = (b) => zlib.brotliCompressSync(b, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 1 } });
const zstd = (b) => execFileSync('zstd', ['-q', '-c', '-3'], { input: b, maxBuffer: 64 * MiB });
// `size` zero bytes, gzipped a MiB at a time: the zeros are never held whole.
function gzipZeros(size, before = Buffer.alloc(0), afterBytes = Buffer.alloc(0)) {
  const z = zlib.createGzip({ level: 1 });
  const out = [];
  z.on('data', (c) => out.push(c));
  const zeros = Buffer.alloc(MiB);
  z.write(before);
  for (let left = size; left > 0; left -= MiB) z.write(left >= MiB ? zeros : zeros.subarray(0, left));
  z.end(afterBytes);
  return new Promise((resolve, reject) => {
    z.on('end', () => resolve(Buffer.concat(out)));
    z.on('error', reject);
  });
}
// A zstd skippable frame's head, for `size` bytes of skipped data.
const skippableHead = (size) => {
  const h = Buffer.from([0x50, 0x2a, 0x4d, 0x18, 0, 0, 0, 0]);
  h.writeUInt32LE(size, 4);
  return h;
};

// `count` names of `coding`, in fields of at most 100 names each.
const codingFields = (count, coding = 'gzip') => {
  const lines = [];
  for (let left = count; left > 0; left -= 100) {
    lines.push(`Content-Encoding: ${Array(Math.min(100, left)).fill(coding).join(', ')}\r\n`);
  }
  return lines.join('');
};
const head = (status, fields) => Buffer.from(`HTTP/1.1 ${status}\r\n${fields}Connection: close\r\n`);
const sized = (status, fields, body) =>
  Buffer.concat([head(status, fields), Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
const chunked = (status, fields, body, { trailers = '', piece = 4096 } = {}) => {
  const parts = [head(status, fields), Buffer.from('Transfer-Encoding: chunked\r\n\r\n')];
  for (let at = 0; at < body.length; at += piece) {
    const c = body.subarray(at, at + piece);
    parts.push(Buffer.from(`${c.length.toString(16)}\r\n`), c, Buffer.from('\r\n'));
  }
  parts.push(Buffer.from(`0\r\n${trailers}\r\n`, 'latin1'));
  return Buffer.concat(parts);
};

// A server that writes each path's bytes as they stand and closes the connection.
let answers = {};
const server = net.createServer((socket) => {
  let got = '';
  socket.on('error', () => {});
  socket.on('data', (d) => {
    got += d.toString('latin1');
    if (!got.includes('\r\n\r\n')) return;
    const path = got.split(' ')[1];
    socket.end(answers[path] ?? Buffer.from('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n'));
    got = '';
  });
});
const url = (path) => `http://127.0.0.1:${server.address().port}${path}`;

// libcurl's answer: its exit code and the body it wrote.
const curl = (path) => new Promise((resolve) => {
  execFile('curl', ['-s', '--compressed', '--max-time', '120', url(path)],
    { encoding: 'buffer', maxBuffer: 4 * BOUND }, (error, stdout) => {
      resolve({ ok: !error, body: stdout.toString('utf8') });
    });
});

let app;
before(async () => {
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  app = await startTarmel({ env: { TARMEL_MAX_RESPONSE_BYTES: String(BOUND) } });
});
after(async () => {
  server.close();
  assert.equal(await app.stop(), 0);
});

const send = async (path) => {
  const { json } = await rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: url(path) }), body_apart: false }, { waitMs: 300000 });
  return json.ok ? { ok: true, body: json.response.body_raw } : { ok: false, error: json.error };
};
const stream = async (path) => {
  const id = uuid();
  const { json } = await rpc(app, '/rpc/stream/start', { session_id: id, kind: 'sse', request: request({ url: url(path) }) });
  assert.deepEqual(json, { ok: true });
  const last = await pollUntil(app, id, ended, { timeoutMs: 300000 });
  const { frames } = await pollLog(app, id);
  const events = frames.filter((f) => f.direction === 'in').map((f) => f.data);
  return last.status_label.startsWith('Error') ? { ok: false, error: last.status_label, events } : { ok: true, events };
};
// The events in an event-stream body (data lines only, as the rows write them).
const eventsOf = (text) => text.split('\n\n').filter((e) => e.startsWith('data: ')).map((e) => e.slice(6));

// Runs `work`, and gives what it gives with the CPU seconds it cost the program, the peak of
// resident memory above what was resident before, and what stays resident once it is over.
async function measured(work) {
  const base = rssMib(app);
  resetPeak(app);
  const cpu = cpuSeconds(app);
  const out = await work();
  const cost = { cpu: cpuSeconds(app) - cpu, peak: peakMib(app) - base };
  // What stays is read once the program has nothing left to do for the exchange.
  await untilAsleep(app);
  return { out, ...cost, held: rssMib(app) - base };
}

const SSE = Buffer.from('data: hello\n\ndata: world\n\n');
const tooMany = (count) => (status) => sized(status, codingFields(count), Buffer.alloc(0));

// Each row: the answer for a status line, how Tarmel's outcome stands to curl's ('same', 'joined':
// curl fails where Tarmel reads the members as one body, 'bound': Tarmel ends at its bound where
// curl reads on), and Tarmel's error when it fails.
const ROWS = [
  { name: 'the head names 6 codings', answer: (s) => sized(s, codingFields(6), gzip(SSE)), error: TOO_MANY },
  { name: 'the head names 20 codings', answer: tooMany(20), error: TOO_MANY },
  { name: 'the head names 40,000 codings', answer: tooMany(40000), error: TOO_MANY },
  { name: 'the trailers name 6 codings', answer: (s) => chunked(s, '', SSE, { trailers: codingFields(6) }) },
  {
    name: 'the trailers name 40,000 codings',
    answer: (s) => chunked(s, 'Content-Encoding: gzip\r\n', gzip(SSE), { trailers: codingFields(40000) }),
  },
  { name: 'a 204 names 40,000 codings', status: '204 No Content', answer: tooMany(40000) },
  { name: 'a 304 names 6 codings', status: '304 Not Modified', answer: tooMany(6) },
  ...[1024, MiB].map((size) => ({
    name: `an inner stream ends with ${size} bytes of its outer one after it`,
    answer: async (s) => sized(s, 'Content-Encoding: br, gzip\r\n', await gzipZeros(size, br(SSE))),
  })),
  {
    name: 'an inner stream ends with 1 GiB of its outer one after it',
    answer: async (s) => sized(s, 'Content-Encoding: br, gzip\r\n', await gzipZeros(1024 * MiB, br(SSE))),
  },
  {
    name: 'skippable frames before the data',
    answer: async (s) => sized(s, 'Content-Encoding: zstd, gzip\r\n', await gzipZeros(MiB, skippableHead(MiB), zstd(SSE))),
  },
  {
    name: 'a skippable frame of 1 GiB before the data',
    answer: async (s) => sized(s, 'Content-Encoding: zstd, gzip\r\n', await gzipZeros(1024 * MiB, skippableHead(1024 * MiB), zstd(SSE))),
    relation: 'bound',
  },
  {
    name: 'gzip members',
    answer: (s) => sized(s, 'Content-Encoding: gzip\r\n', Buffer.concat([gzip(SSE.subarray(0, 13)), gzip(SSE.subarray(13))])),
    relation: 'joined',
  },
  {
    name: 'one-byte chunks',
    answer: (s) => {
      // Fewer events than a session keeps frames, each with some bytes that do not repeat.
      const events = Buffer.from(Array.from({ length: 900 }, (_, i) => `data: ${i} ${(i * 7919).toString(36).repeat(4)}\n\n`).join(''));
      return chunked(s, 'Content-Encoding: gzip\r\n', gzip(events), { piece: 1 });
    },
  },
];

describe('a hostile answer ends as libcurl ends it, at the cost of its bound', () => {
  for (const row of ROWS) {
    test(row.name, async () => {
      const path = `/${uuid()}`;
      answers[path] = await row.answer(row.status ?? '200 OK');
      const theirs = await curl(path);
      for (const [road, run] of [['send', send], ['event stream', stream]]) {
        const { out: ours, cpu, peak, held } = await measured(() => run(path));
        const what = `${road}: ${JSON.stringify(ours).slice(0, 300)}; curl ${JSON.stringify(theirs).slice(0, 100)}`;
        switch (row.relation ?? 'same') {
          case 'same':
            assert.equal(ours.ok, theirs.ok, what);
            break;
          case 'joined':
            assert.equal(theirs.ok, false, what);
            assert.equal(ours.ok, true, what);
            break;
          case 'bound':
            assert.equal(ours.ok, false, what);
            break;
        }
        if (ours.ok) {
          if (road === 'send') assert.equal(ours.body, row.relation === 'joined' ? SSE.toString() : theirs.body, what);
          else assert.deepEqual(ours.events, eventsOf(row.relation === 'joined' ? SSE.toString() : theirs.body), what);
        } else if (row.error && road === 'send') {
          assert.equal(ours.error, row.error, what);
        }
        // The bound's worth of decoding, a few times over, is a fraction of a CPU second.
        assert.ok(cpu < 5, `${what}: ${cpu.toFixed(2)} CPU s`);
        assert.ok(peak < 4 * BOUND / MiB + 64, `${what}: peak +${peak.toFixed(0)} MiB`);
        assert.ok(held < 48, `${what}: +${held.toFixed(0)} MiB held after`);
      }
      delete answers[path];
    });
  }
});

// Trailer lines `a:b` up to `size` bytes, with `HTTP/1.1: 2` in place of every 900th when `field`.
const trailerFlood = (size, field) => {
  const block = Buffer.from('a:b\r\n'.repeat(899) + (field ? 'HTTP/1.1: 2\r\n' : 'a:b\r\n'));
  return Buffer.concat(Array(Math.ceil(size / block.length)).fill(block)).toString('latin1');
};

// Past the final head every line is a trailer, whatever it begins with: a trailer that looks
// like a status line names no head and sets no count back, so trailers count against the head's
// bound and a flood of them is refused as a head past it is.
describe('trailers never start a head', () => {
  const floods = [
    { name: '16 MiB of trailers with a status-like field every 900 lines', size: 16 * MiB, field: true },
    { name: '64 MiB of trailers with a status-like field every 900 lines', size: 64 * MiB, field: true },
    { name: '16 MiB of trailers', size: 16 * MiB, field: false },
  ];
  const importByAddress = async (path) => (await rpc(app, '/rpc/import/openapi', { url: url(path) }, { waitMs: 300000 })).json;
  for (const row of floods) {
    test(row.name, async () => {
      const path = `/${uuid()}`;
      answers[path] = chunked('200 OK', '', SSE, { trailers: trailerFlood(row.size, row.field) });
      const bound = `error sending request for url (${url(path)})`;
      for (const [road, run] of [['send', send], ['event stream', stream], ['import by address', importByAddress]]) {
        const { out, peak, held } = await measured(() => run(path));
        const what = `${road}: ${JSON.stringify(out).slice(0, 300)}`;
        assert.equal(out.ok, false, what);
        assert.ok(out.error.endsWith(road === 'import by address' ? `: ${bound}` : `HTTP error: ${bound}`), what);
        assert.ok(peak < 48, `${what}: peak +${peak.toFixed(0)} MiB`);
        assert.ok(held < 16, `${what}: +${held.toFixed(0)} MiB held after`);
      }
      delete answers[path];
    });
  }

  // 0x01 is written back as six bytes of JSON and 0xFF as three of U+FFFD: trailers just within
  // the bound cost what their derived copies take, and past it are refused as `a:b` lines are.
  test('trailers of 0x01 and 0xFF bytes, within the bound and past it', async () => {
    const path = `/${uuid()}`;
    const line = `x: ${'\x01\xff'.repeat(500)}\r\n`;
    for (const [lines, ok] of [[990, true], [20000, false]]) {
      answers[path] = chunked('200 OK', '', SSE, { trailers: line.repeat(lines) });
      for (const [road, run] of [['send', send], ['event stream', stream]]) {
        const { out, peak, held } = await measured(() => run(path));
        const what = `${lines} lines, ${road}: ${JSON.stringify(out).slice(0, 300)}`;
        assert.equal(out.ok, ok, what);
        assert.ok(peak < 48, `${what}: peak +${peak.toFixed(0)} MiB`);
        assert.ok(held < 16, `${what}: +${held.toFixed(0)} MiB held after`);
      }
    }
    delete answers[path];
  });

  test('a status line and a coding in the trailers leave the head as sent', async () => {
    const path = `/${uuid()}`;
    answers[path] = chunked('200 OK', 'Content-Encoding: gzip\r\n', gzip(SSE),
      { trailers: 'HTTP/1.1: 200 OK\r\nContent-Encoding: br\r\n' });
    const { json } = await rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: url(path) }), body_apart: false });
    assert.equal(json.ok, true, json.error);
    assert.equal(json.response.body_raw, SSE.toString());
    // The head's fields as sent; the trailers are shown with them (beside fields of their name).
    assert.deepEqual(json.response.headers, [['content-encoding', 'gzip'], ['content-encoding', 'br'],
      ['connection', 'close'], ['transfer-encoding', 'chunked'], ['http/1.1', '200 OK']]);
    assert.deepEqual(await stream(path), { ok: true, events: ['hello', 'world'] });
    delete answers[path];
  });

  for (const [road, run] of [['send', send], ['event stream', stream]]) {
    test(`tiny sends beside trailer floods on the ${road} road wait within 3× their time alone`, async () => {
      const flood = `/${uuid()}`;
      answers[flood] = chunked('200 OK', '', SSE, { trailers: trailerFlood(64 * MiB, true) });
      answers['/tiny'] = sized('200 OK', '', Buffer.from('ok'));
      const tiny = (n) => tinySendWaits(n, () => rpc(app, '/rpc/send', { call_id: uuid(), request: request({ url: url('/tiny') }) }));
      const base = rssMib(app);
      const runs = await judgedBeside(`${road}: tiny sends beside trailer floods`, async (waits) => {
        waits.alone.push(...await tiny(5));
        let on = true;
        let floods = 0;
        const flooding = (async () => {
          while (on) {
            const out = await run(flood);
            assert.equal(out.ok, false);
            floods++;
          }
        })();
        waits.beside.push(...await tiny(5));
        on = false;
        await flooding;
        assert.ok(floods > 0);
      });
      console.log(`${road}: ${runs.join(' | ')}`);
      await untilAsleep(app);
      assert.ok(rssMib(app) - base < 16, `${road}: +${(rssMib(app) - base).toFixed(0)} MiB held after`);
      delete answers[flood];
    });
  }
});

// Event-stream servers at full speed, on a thread of their own so that the timings of the script
// that starts them do not wait for their writes. Every connection gets a close-delimited event
// stream of tiny numbered events, `data: <n>\n\n` with n counting 0 to CYCLE - 1 and again, as fast
// as the connection takes them while the flow is on: plain at /plain, gzip-coded at /gzip.
import { Worker } from 'node:worker_threads';

export const CYCLE = 5000;

const serverCode = `
const net = require('node:net');
const zlib = require('node:zlib');
const { parentPort } = require('node:worker_threads');
let text = '';
for (let i = 0; i < ${CYCLE}; i++) text += 'data: ' + i + '\\n\\n';
const events = Buffer.from(text);
const pumps = new Set();
const sockets = new Set();
let on = true;
let written = 0;
const server = net.createServer((sock) => {
  sockets.add(sock);
  sock.on('close', () => sockets.delete(sock));
  sock.on('error', () => {});
  let head = '';
  sock.on('data', (d) => {
    if (head === null) return;
    head += d.toString('latin1');
    if (!head.includes('\\r\\n\\r\\n')) return;
    const gzip = head.split(' ')[1] === '/gzip';
    head = null;
    sock.write('HTTP/1.1 200 OK\\r\\nContent-Type: text/event-stream\\r\\n' +
      (gzip ? 'Content-Encoding: gzip\\r\\n' : '') + 'Connection: close\\r\\n\\r\\n');
    let out = sock;
    if (gzip) {
      out = zlib.createGzip({ level: 1 });
      out.on('error', () => {});
      out.pipe(sock);
    }
    const pump = () => {
      while (on && !sock.destroyed) {
        written += events.length;
        if (!out.write(events)) return;
      }
    };
    out.on('drain', pump);
    sock.on('close', () => pumps.delete(pump));
    pumps.add(pump);
    pump();
  });
});
server.listen(0, '127.0.0.1', () => parentPort.postMessage({ port: server.address().port }));
parentPort.on('message', (m) => {
  if (m.on !== undefined) {
    on = m.on;
    if (on) for (const p of pumps) p();
  }
  if (m.close) {
    for (const s of sockets) s.destroy();
    server.close();
  }
  parentPort.postMessage({ id: m.id, written, streams: pumps.size });
});
`;

// Starts the servers. `flow(on)` switches every stream's writing on or off and `written()` gives
// the plain bytes written so far (both answer with { written, streams }); `url('/plain')`.
export async function startFastEvents() {
  const worker = new Worker(serverCode, { eval: true });
  const port = await new Promise((resolve, reject) => {
    worker.once('message', (m) => resolve(m.port));
    worker.once('error', reject);
  });
  let next = 0;
  const ask = (message) => new Promise((resolve) => {
    const id = ++next;
    const answer = (m) => {
      if (m.id !== id) return;
      worker.off('message', answer);
      resolve(m);
    };
    worker.on('message', answer);
    worker.postMessage({ ...message, id });
  });
  return {
    url: (p) => `http://127.0.0.1:${port}${p}`,
    flow: (on) => ask({ on }),
    written: () => ask({}),
    close: async () => {
      await ask({ close: true });
      await worker.terminate();
    },
  };
}

// Whether the `in` frames of a stream's log (oldest first) hold the events these servers send:
// each the next number of the cycle after the one before, in the default event type. Gives the
// first frame that does not, or null.
export function firstWrongEvent(frames) {
  let last = null;
  for (const f of frames) {
    if (f.direction !== 'in') continue;
    const n = Number(f.data);
    const fine = f.event_type === 'message' && /^\d+$/.test(f.data) && n < CYCLE &&
      (last === null || n === (last + 1) % CYCLE);
    if (!fine) return f;
    last = n;
  }
  return null;
}

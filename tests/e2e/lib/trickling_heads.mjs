// A crowd of local connections that never show the token: each sends `headKiB` KiB of a head
// that never ends, then one byte every `everyMs` ms; one the server closes is opened again at
// once. With `complete`, each sends instead a whole head that announces a body of 100 MB,
// then `headKiB` KiB of that body (bytes 0xFF), and holds the connection open (it reads the
// answer but never closes its side, and is not opened again); these open ten times as fast.
// It runs on a thread of its own, so that the caller's calls are not held up by it.
import net from 'node:net';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

// Starts the crowd against 127.0.0.1:`port`; resolves once every connection was opened.
// `stop()` closes them all and resolves with how many the server closed (with `complete`:
// answered and ended).
export async function startTrickling({ port, conns, headKiB = 60, everyMs = 150, complete = false }) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { port, conns, headKiB, everyMs, complete } });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  return {
    async stop() {
      const done = new Promise((resolve) => worker.once('message', resolve));
      worker.postMessage('stop');
      const closedByServer = await done;
      await worker.terminate();
      return closedByServer;
    },
  };
}

if (!isMainThread) {
  const { port, conns, headKiB, everyMs, complete } = workerData;
  const first = complete
    ? Buffer.concat([Buffer.from(`POST /rpc/collection/create HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n'), Buffer.alloc(headKiB * 1024, 0xff)])
    : Buffer.concat([Buffer.from('GET / HTTP/1.1\r\nX-Pad: '), Buffer.alloc(headKiB * 1024 - 24, 'a')]);
  const batch = complete ? 1000 : 100;
  const held = new Set();
  let closedByServer = 0;
  let over = false;
  const open = () => {
    const s = net.connect({ port, host: '127.0.0.1', allowHalfOpen: complete });
    held.add(s);
    s.on('error', () => {});
    s.once('connect', () => s.write(first));
    if (complete) {
      s.resume();
      s.once('end', () => { if (!over) closedByServer++; });
      return;
    }
    s.once('close', () => {
      held.delete(s);
      if (over) return;
      closedByServer++;
      open();
    });
  };
  for (let i = 0; i < conns; i++) {
    open();
    if (i % batch === batch - 1) await new Promise((r) => setTimeout(r, 10));
  }
  const trickle = complete ? null
    : setInterval(() => { for (const s of held) if (!s.connecting) s.write('a'); }, everyMs);
  parentPort.on('message', () => {
    over = true;
    clearInterval(trickle);
    for (const s of held) s.destroy();
    parentPort.postMessage(closedByServer);
  });
  parentPort.postMessage('started');
}

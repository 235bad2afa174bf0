// Peers for the stream tests: a raw socket server that speaks just enough HTTP/1.1 to stream
// an answer piece by piece (each piece its own write, so the test decides where the body is
// cut), a WebSocket peer that accepts and then never answers, and a local certificate
// authority made with openssl for TLS peers.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { rpc } from './tarmel.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// `routes[path]` is an async function (req, sock) that writes the answer itself; `req` holds
// method, path, headers (lower-case names) and the body.
export async function startRawServer(routes) {
  const log = [];
  const sockets = new Set();
  const server = net.createServer((sock) => {
    sockets.add(sock);
    sock.setNoDelay(true);
    sock.on('close', () => sockets.delete(sock));
    sock.on('error', () => {});
    let buf = Buffer.alloc(0);
    let handled = false;
    sock.on('data', async (d) => {
      buf = Buffer.concat([buf, d]);
      if (handled) return;
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const [line, ...rest] = buf.subarray(0, end).toString('latin1').split('\r\n');
      const headers = {};
      for (const h of rest) {
        const c = h.indexOf(':');
        headers[h.slice(0, c).trim().toLowerCase()] = h.slice(c + 1).trim();
      }
      const length = Number(headers['content-length'] ?? 0);
      if (buf.length < end + 4 + length) return;
      handled = true;
      const [method, target] = line.split(' ');
      const req = { method, path: target.split('?')[0], target, headers, body: buf.subarray(end + 4, end + 4 + length) };
      log.push(req);
      const route = routes[req.path];
      if (!route) { sock.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'); return; }
      await route(req, sock);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port, log,
    url: (p) => `http://127.0.0.1:${port}${p}`,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Writes a close-delimited event-stream answer, one write per piece with a short gap so
// that each piece reaches the client on its own, then ends the connection.
export function streamAnswer(pieces, { status = '200 OK', type = 'text/event-stream', end = true, gapMs = 15 } = {}) {
  return async (req, sock) => {
    sock.write(`HTTP/1.1 ${status}\r\nContent-Type: ${type}\r\nConnection: close\r\n\r\n`);
    for (const p of pieces) {
      if (sock.destroyed) return;
      sock.write(p);
      if (gapMs) await pause(gapMs);
    }
    if (end) sock.end();
  };
}

// A CA and a server certificate for the name localhost (no IP address).
export function makeLocalCa() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarmel-ca-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=DNS:localhost\n');
  run(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Tarmel Stream Test CA']);
  run(['req', ...ec, '-keyout', 'srv.key', '-out', 'srv.csr', '-subj', '/CN=localhost']);
  run(['x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'srv.pem', '-days', '2', '-extfile', 'ext.cnf']);
  return {
    dir,
    caFile: path.join(dir, 'ca.pem'),
    cert: readFileSync(path.join(dir, 'srv.pem')),
    key: readFileSync(path.join(dir, 'srv.key')),
  };
}

// Polls the session from the start of its log until `done(reply)` holds. One poll's answer may
// take as long as the whole wait (a large one on a busy machine).
export async function pollUntil(app, id, done, { timeoutMs = 20000, afterSeq = 0 } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const { json } = await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: afterSeq }, { waitMs: Math.max(10000, timeoutMs) });
    if (done(json)) return json;
    if (Date.now() > until) throw new Error('timed out waiting; last reply: ' + JSON.stringify(json).slice(0, 2000));
    await pause(20);
  }
}

export const ended = (r) => r.exists && !r.connected;

// Polls an ended session the way the page does, from `afterSeq`: the frames after the last
// one received and the rest of the merged text, until an answer brings nothing new. Gives the
// frames, the merged text, the last answer and every answer's size in bytes.
export async function pollLog(app, id, { afterSeq = 0 } = {}) {
  let after = afterSeq;
  let from = 0;
  let merged = '';
  const frames = [];
  const sizes = [];
  for (;;) {
    const { json, raw } = await rpc(app, '/rpc/stream/poll', { session_id: id, after_seq: after, merged_text_from: from }, { waitMs: 60000 });
    sizes.push(Buffer.byteLength(raw.body));
    for (const f of json.new_frames) {
      frames.push(f);
      after = f.seq;
    }
    merged = json.merged_text_from === 0 ? json.merged_text : merged + json.merged_text;
    from = json.merged_text_bytes;
    if (!json.connected && !json.new_frames.length && !json.merged_text) return { last: json, frames, merged, sizes };
    if (json.connected) await pause(20);
  }
}

// Waits until `check()` is true.
export async function waitFor(check, what, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await pause(10);
  }
}

// A WebSocket peer on a raw socket: it completes the handshake (adding `extraHeaders` to its
// answer, written as latin1) and then writes only what `onOpen(conn, sock)` writes; by default it only listens and
// never answers a close. Each connection records the bytes it received after the handshake,
// whether and when it was closed.
export async function startRawWsPeer({ extraHeaders = [], onOpen = () => {} } = {}) {
  const conns = [];
  const sockets = new Set();
  const server = net.createServer((sock) => {
    const conn = { data: Buffer.alloc(0), closedAt: null };
    conn.closed = new Promise((resolve) => sock.on('close', () => { conn.closedAt = Date.now(); resolve(); }));
    conns.push(conn);
    sockets.add(sock);
    sock.on('close', () => sockets.delete(sock));
    sock.on('error', () => {});
    let open = false;
    sock.on('data', (d) => {
      conn.data = Buffer.concat([conn.data, d]);
      if (open) return;
      const end = conn.data.indexOf('\r\n\r\n');
      if (end < 0) return;
      const key = /sec-websocket-key:\s*(\S+)/i.exec(conn.data.subarray(0, end).toString('latin1'))[1];
      const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      sock.write(['HTTP/1.1 101 Switching Protocols', 'Upgrade: websocket', 'Connection: Upgrade',
        `Sec-WebSocket-Accept: ${accept}`, ...extraHeaders, '', ''].join('\r\n'), 'latin1');
      conn.data = conn.data.subarray(end + 4);
      open = true;
      onOpen(conn, sock);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port, conns,
    url: (p = '/') => `ws://127.0.0.1:${server.address().port}${p}`,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(resolve);
    }),
  };
}

export const startSilentWsPeer = () => startRawWsPeer();

// An unmasked frame as a server sends it. `lengthForm` 16 or 64 writes the length in the
// extended field even when it is short (a length that is not in its canonical form).
export function serverFrame(opcode, payload = Buffer.alloc(0), { fin = true, lengthForm } = {}) {
  const body = Buffer.from(payload);
  const first = (fin ? 0x80 : 0) | opcode;
  const form = lengthForm ?? (body.length < 126 ? 7 : body.length < 65536 ? 16 : 64);
  let head;
  if (form === 7) {
    head = Buffer.from([first, body.length]);
  } else if (form === 16) {
    head = Buffer.from([first, 126, 0, 0]);
    head.writeUInt16BE(body.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = first;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(body.length), 2);
  }
  return Buffer.concat([head, body]);
}

// A close frame's payload: the code, then the reason's bytes.
export function closePayload(code, reason = Buffer.alloc(0)) {
  const b = Buffer.alloc(2);
  b.writeUInt16BE(code);
  return Buffer.concat([b, Buffer.from(reason)]);
}

// The frames a client sent (payloads unmasked), as far as the bytes hold whole frames.
export function clientFrames(bytes) {
  const out = [];
  let at = 0;
  while (at + 2 <= bytes.length) {
    const opcode = bytes[at] & 0x0f;
    let length = bytes[at + 1] & 0x7f;
    let head = 2;
    if (length === 126) { length = bytes.readUInt16BE(at + 2); head = 4; }
    if (length === 127) { length = Number(bytes.readBigUInt64BE(at + 2)); head = 10; }
    if (at + head + 4 + length > bytes.length) break;
    const mask = bytes.subarray(at + head, at + head + 4);
    const payload = Buffer.from(bytes.subarray(at + head + 4, at + head + 4 + length).map((b, i) => b ^ mask[i % 4]));
    out.push({ opcode, payload, code: opcode === 8 && payload.length >= 2 ? payload.readUInt16BE(0) : null });
    at += head + 4 + length;
  }
  return out;
}

// The first frame a client sent: opcode and, for a close, its code.
export function firstClientFrame(bytes) {
  const [f] = clientFrames(bytes);
  return { opcode: f.opcode, code: f.code };
}

// Resident memory of a process, in MiB.
export const rssMib = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

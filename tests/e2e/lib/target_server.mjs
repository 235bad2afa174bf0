// A small HTTP server for the send tests: it logs every request it reads (method, path,
// raw header pairs, body bytes) and answers by path from a table the test fills in.
import http from 'node:http';
import net from 'node:net';

// `host` is the loopback address to listen on (127.0.0.1 unless given).
export async function startTarget(routes = {}, { host = '127.0.0.1' } = {}) {
  const log = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const path = req.url.split('?')[0];
      const seen = { method: req.method, url: req.url, path, rawHeaders: req.rawHeaders, body: Buffer.concat(chunks), req };
      log.push(seen);
      const handler = routes[path] ?? routes['*'];
      if (!handler) { res.writeHead(404); res.end(); return; }
      handler(seen, res);
    });
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve) => server.listen(0, host, resolve));
  const port = server.address().port;
  return {
    port, log, routes,
    url: (path) => `http://${host}:${port}${path}`,
    paths: () => log.map((r) => r.path),
    // Values of a header of the n-th logged request (ASCII case ignored).
    header(n, name) {
      const raw = log[n].rawHeaders;
      const out = [];
      for (let i = 0; i < raw.length; i += 2) if (raw[i].toLowerCase() === name.toLowerCase()) out.push(raw[i + 1]);
      return out;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Answers JSON with status 200 (or the given one).
export function json(res, value, status = 200, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': body.length, ...headers });
  res.end(body);
}

// A loopback port that nobody listens on.
export async function unusedPort() {
  const s = net.createServer();
  await new Promise((resolve) => s.listen(0, '127.0.0.1', resolve));
  const { port } = s.address();
  await new Promise((resolve) => s.close(resolve));
  return port;
}

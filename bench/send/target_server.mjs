// The benchmark's local keep-alive HTTP server, in a process of its own so that the
// measuring process can wait on curl without stalling it. Prints its port, then serves:
//   /small  a 44-byte JSON object
//   /big    a JSON array of objects of BIG_MB megabytes (built once at start)
import http from 'node:http';

const bigMb = Number(process.env.BIG_MB ?? 100);
const small = Buffer.from(JSON.stringify({ ok: true, id: 12345, name: 'small answer' }));

function bigBody(bytes) {
  const parts = ['['];
  let size = 1;
  for (let i = 0; size < bytes; i++) {
    const item = JSON.stringify({ id: i, name: `user ${i}`, email: `user${i}@example.test`, active: i % 2 === 0, score: i * 0.25, tags: ['a', 'b'] });
    parts.push(i === 0 ? item : ',' + item);
    size += item.length + 1;
  }
  parts.push(']');
  return Buffer.from(parts.join(''));
}
const big = bigMb > 0 ? bigBody(bigMb * 1024 * 1024) : Buffer.alloc(0);

const server = http.createServer({ keepAliveTimeout: 60_000 }, (req, res) => {
  const body = req.url === '/big' ? big : small;
  res.writeHead(200, { 'content-type': 'application/json', 'content-length': body.length });
  res.end(body);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port} ${big.length}\n`);
});

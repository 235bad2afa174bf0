// A tiny Node server for the side-by-side runs: it reads each request's body whole and
// answers 200 with the bytes of the file named on the command line (Content-Type
// application/json), then closes the connection. Prints its port.
import fs from 'node:fs';
import http from 'node:http';

const answer = fs.readFileSync(process.argv[2]);
const server = http.createServer((req, res) => {
  req.on('data', () => {});
  req.on('end', () => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': answer.length, Connection: 'close' });
    res.end(answer);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));

// Real local stream peers for the page tests: a WebSocket server and an event stream that
// never ends, each counting the connections open at it.
"use strict";
const net = require("net");
const { WebSocketServer } = require("ws");

async function startCountingPeers() {
  const open = { ws: 0, sse: 0 };
  const wss = new WebSocketServer({ port: 0, host: "127.0.0.1" });
  await new Promise((r) => wss.on("listening", r));
  wss.on("connection", (sock) => {
    open.ws++;
    sock.on("close", () => open.ws--);
    sock.send("hello");
  });
  const sockets = new Set();
  const sse = net.createServer((sock) => {
    sockets.add(sock);
    sock.on("close", () => sockets.delete(sock));
    sock.on("error", () => {});
    sock.once("data", () => {
      open.sse++;
      sock.on("close", () => open.sse--);
      sock.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: hello\n\n");
    });
  });
  await new Promise((r) => sse.listen(0, "127.0.0.1", r));
  return {
    open,
    // By the request's method.
    urls: { WS: `ws://127.0.0.1:${wss.address().port}/live`, SSE: `http://127.0.0.1:${sse.address().port}/events` },
    async close() {
      for (const c of wss.clients) c.terminate();
      for (const s of sockets) s.destroy();
      await new Promise((r) => wss.close(r));
      await new Promise((r) => sse.close(r));
    },
  };
}

module.exports = { startCountingPeers };

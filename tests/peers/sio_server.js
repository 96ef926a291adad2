#!/usr/bin/env node
// The stock Socket.IO server as a test peer on loopback.
//
//   node sio_server.js [--port N] [--ping-interval MS] [--ping-timeout MS] [--refuse MESSAGE]
//                      [--report-pongs] [--tls-key FILE --tls-cert FILE]
//
// Prints "listening PORT" once bound (port 0 picks a free one), then "connect ID" and
// "disconnect ID REASON" for every client. Exits when its standard input closes, so it never
// outlives the test that started it.
//
// What it does with a client's events:
//   "echo" ...args            emits "echo" with the same arguments
//   "emit_back" order         emits order.event with order.args, where order is the JSON text
//                             {"event": name, "args": [...]} (any number of arguments)
//   "burst" count             emits "seq" with "0", "1", ... in that order
//   "big" bytes               emits "big" with one string of that many "x"
//   "ack_me" ...args          acknowledges with "acked" and the same arguments, when asked to
//   "ack_twice" ...args       acknowledges with "acked" after emitting "echo" with the arguments
//   "disconnect_me"           disconnects the client from the server side
//   "go_silent"               stops pinging the client and sends it nothing more
//   any other                 emits "received" with JSON {"event": name, "args": [...]}
// --refuse makes a middleware refuse every connection with MESSAGE; --report-pongs emits
// "pong_seen" with the running count each time the client answers a ping.
"use strict";

const fs = require("fs");
const http = require("http");
const https = require("https");
const { Server } = require("socket.io");

function parseArgs(argv) {
  const options = { port: 0, pingInterval: 25000, pingTimeout: 20000 };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = () => argv[++i];
    switch (flag) {
      case "--port": options.port = Number(value()); break;
      case "--ping-interval": options.pingInterval = Number(value()); break;
      case "--ping-timeout": options.pingTimeout = Number(value()); break;
      case "--refuse": options.refuse = value(); break;
      case "--report-pongs": options.reportPongs = true; break;
      case "--tls-key": options.tlsKey = value(); break;
      case "--tls-cert": options.tlsCert = value(); break;
      default: throw new Error("unknown option " + flag);
    }
  }
  return options;
}

// Stops the heartbeat of one Engine.IO connection and every write to it, leaving the socket
// open: to the client the server has gone quiet.
function silence(conn) {
  clearTimeout(conn.pingIntervalTimer);
  clearTimeout(conn.pingTimeoutTimer);
  conn.schedulePing = () => {};
  conn.resetPingTimeout = () => {};
  conn.sendPacket = () => {};
}

const options = parseArgs(process.argv.slice(2));
const httpServer = options.tlsKey
  ? https.createServer({ key: fs.readFileSync(options.tlsKey), cert: fs.readFileSync(options.tlsCert) })
  : http.createServer();
const io = new Server(httpServer, {
  serveClient: false,
  pingInterval: options.pingInterval,
  pingTimeout: options.pingTimeout,
});

if (options.refuse) io.use((socket, next) => next(new Error(options.refuse)));

io.on("connection", (socket) => {
  console.log(`connect ${socket.id}`);
  socket.on("disconnect", (reason) => console.log(`disconnect ${socket.id} ${reason}`));
  if (options.reportPongs) {
    let pongs = 0;
    socket.conn.on("heartbeat", () => socket.emit("pong_seen", String(++pongs)));
  }
  socket.onAny((event, ...args) => {
    const ack = typeof args[args.length - 1] === "function" ? args.pop() : null;
    switch (event) {
      case "ack_me": if (ack) ack("acked", ...args); break;
      case "ack_twice":
        socket.emit("echo", ...args);
        if (ack) ack("acked", ...args);
        break;
      case "echo": socket.emit("echo", ...args); break;
      case "emit_back": {
        const order = JSON.parse(args[0]);
        socket.emit(order.event, ...order.args);
        break;
      }
      case "burst":
        for (let i = 0; i < Number(args[0]); i++) socket.emit("seq", String(i));
        break;
      case "big": socket.emit("big", "x".repeat(Number(args[0]))); break;
      case "disconnect_me": socket.disconnect(true); break;
      case "go_silent": silence(socket.conn); break;
      default: socket.emit("received", JSON.stringify({ event, args }));
    }
  });
});

httpServer.listen(options.port, "127.0.0.1", () => {
  console.log(`listening ${httpServer.address().port}`);
});

process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));

#!/usr/bin/env node
// A stand-in match server on loopback for the match server channel's tests: the stock Socket.IO
// server with no game rules, steered by the test.
//
//   node match_peer.js [--port N]
//
// Prints "listening PORT" once bound (port 0 picks a free one). For every game client it prints
// "connect ID", "disconnect ID REASON" and, for each event the client emits,
// "event NAME ARGS" where ARGS is the JSON array of the event's arguments.
//
// A client that connects with the query "driver=1" is the test's driver, not a game client:
//   "relay" order       emits order.event with order.args to every game client, where order is
//                       the JSON text {"event": name, "args": [...]}
//   "drop_players"      disconnects every game client from the server side
// Exits when its standard input closes, so it never outlives the test that started it.
"use strict";

const http = require("http");
const { Server } = require("socket.io");

let port = 0;
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === "--port") port = Number(argv[++i]);
  else throw new Error("unknown option " + argv[i]);
}

const httpServer = http.createServer();
const io = new Server(httpServer, { serveClient: false, maxHttpBufferSize: 1e6 });
const players = io.of("/");

io.on("connection", (socket) => {
  if (socket.handshake.query.driver === "1") {
    socket.join("drivers");
    socket.on("relay", (text) => {
      const order = JSON.parse(text);
      for (const [, player] of players.sockets) {
        if (!player.rooms.has("drivers")) player.emit(order.event, ...order.args);
      }
    });
    socket.on("drop_players", () => {
      for (const [, player] of players.sockets) {
        if (!player.rooms.has("drivers")) player.disconnect(true);
      }
    });
    return;
  }
  console.log(`connect ${socket.id}`);
  socket.on("disconnect", (reason) => console.log(`disconnect ${socket.id} ${reason}`));
  socket.onAny((event, ...args) => console.log(`event ${event} ${JSON.stringify(args)}`));
});

httpServer.listen(port, "127.0.0.1", () => {
  console.log(`listening ${httpServer.address().port}`);
});

process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));

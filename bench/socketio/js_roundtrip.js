#!/usr/bin/env node
// The baseline of bench_socketio_roundtrip: the stock socket.io-client doing the same work as our
// client against the same server.
//
//   node js_roundtrip.js ORIGIN PATH ROUNDS WARMUP WINDOW_EVENTS WINDOW PAYLOAD
//
// Sends "echo" with one string argument and waits for the server's "echo": WARMUP unmeasured
// round trips, then ROUNDS measured one at a time, then WINDOW_EVENTS with WINDOW of them in
// flight. Prints one line: "result {"latencies_ns":[...],"window_seconds":S}".
"use strict";

const path = require("path");
const { io } = require(require.resolve("socket.io-client", {
  paths: [path.join(__dirname, "..", "..", "tests", "peers")],
}));

const [origin, enginePath, rounds, warmup, windowEvents, windowSize, payload] = process.argv.slice(2);
const socket = io(origin, { path: enginePath, transports: ["websocket"], reconnection: false });

let onEcho = () => {};
socket.on("echo", () => onEcho());

function roundTrips(count, latencies) {
  return new Promise((resolve) => {
    let done = 0;
    let start = 0n;
    const send = () => {
      start = process.hrtime.bigint();
      socket.emit("echo", payload);
    };
    onEcho = () => {
      if (latencies) latencies.push(Number(process.hrtime.bigint() - start));
      if (++done === count) return resolve();
      send();
    };
    send();
  });
}

function window(count, inFlight) {
  return new Promise((resolve) => {
    let sent = 0;
    let received = 0;
    const start = process.hrtime.bigint();
    onEcho = () => {
      if (++received === count) return resolve(Number(process.hrtime.bigint() - start) / 1e9);
      if (sent < count) {
        ++sent;
        socket.emit("echo", payload);
      }
    };
    for (; sent < Math.min(inFlight, count); ++sent) socket.emit("echo", payload);
  });
}

socket.on("connect", async () => {
  const latencies = [];
  await roundTrips(Number(warmup), null);
  await roundTrips(Number(rounds), latencies);
  const windowSeconds = await window(Number(windowEvents), Number(windowSize));
  console.log("result " + JSON.stringify({ latencies_ns: latencies, window_seconds: windowSeconds }));
  socket.close();
  process.exit(0);
});
socket.on("connect_error", (error) => {
  console.log("error " + error.message);
  process.exit(1);
});

#!/usr/bin/env node
// A stock socket.io-client that answers the server's acknowledgement requests:
//   "ask"     -> answers with its arguments followed by "answered"
//   "ask-bin" -> answers with a Buffer of the bytes 1, 2, 3
//   "ignore"  -> never answers
// then "bye" makes it close its connection.
//
//   node ack_client.js --port N [--transports LIST]
//
// Prints "connected", one "asked EVENT" line per request, and "disconnect REASON".
"use strict";

const { io } = require("socket.io-client");

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const options = { reconnection: false };
if (arg("--transports")) options.transports = arg("--transports").split(",");
const socket = io(`http://127.0.0.1:${arg("--port")}`, options);

socket.on("connect", () => console.log("connected"));
socket.on("ask", (...args) => {
  const answer = args.pop();
  console.log("asked ask");
  answer(...args, "answered");
});
socket.on("ask-bin", (answer) => {
  console.log("asked ask-bin");
  answer(Buffer.from([1, 2, 3]));
});
socket.on("ignore", () => console.log("asked ignore"));
socket.on("bye", () => socket.disconnect());
socket.on("disconnect", (reason) => {
  console.log("disconnect " + reason);
  // Over polling, the packets that tell the server still have to leave.
  setTimeout(() => process.exit(0), 1000);
});
process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));

#!/usr/bin/env node
// Checks a Socket.IO server in conformance mode from the outside: the stock socket.io-client
// with its default options, and raw Engine.IO requests over HTTP and WebSocket.
//
//   node sio_conformance_check.js --port N
//
// Prints "ok NAME" or "fail NAME: WHY" for each check, then "done". Every check is bounded by
// its own time-out.
"use strict";

const http = require("http");
const { io } = require("socket.io-client");
const WebSocket = require("ws");  // a dependency of engine.io-client, installed with it

const port = Number(process.argv[process.argv.indexOf("--port") + 1]);
const base = `http://127.0.0.1:${port}`;
const SEP = "\x1e";

function request(method, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${base}${path}`, { method, headers }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (data += chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function withTimeout(promise, ms, what) {
  return Promise.race([promise, sleep(ms).then(() => { throw new Error("timed out: " + what); })]);
}

async function handshake(path = "/socket.io/") {
  const res = await request("GET", `${path}?EIO=4&transport=polling`);
  if (res.status !== 200 || res.body[0] !== "0") throw new Error("no open packet: " + res.body);
  return JSON.parse(res.body.slice(1));
}

const checks = {
  async "handshake advertises the conformance options"() {
    const open = await handshake();
    const want = { upgrades: ["websocket"], pingInterval: 300, pingTimeout: 200, maxPayload: 1000000 };
    for (const [key, value] of Object.entries(want))
      if (JSON.stringify(open[key]) !== JSON.stringify(value))
        throw new Error(`${key} is ${JSON.stringify(open[key])}`);
    if (typeof open.sid !== "string" || open.sid.length < 10) throw new Error("bad sid");
  },

  async "errors are answered with the stock codes"() {
    const cases = [
      ["/socket.io/?EIO=3&transport=polling", 5],
      ["/socket.io/?EIO=4&transport=carrier-pigeon", 0],
      ["/socket.io/?EIO=4&transport=polling&sid=nope", 1],
    ];
    for (const [path, code] of cases) {
      const res = await request("GET", path);
      if (res.status !== 400 || JSON.parse(res.body).code !== code)
        throw new Error(`${path}: ${res.status} ${res.body}`);
    }
    const post = await request("POST", "/socket.io/?EIO=4&transport=polling", "4x");
    if (post.status !== 400 || JSON.parse(post.body).code !== 2) throw new Error("POST handshake");
  },

  async "CORS is permissive"() {
    const res = await request("GET", "/socket.io/?EIO=4&transport=polling", undefined,
                              { Origin: "https://example.org" });
    if (res.headers["access-control-allow-origin"] !== "https://example.org" ||
        res.headers["access-control-allow-credentials"] !== "true")
      throw new Error(JSON.stringify(res.headers));
    const pre = await request("OPTIONS", "/socket.io/?EIO=4&transport=polling", undefined,
                              { Origin: "https://example.org" });
    if (pre.status !== 204) throw new Error("preflight " + pre.status);
  },

  async "the server pings and closes a session that does not answer"() {
    const { sid } = await handshake();
    const ping = await request("GET", `/socket.io/?EIO=4&transport=polling&sid=${sid}`);
    if (ping.body !== "2") throw new Error("expected a ping, got " + ping.body);
    await sleep(600);  // no pong within pingTimeout
    const after = await request("GET", `/socket.io/?EIO=4&transport=polling&sid=${sid}`);
    if (after.status !== 400) throw new Error("session still open: " + after.body);
  },

  async "a session that joins no namespace is closed after the connect time-out"() {
    const { sid } = await handshake();
    let closed = false;
    for (let i = 0; i < 8 && !closed; i++) {  // answer pings for about 1.6 s
      const res = await request("GET", `/socket.io/?EIO=4&transport=polling&sid=${sid}`);
      if (res.status !== 200 || res.body.split(SEP).includes("1")) closed = true;
      else await request("POST", `/socket.io/?EIO=4&transport=polling&sid=${sid}`, "3");
    }
    if (!closed) throw new Error("still open");
  },

  async "a polling body over maxPayload is refused"() {
    const { sid } = await handshake();
    // The server answers 413 as soon as the body passes the limit and closes; a client still
    // writing the rest may then see the connection cut before it reads the answer, as with the
    // stock server, which destroys such a request's connection. Either way it was refused.
    try {
      const res = await request("POST", `/socket.io/?EIO=4&transport=polling&sid=${sid}`,
                                "4" + "x".repeat(1000001));
      if (res.status !== 413) throw new Error("status " + res.status);
    } catch (e) {
      if (e.code !== "EPIPE" && e.code !== "ECONNRESET") throw e;
    }
  },

  async "a WebSocket message over maxPayload closes the connection"() {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/engine.io/?EIO=4&transport=websocket`);
    await withTimeout(new Promise((resolve, reject) => {
      ws.on("message", () => ws.send("4" + "x".repeat(1000001)));
      ws.on("close", resolve);
      ws.on("error", reject);
    }), 3000, "close after an oversized message");
  },

  async "a bare Engine.IO echo answers at /engine.io/"() {
    const { sid } = await handshake("/engine.io/");
    await request("POST", `/engine.io/?EIO=4&transport=polling&sid=${sid}`, `4hello${SEP}4world`);
    const res = await request("GET", `/engine.io/?EIO=4&transport=polling&sid=${sid}`);
    if (res.body !== `4hello${SEP}4world`) throw new Error("echo was " + JSON.stringify(res.body));
  },

  async "a WebSocket opened directly gets the open packet and an echo"() {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/engine.io/?EIO=4&transport=websocket`);
    const frames = [];
    await withTimeout(new Promise((resolve, reject) => {
      ws.on("message", (data, binary) => {
        frames.push(binary ? data : data.toString());
        if (frames.length === 1) {
          ws.send("4ping-me");
          ws.send(Buffer.from([1, 2, 3]));
          ws.send("4" + "y".repeat(70000));  // a frame length past 16 bits
        }
        if (frames.length === 4) resolve();
      });
      ws.on("error", reject);
    }), 3000, "websocket echo");
    ws.close();
    const open = JSON.parse(frames[0].slice(1));
    if (frames[0][0] !== "0" || JSON.stringify(open.upgrades) !== "[]") throw new Error(frames[0]);
    if (frames[1] !== "4ping-me") throw new Error("text echo " + frames[1]);
    if (!Buffer.isBuffer(frames[2]) || !frames[2].equals(Buffer.from([1, 2, 3])))
      throw new Error("binary echo");
    if (frames[3] !== "4" + "y".repeat(70000)) throw new Error("long echo");
  },

  async "the stock client connects over polling, upgrades, echoes and acknowledges"() {
    const socket = io(base, { reconnection: false, auth: { token: "t-1" } });
    try {
      const upgraded = new Promise((r) => socket.io.engine.on("upgrade", (t) => r(t.name)));
      const auth = await withTimeout(new Promise((r) => socket.on("auth", r)), 3000, "auth");
      if (JSON.stringify(auth) !== '{"token":"t-1"}') throw new Error("auth " + JSON.stringify(auth));
      if ((await withTimeout(upgraded, 3000, "upgrade")) !== "websocket") throw new Error("upgrade");
      const back = withTimeout(new Promise((r) => socket.on("message-back", (...a) => r(a))), 3000, "echo");
      socket.emit("message", 1, "two", { three: [3] }, Buffer.from([7, 8]));
      const args = await back;
      if (JSON.stringify(args.slice(0, 3)) !== '[1,"two",{"three":[3]}]' ||
          !Buffer.from(args[3]).equals(Buffer.from([7, 8])))
        throw new Error("message-back " + JSON.stringify(args));
      const acked = await withTimeout(socket.emitWithAck("message-with-ack", "a", 2), 3000, "ack");
      if (JSON.stringify(acked) !== '"a"') {
        // emitWithAck resolves with the first argument only.
        throw new Error("ack " + JSON.stringify(acked));
      }
      await sleep(700);  // pings at 300 ms: the heartbeat keeps the connection
      if (!socket.connected) throw new Error("lost during heartbeats");
    } finally {
      socket.close();
    }
  },

  async "binary attachments travel over polling too"() {
    const socket = io(base, { reconnection: false, forceNew: true, transports: ["polling"] });
    try {
      await withTimeout(new Promise((r) => socket.on("connect", r)), 3000, "connect");
      const back = withTimeout(new Promise((r) => socket.on("message-back", (...a) => r(a))), 3000, "echo");
      socket.emit("message", { nested: Buffer.from([0, 255, 10]) }, "text");
      const args = await back;
      if (!Buffer.from(args[0].nested).equals(Buffer.from([0, 255, 10])) || args[1] !== "text")
        throw new Error("message-back " + JSON.stringify(args));
      if (socket.io.engine.transport.name !== "polling") throw new Error("upgraded");
    } finally {
      socket.close();
    }
  },

  async "the custom namespace works and an unknown one is refused"() {
    const custom = io(`${base}/custom`, { reconnection: false, forceNew: true });
    const bad = io(`${base}/unknown`, { reconnection: false, forceNew: true });
    try {
      const auth = await withTimeout(new Promise((r) => custom.on("auth", r)), 3000, "custom auth");
      if (JSON.stringify(auth) !== "{}") throw new Error("auth " + JSON.stringify(auth));
      const error = await withTimeout(new Promise((r) => bad.on("connect_error", r)), 3000, "refusal");
      if (error.message !== "Invalid namespace") throw new Error(error.message);
    } finally {
      custom.close();
      bad.close();
    }
  },

  async "a client disconnect is seen and the session ends"() {
    const socket = io(base, { reconnection: false, forceNew: true, transports: ["websocket"] });
    await withTimeout(new Promise((r) => socket.on("connect", r)), 3000, "connect");
    const reason = new Promise((r) => socket.on("disconnect", r));
    socket.disconnect();
    if ((await reason) !== "io client disconnect") throw new Error("reason");
  },
};

(async () => {
  for (const [name, check] of Object.entries(checks)) {
    try {
      await withTimeout(check(), 5000, name);
      console.log("ok " + name);
    } catch (error) {
      console.log(`fail ${name}: ${error.message}`);
    }
  }
  console.log("done");
  process.exit(0);
})();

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

// Every message of a WebSocket, in order, however many arrive in one read. With `answerPings`
// the server's pings are answered and left out.
function messages(ws, { answerPings = false } = {}) {
  const queue = [], waiting = [];
  ws.on("message", (data, binary) => {
    const text = binary ? data : data.toString();
    if (answerPings && text === "2") return ws.send("3");
    if (waiting.length) waiting.shift()(text);
    else queue.push(text);
  });
  return (what) => withTimeout(
      queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)),
      2000, what);
}

// A Socket.IO session opened directly over WebSocket, with `next` giving its messages.
async function openWebSocket(options) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`);
  ws.on("error", () => {});
  const next = messages(ws, options);
  if (!(await next("open packet")).startsWith("0{")) throw new Error("no open packet");
  return { ws, next };
}

// The four ways a client joins a namespace, and the "auth" event that must follow at once.
const joins = [
  { connect: "40", answer: "40{", auth: '42["auth",{}]' },
  { connect: '40{"token":"123"}', answer: "40{", auth: '42["auth",{"token":"123"}]' },
  { connect: "40/custom,", answer: "40/custom,{", auth: '42/custom,["auth",{}]' },
  { connect: '40/custom,{"token":"abc"}', answer: "40/custom,{",
    auth: '42/custom,["auth",{"token":"abc"}]' },
];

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

  async "a namespace joined over a WebSocket answers CONNECT, then at once the auth event"() {
    for (const join of joins) {
      const { ws, next } = await openWebSocket();
      try {
        ws.send(join.connect);
        const answer = await next("CONNECT answer");
        const start = join.answer.length - 1;  // the CONNECT answer's data
        const data = answer.startsWith(join.answer) && JSON.parse(answer.slice(start));
        if (typeof data.sid !== "string") throw new Error(`${join.connect}: answer ${answer}`);
        const auth = await next("auth event");
        if (auth !== join.auth) throw new Error(`${join.connect}: then ${auth}`);
      } finally {
        ws.close();
      }
    }
  },

  // The official suites wait for each message with a listener of its own, set after the one
  // before was seen: of two messages that come in one read, such a client loses the second.
  // Whether two writes meet in one read is the scheduler's doing, so each join has three tries;
  // a server that sends CONNECT and the event in one write fails every one.
  async "a client that takes one message per read sees the auth event after the CONNECT answer"() {
    const once = (ws) => new Promise((r) => ws.once("message", (data) => r(data.toString())));
    for (const join of joins) {
      let seen;
      for (let attempt = 0; attempt < 3 && seen !== join.auth; attempt++) {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`);
        try {
          await withTimeout(once(ws), 2000, "open packet");
          ws.send(join.connect);
          await withTimeout(once(ws), 2000, "CONNECT answer");
          seen = await withTimeout(once(ws), 2000, "auth event");  // a lost one: the ping
        } finally {
          ws.close();
        }
      }
      if (seen !== join.auth) throw new Error(`${join.connect}: then ${seen}, three times`);
    }
  },

  async "leaving the main namespace keeps the session and its heartbeat"() {
    const { ws, next } = await openWebSocket();
    try {
      ws.send("40");
      await next("CONNECT answer");
      await next("auth event");
      ws.send("41");
      for (let ping = 0; ping < 2; ping++) {  // pings at 300 ms: the session outlives two
        const got = await next("ping");
        if (got !== "2") throw new Error(`expected a ping, got ${got}`);
        ws.send("3");
      }
      ws.send("40");  // and it may join again
      if (!(await next("CONNECT answer")).startsWith("40{")) throw new Error("no second CONNECT");
    } finally {
      ws.close();
    }
  },

  async "after leaving /custom the main namespace still answers"() {
    const { ws, next } = await openWebSocket({ answerPings: true });
    try {
      ws.send("40");
      await next("CONNECT answer");
      await next("auth event");
      ws.send("40/custom");  // the suites leave out the comma where no data follows
      await next("CONNECT answer of /custom");
      await next("auth event of /custom");
      ws.send("41/custom");
      ws.send('42/custom,["message","to a namespace left"]');  // unanswered: it comes first
      ws.send('42["message","to the main namespace"]');
      const back = await next("message-back");
      if (back !== '42["message-back","to the main namespace"]') throw new Error("then " + back);
    } finally {
      ws.close();
    }
  },

  async "a polling body that is no packet gets 400 and ends the session"() {
    const { sid } = await handshake();
    const post = await request("POST", `/socket.io/?EIO=4&transport=polling&sid=${sid}`, "abc");
    if (post.status !== 400) throw new Error(`POST ${post.status} ${post.body}`);
    const poll = await request("GET", `/socket.io/?EIO=4&transport=polling&sid=${sid}`);
    if (poll.status !== 400 || JSON.parse(poll.body).code !== 1)
      throw new Error(`next GET ${poll.status} ${poll.body}`);
  },

  async "a close packet posted during a held poll answers it with a no-op and ends the session"() {
    const { sid } = await handshake();
    const held = request("GET", `/socket.io/?EIO=4&transport=polling&sid=${sid}`);
    await sleep(50);  // the GET is held before the POST comes; the first ping is 300 ms away
    const post = await request("POST", `/socket.io/?EIO=4&transport=polling&sid=${sid}`, "1");
    if (post.status !== 200) throw new Error(`POST ${post.status}`);
    const answer = await held;
    if (answer.status !== 200 || answer.body !== "6")
      throw new Error(`held GET ${answer.status} ${JSON.stringify(answer.body)}`);
    const after = await request("GET", `/socket.io/?EIO=4&transport=polling&sid=${sid}`);
    if (after.status !== 400) throw new Error(`next GET ${after.status} ${after.body}`);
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

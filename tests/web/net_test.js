// The web back-end's network half in chromium: net_probe.cpp built for the web, in a page served
// by a local HTTP server that also plays the web API's worst peers (a body over the bound, a
// server that never answers, one that stalls, one that dribbles, a refused port), against the
// stock Socket.IO server (tests/peers/sio_server.js) and brindle-server.
//   BRINDLE_NET_PROBE=build/web/tests/web/net_probe.js node tests/web/net_test.js
// Exits 77 (skipped) when the probe was not built (no emscripten) or chromium is missing.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const path = require('path');
const test = require('node:test');

const kProbe = process.env.BRINDLE_NET_PROBE || '';

function skip(why) {
  console.log(`[  SKIPPED ] ${why}`);
  process.exit(77);
}
if (!kProbe || !fs.existsSync(kProbe)) skip('the web build of the network probe is missing (emscripten not installed?)');
const browserKit = require('./browser.js');
const {kPage, until, spawnPeer, startSioServer, ProbePage} = require('./probe_kit.js');
if (!fs.existsSync(browserKit.kExecutable)) skip(`no chromium at ${browserKit.kExecutable}`);

// ---- the local HTTP server: the page and the peers the HTTP client meets ----

const aborted = new Set();  // paths of requests whose connection the client closed
function startHttpServer() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    // Closed before the answer was whole: the client gave the request up.
    response.on('close', () => { if (!response.writableFinished) aborted.add(url.pathname + url.search); });
    request.on('end', () => {
      const route = url.pathname;
      if (route === '/probe/' || route === '/probe/index.html') {
        response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
        return response.end(kPage);
      }
      if (route.startsWith('/probe/net_probe.')) {
        const file = path.join(path.dirname(kProbe), path.basename(route));
        const type = file.endsWith('.wasm') ? 'application/wasm' : 'text/javascript';
        response.writeHead(200, {'Content-Type': type});
        return response.end(fs.readFileSync(file));
      }
      const number = (name) => Number(url.searchParams.get(name));
      switch (route) {
        case '/echo':
          response.writeHead(200, {'Content-Type': 'application/json'});
          return response.end(JSON.stringify({
            method: request.method, query: url.search.slice(1), body,
            type: request.headers['content-type'] || ''}));
        case '/status':
          response.writeHead(number('code'));
          return response.end(number('code') === 204 ? undefined : `status ${number('code')}`);
        case '/redirect':
          response.writeHead(302, {Location: '/echo?moved=1'});
          return response.end();
        case '/big':  // no announced length: counted as it arrives
          response.writeHead(200, {'Content-Type': 'application/octet-stream'});
          for (let sent = 0; sent < number('bytes'); sent += 16384) {
            response.write('x'.repeat(Math.min(16384, number('bytes') - sent)));
          }
          return response.end();
        case '/announced':  // a length far over the bound, and only a little of it
          response.writeHead(200, {'Content-Length': '50000000', 'Content-Type': 'application/octet-stream'});
          return response.write('x'.repeat(1000));
        case '/silent':
          return;  // never answers
        case '/stall':  // headers and a little, then nothing
          // Not text/plain, whose first bytes chromium holds back to sniff the type.
          response.writeHead(200, {'Content-Type': 'application/json'});
          return response.write('part');
        case '/dribble': {  // a byte every 200 ms
          response.writeHead(200, {'Content-Type': 'application/json'});
          const timer = setInterval(() => response.write('.'), 200);
          response.on('close', () => clearInterval(timer));
          return;
        }
        default:
          response.writeHead(404);
          return response.end('no such route');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function deadPort() {
  return new Promise((resolve) => {
    const server = http.createServer();
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// ---- the tests ----

let server;
let base;
let browser;
let probe;

test.before(async () => {
  server = await startHttpServer();
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await browserKit.launch();
  probe = await ProbePage.open(browser, `${base}/probe/`);
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) {
    server.closeAllConnections();
    server.close();
  }
});

test('HTTP: forms, status codes, bounds and time-outs as the native client reports them', async () => {
  const refused = await deadPort();
  const form = [['token', 'a b&c=d'], ['name', 'Zoë ✓'], ['empty', '']];
  const encoded = 'token=a%20b%26c%3Dd&name=Zo%C3%AB%20%E2%9C%93&empty=';
  const cases = [
    // id, order, what must come back
    {id: 'get form', order: {url: `${base}/echo`, form},
     expect: {state: 'finished', status: 200, echo: {method: 'GET', query: encoded, body: ''}}},
    {id: 'get form after a query', order: {url: `${base}/echo?a=1`, form},
     expect: {state: 'finished', status: 200, echo: {method: 'GET', query: `a=1&${encoded}`}}},
    {id: 'post form', order: {method: 'POST', url: `${base}/echo`, form},
     expect: {state: 'finished', status: 200,
              echo: {method: 'POST', query: '', body: encoded, type: 'application/x-www-form-urlencoded'}}},
    {id: 'post without a form', order: {method: 'POST', url: `${base}/echo`},
     expect: {state: 'finished', status: 200, echo: {method: 'POST', body: ''}}},
    {id: 'redirect', order: {url: `${base}/redirect`},
     expect: {state: 'finished', status: 200, echo: {method: 'GET', query: 'moved=1'}}},
    ...[201, 204, 400, 404, 500, 503].map((code) => ({
      id: `status ${code}`, order: {url: `${base}/status?code=${code}`},
      expect: {state: 'finished', status: code, body: code === 204 ? '' : `status ${code}`}})),
    {id: 'body under the bound', order: {url: `${base}/big?bytes=60000`, bounds: {bodyBytes: 100000}},
     expect: {state: 'finished', status: 200, bodyLength: 60000}},
    {id: 'body over the bound', order: {url: `${base}/big?bytes=3000000`, bounds: {bodyBytes: 100000}},
     expect: {state: 'connection error', error: /larger than the client accepts/}},
    {id: 'announced length over the bound', order: {url: `${base}/announced`, bounds: {bodyBytes: 100000}},
     expect: {state: 'connection error', error: /larger than the client accepts/}},
    {id: 'no answer at all', order: {url: `${base}/silent`, timeouts: {connectSeconds: 0.6}},
     expect: {state: 'connection timeout'}},
    {id: 'answer stalls', order: {url: `${base}/stall`, bounds: {seconds: 1}},
     expect: {state: 'request timeout'}},
    {id: 'answer dribbles', order: {url: `${base}/dribble`,
                                    bounds: {lowSpeedBytesPerSecond: 1000, lowSpeedSeconds: 1}},
     expect: {state: 'request timeout', error: /too slowly/}},
    {id: 'refused', order: {url: `http://127.0.0.1:${refused}/echo`},
     expect: {state: 'connection error'}},
  ];
  for (const {id, order} of cases) await probe.call('probe_http', null, JSON.stringify({id, ...order}));
  for (const {id, expect} of cases) {
    const done = await probe.waitFor((entry) => entry.http === id, 15000, `completion of "${id}"`);
    assert.strictEqual(done.state, expect.state, id);
    if ('status' in expect) assert.strictEqual(done.status, expect.status, id);
    if ('body' in expect) assert.strictEqual(done.body, expect.body, id);
    if ('bodyLength' in expect) assert.strictEqual(done.body.length, expect.bodyLength, id);
    if (expect.error) assert.match(done.error, expect.error, id);
    if (expect.state !== 'finished') {
      assert.strictEqual(done.status, 0, id);
      assert.strictEqual(done.body, '', id);
    }
    if (expect.echo) {
      const echo = JSON.parse(done.body);
      for (const [key, value] of Object.entries(expect.echo)) assert.strictEqual(echo[key], value, `${id}: ${key}`);
    }
    // Called from a later Advance than the Send, never from inside it.
    assert.ok(done.frame > done.sentAt, `${id}: called in frame ${done.frame}, sent in ${done.sentAt}`);
  }
  // Exactly once each, and nothing left running.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const journal = await probe.take();
  for (const {id} of cases) {
    assert.strictEqual(journal.filter((entry) => entry.http === id).length, 1, `${id} completed once`);
  }
  assert.strictEqual(await probe.call('probe_http_in_flight', 'number'), 0);
  // The requests given up were given up for real: their connections are closed. (Chromium keeps
  // the connection of a request aborted before any answer, whoever aborts it, so /silent is not
  // among them.)
  const givenUp = ['/stall', '/dribble', '/announced'];
  await until(() => givenUp.every((route) => aborted.has(route)), 5000);
  for (const route of givenUp) assert.ok(aborted.has(route), `${route} was not closed by the client`);
});

test('HTTP: requests still running when the client goes are dropped uncalled, and closed', async () => {
  aborted.clear();
  await probe.clear();
  await probe.call('probe_http', null, JSON.stringify({id: 'dropped silent', url: `${base}/silent?drop=1`}));
  await probe.call('probe_http', null, JSON.stringify({id: 'dropped stall', url: `${base}/stall?drop=1`}));
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.strictEqual(await probe.call('probe_http_in_flight', 'number'), 2);
  await probe.call('probe_http_reset', null);
  // A request sent after the reset completes, so the page has gone on polling.
  await probe.call('probe_http', null, JSON.stringify({id: 'after', url: `${base}/echo`}));
  await probe.waitFor((entry) => entry.http === 'after', 10000, 'the request after the reset');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const journal = await probe.take();
  assert.deepStrictEqual(journal.filter((entry) => entry.http && entry.http.startsWith('dropped')), []);
  await until(() => aborted.has('/stall?drop=1'), 5000);
  assert.ok(aborted.has('/stall?drop=1'), 'the stalled request is still open');
});

test('Socket.IO over the browser WebSocket: connect, events both ways, order, disconnect reasons', async () => {
  const sio = await startSioServer(['--ping-interval', '300', '--ping-timeout', '300']);
  const roomy = await startSioServer();
  try {
    const url = `http://127.0.0.1:${sio.port}/socket.io/`;
    await probe.clear();
    await probe.call('probe_sio_open', null, url, JSON.stringify({reconnection: false}));
    // Emitted while connecting: waits and goes out once connected.
    assert.strictEqual(await probe.call('probe_sio_emit', 'number', 'echo', 'early ✓'), 1);
    const connect = await probe.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
    assert.ok(connect.sid.length > 0);
    await sio.waitForLine(/^connect /);
    const echo = await probe.waitFor((entry) => entry.sio === 'echo', 10000, 'echo');
    assert.deepStrictEqual(echo.args, ['early ✓']);

    const order = {event: 'many', args: ['a', 1, {k: [true, null]}, 'Zoë']};
    await probe.call('probe_sio_emit', 'number', 'emit_back', JSON.stringify(order));
    const many = await probe.waitFor((entry) => entry.sio === 'many', 10000, 'many');
    assert.deepStrictEqual(many.args, order.args);
    assert.deepStrictEqual(JSON.parse(many.payload), ['many', ...order.args]);

    await probe.call('probe_sio_emit', 'number', 'burst', '40');
    await probe.waitFor((entry) => entry.sio === 'seq' && entry.args[0] === '39', 10000, 'the burst');
    assert.deepStrictEqual(probe.sioEvents('seq').map((entry) => entry.args[0]),
                           Array.from({length: 40}, (_, i) => String(i)));

    // Acknowledgements reach their own emits, in order with the events.
    await probe.call('probe_sio_emit_ack', 'number', 'ack_me', 'one', 'A');
    await probe.call('probe_sio_emit_ack', 'number', 'ack_twice', 'two', 'B');
    await probe.waitFor((entry) => entry.ack === 'B', 10000, 'the second acknowledgement');
    const answered = probe.journal.filter((entry) => entry.ack || (entry.sio === 'echo' && entry.args[0] === 'two'));
    assert.deepStrictEqual(answered.map((entry) => [entry.ack || 'echo', entry.args]),
                           [['A', ['acked', 'one']], ['echo', ['two']], ['B', ['acked', 'two']]]);

    await probe.call('probe_sio_emit', 'number', 'custom', 'x');
    const received = await probe.waitFor((entry) => entry.sio === 'received', 10000, 'received');
    assert.deepStrictEqual(JSON.parse(received.args[0]), {event: 'custom', args: ['x']});
    assert.strictEqual(probe.sioEvents('connect').length, 1);

    await probe.call('probe_sio_emit', 'number', 'disconnect_me');
    const gone = await probe.waitFor((entry) => entry.sio === 'disconnect', 10000, 'disconnect');
    assert.deepStrictEqual(gone.args, ['io server disconnect']);
    assert.strictEqual(gone.active, false);

    // Closed by the client: the server sees the namespace left.
    await probe.clear();
    await probe.call('probe_sio_open', null, url, JSON.stringify({reconnection: false}));
    const again = await probe.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
    await probe.call('probe_sio_close', null);
    const left = await probe.waitFor((entry) => entry.sio === 'disconnect', 10000, 'disconnect');
    assert.deepStrictEqual(left.args, ['io client disconnect']);
    await sio.waitForLine(new RegExp(`^disconnect ${again.sid} client namespace disconnect`));

    // The client's bound on one message (socketio/transport.h): just under it arrives, over it
    // ends the connection as a transport error, as natively. On a server with the stock
    // heartbeat: 16 MiB can take longer than this one's 0.6 s ping deadline on a busy machine.
    await probe.clear();
    const kMaxMessageBytes = 16 * 1024 * 1024;
    const under = kMaxMessageBytes - '42["big",""]'.length;
    await probe.call('probe_sio_open', null, `http://127.0.0.1:${roomy.port}/socket.io/`,
                     JSON.stringify({reconnection: false}));
    await probe.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
    await probe.call('probe_sio_emit', 'number', 'big', String(under));
    const big = await probe.waitFor((entry) => entry.sio === 'big', 20000, 'the big message');
    assert.strictEqual(big.bytes, under);
    await probe.call('probe_sio_emit', 'number', 'big', String(under + 1));
    const cut = await probe.waitFor((entry) => entry.sio === 'disconnect', 20000, 'disconnect');
    assert.deepStrictEqual(cut.args, ['transport error']);
    assert.strictEqual(probe.sioEvents('big').length, 1);

    // A server gone quiet: the heartbeat watch ends the connection.
    await probe.clear();
    await probe.call('probe_sio_open', null, url, JSON.stringify({reconnection: false}));
    await probe.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
    await probe.call('probe_sio_emit', 'number', 'go_silent');
    const silent = await probe.waitFor((entry) => entry.sio === 'disconnect', 10000, 'disconnect');
    assert.deepStrictEqual(silent.args, ['ping timeout']);
  } finally {
    sio.kill();
    roomy.kill();
  }
});

test('Socket.IO: a hidden page keeps its connection, and its handlers wait for its next frame', async () => {
  // The server gives up on a client that does not answer a ping within 2 s; the page stays
  // hidden three times as long.
  const sio = await startSioServer(['--ping-interval', '1000', '--ping-timeout', '2000']);
  try {
    await probe.clear();
    await probe.call('probe_sio_open', null, `http://127.0.0.1:${sio.port}/socket.io/`,
                     JSON.stringify({reconnection: false}));
    const connect = await probe.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
    const other = await browser.newPage();
    await other.bringToFront();
    assert.strictEqual(await probe.page.evaluate(() => document.visibilityState), 'hidden');
    const hiddenAt = JSON.parse(await probe.call('probe_sio_state', 'string')).frames;
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await probe.call('probe_sio_emit', 'number', 'echo', 'while hidden');
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.strictEqual(JSON.parse(await probe.call('probe_sio_state', 'string')).frames, hiddenAt,
                       'the page had frames while hidden');
    await probe.page.bringToFront();
    await other.close();
    const echo = await probe.waitFor((entry) => entry.sio === 'echo', 10000, 'the echo');
    assert.deepStrictEqual(echo.args, ['while hidden']);
    assert.ok(echo.frame > hiddenAt, `handled in frame ${echo.frame}, hidden at ${hiddenAt}`);
    assert.deepStrictEqual(probe.sioEvents('disconnect'), []);
    const state = JSON.parse(await probe.call('probe_sio_state', 'string'));
    assert.strictEqual(state.sid, connect.sid);
    assert.ok(!sio.lines.some((line) => line.startsWith('disconnect ')), sio.lines.join('\n'));
    await probe.call('probe_sio_close', null);
    await probe.waitFor((entry) => entry.sio === 'disconnect', 10000, 'the leave');
  } finally {
    sio.kill();
  }
});

test('Socket.IO: a lost server is a disconnect, then the client reconnects to its return', async () => {
  let sio = await startSioServer();
  const port = sio.port;
  try {
    await probe.clear();
    await probe.call('probe_sio_open', null, `http://127.0.0.1:${port}/socket.io/`,
                     JSON.stringify({reconnection: true, reconnectionDelay: 200, reconnectionDelayMax: 400}));
    const first = await probe.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
    sio.kill();
    const lost = await probe.waitFor((entry) => entry.sio === 'disconnect', 10000, 'disconnect');
    assert.ok(['transport close', 'transport error'].includes(lost.args[0]), lost.args[0]);
    assert.strictEqual(lost.active, true, 'a reconnection is planned');
    // While the server is away, attempts fail and are reported.
    await probe.waitFor((entry) => entry.sio === 'error', 10000, 'a failed attempt');
    sio = await startSioServer(['--port', String(port)]);
    const back = await probe.waitFor((entry) => entry.sio === 'connect' && entry.sid !== first.sid, 10000,
                                     'the reconnection');
    assert.ok(back.connected);
    await probe.call('probe_sio_emit', 'number', 'echo', 'back');
    const echo = await probe.waitFor((entry) => entry.sio === 'echo', 10000, 'echo');
    assert.deepStrictEqual(echo.args, ['back']);
    await probe.call('probe_sio_close', null);
  } finally {
    sio.kill();
  }
});

test('Socket.IO: a refused port and a refused namespace are errors, with no retry when asked', async () => {
  const cases = [
    {what: 'no server', start: async () => ({port: await deadPort(), kill() {}}), error: /./},
    {what: 'refused namespace', start: () => startSioServer(['--refuse', 'not today']), error: /^not today$/},
  ];
  for (const {what, start, error} of cases) {
    const peer = await start();
    try {
      await probe.clear();
      await probe.call('probe_sio_open', null, `http://127.0.0.1:${peer.port}/socket.io/`,
                       JSON.stringify({reconnection: false}));
      const failed = await probe.waitFor((entry) => entry.sio === 'error', 10000, `error (${what})`);
      assert.match(failed.args[0], error, what);
      assert.strictEqual(failed.active, false, what);
      assert.strictEqual(probe.sioEvents('connect').length, 0, what);
    } finally {
      peer.kill();
    }
  }
});

test('Preferences: kept in localStorage across a reload; an unreadable value set aside', async () => {
  await probe.page.evaluate(() => window.localStorage.clear());
  await probe.call('probe_prefs_open', null, 'kept');
  await probe.call('probe_prefs_set', null, 'name', 'Zoë "the" ✓');
  await probe.call('probe_prefs_set_int', null, 'level', 7);
  await probe.call('probe_prefs_set_int', null, 'level', -3);
  const stored = await probe.page.evaluate(() => window.localStorage.getItem('kept'));
  assert.deepStrictEqual(JSON.parse(stored), {level: -3, name: 'Zoë "the" ✓'});

  await probe.page.evaluate(() => window.localStorage.setItem('broken', '{"name": "half'));
  await probe.reload();
  await probe.call('probe_prefs_open', null, 'kept');
  const keys = JSON.stringify(['name', 'level']);
  assert.deepStrictEqual(JSON.parse(await probe.call('probe_prefs_read', 'string', keys)),
                         {texts: {name: 'Zoë "the" ✓'}, ints: {level: -3}});

  await probe.call('probe_prefs_open', null, 'broken');
  assert.deepStrictEqual(JSON.parse(await probe.call('probe_prefs_read', 'string', keys)), {texts: {}, ints: {}});
  const warning = await probe.waitFor((entry) => entry.log && /does not parse/.test(entry.log), 5000, 'the warning');
  assert.ok(warning);
  assert.strictEqual(await probe.page.evaluate(() => window.localStorage.getItem('broken.unreadable')),
                     '{"name": "half');
  // The store starts empty and writes over it at its first change.
  await probe.call('probe_prefs_set', null, 'name', 'fresh');
  assert.deepStrictEqual(JSON.parse(await probe.page.evaluate(() => window.localStorage.getItem('broken'))),
                         {name: 'fresh'});
});

test('Preferences: storage refused is a warning, and the game goes on in memory', async () => {
  await probe.call('probe_prefs_open', null, 'refused');
  await probe.clear();
  await probe.page.evaluate(() => {
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
  });
  await probe.call('probe_prefs_set', null, 'name', 'kept in memory');
  await probe.call('probe_prefs_set_int', null, 'level', 3);
  const keys = JSON.stringify(['name', 'level']);
  assert.deepStrictEqual(JSON.parse(await probe.call('probe_prefs_read', 'string', keys)),
                         {texts: {name: 'kept in memory'}, ints: {level: 3}});
  await probe.waitFor((entry) => entry.log && /refused to store/.test(entry.log), 5000, 'the warning');
  assert.strictEqual((await probe.take()).filter((entry) => entry.log && /refused/.test(entry.log)).length, 1,
                     'said once');
  assert.strictEqual(await probe.page.evaluate(() => window.localStorage.getItem('refused')), null);
  await probe.reload();  // a fresh page has the browser's own setItem again
});

// ---- against brindle-server: the page served at /play/, as a phone gets it ----

// brindle-server on free ports with the probe as its web client; resolves with its addresses.
async function startBrindleServer(scratch) {
  const program = process.env.BRINDLE_SERVER_PROGRAM;
  const client = path.join(scratch, 'client');
  fs.mkdirSync(client, {recursive: true});
  fs.writeFileSync(path.join(client, 'index.html'), kPage);
  for (const ext of ['js', 'wasm']) {
    fs.copyFileSync(kProbe.replace(/\.js$/, `.${ext}`), path.join(client, `net_probe.${ext}`));
  }
  const peer = spawnPeer(program, ['--web-port', '0', '--socket-port', '0', '--threads', '1',
                                   '--data-dir', scratch, '--web-client', client, '--ai-wait', '0',
                                   '--rejoin-grace', '20', '--turn-time', '20', '--ai-workers', '1']);
  const web = await peer.waitForLine(/web API at http:\/\/127\.0\.0\.1:\d+\//, 20000);
  const sio = await peer.waitForLine(/match server on port \d+/, 20000);
  peer.web = `http://127.0.0.1:${web.match(/127\.0\.0\.1:(\d+)/)[1]}`;
  peer.sio = `http://127.0.0.1:${sio.match(/port (\d+)/)[1]}/socket.io/`;
  return peer;
}

const kMatchEvents = ['match_found', 'on_game_prepared', 'on_game_started', 'on_request_move_action',
                      'on_request_wait_action', 'request_refused', 'on_game_ended'];

test('A phone\'s life: signed in from /play/, in a match, frozen, reloaded, and each time back in its seat',
     {skip: !process.env.BRINDLE_SERVER_PROGRAM && 'BRINDLE_SERVER_PROGRAM names no brindle-server'},
     async () => {
  const scratch = fs.mkdtempSync(path.join(require('os').tmpdir(), 'brindle-web-net-'));
  const server = await startBrindleServer(scratch);
  // The page comes from the web API's own origin: its requests need no CORS.
  const page = await ProbePage.open(browser, `${server.web}/play/`);
  try {
    await page.call('probe_prefs_open', null, 'brindle.preferences');
    await page.call('probe_http', null, JSON.stringify({id: 'sign in', method: 'POST',
                                                        url: `${server.web}/brindleapi/authenticate`}));
    const signedIn = await page.waitFor((entry) => entry.http === 'sign in', 10000, 'the sign-in');
    assert.strictEqual(signedIn.status, 200, signedIn.body);
    const token = JSON.parse(signedIn.body).token;
    assert.ok(token && token.length > 16, signedIn.body);
    await page.call('probe_prefs_set', null, 'token', token);

    // The match server is on another port: a cross-origin WebSocket, which it accepts.
    const join = async () => {
      await page.call('probe_sio_open', null, server.sio, JSON.stringify({reconnection: false, events: kMatchEvents}));
      await page.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
      const kept = JSON.parse(await page.call('probe_prefs_read', 'string', JSON.stringify(['token'])));
      await page.call('probe_sio_emit', 'number', 'request_game',
                      JSON.stringify({token: kept.texts.token, request_ai: false}));
      return page.waitFor((entry) => entry.sio === 'on_game_prepared', 15000, 'on_game_prepared');
    };
    const first = JSON.parse((await join()).args[0]);
    assert.notStrictEqual(first.game_info.game_state, 'playing');
    await page.call('probe_sio_emit', 'number', 'ready_to_start');
    await page.waitFor((entry) => entry.sio === 'on_game_started', 15000, 'on_game_started');
    await page.clear();

    // Frozen as a phone freezes a page it hides: no frame, no script, and chromium closes the
    // page's WebSocket without a word to it. Shown again, the client says the connection is
    // lost at once (not after the heartbeat's 45 s) and a new one takes the seat again.
    const session = await page.page.target().createCDPSession();
    await session.send('Page.setWebLifecycleState', {state: 'frozen'});
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await session.send('Page.setWebLifecycleState', {state: 'active'});
    // Unfrozen, it is still hidden; another page in front and this one again shows it.
    const other = await browser.newPage();
    await other.bringToFront();
    await page.page.bringToFront();
    await other.close();
    const lost = await page.waitFor((entry) => entry.sio === 'disconnect', 5000, 'the lost connection');
    assert.deepStrictEqual(lost.args, ['transport error']);
    await page.clear();
    const resumed = JSON.parse((await join()).args[0]);
    assert.strictEqual(resumed.game_info.game_state, 'playing', 'a new match instead of the running one');

    // Reloaded in the middle of the match: the token is still in the browser's storage, and the
    // same player's request on the new connection takes the seat again.
    await page.reload();
    await page.call('probe_prefs_open', null, 'brindle.preferences');
    const back = JSON.parse((await join()).args[0]);
    assert.strictEqual(back.game_info.game_state, 'playing', 'a new match instead of the running one');
  } finally {
    await page.page.close();
    server.kill();
    fs.rmSync(scratch, {recursive: true, force: true});
  }
});

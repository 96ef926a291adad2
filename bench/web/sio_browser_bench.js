// The Socket.IO client of the web build in chromium against the stock socket.io-client in the
// same page, the same browser and the same stock server (tests/peers/sio_server.js), in one run:
//   BRINDLE_NET_PROBE=build/web/tests/web/net_probe.js node bench/web/sio_browser_bench.js
// Figures per client: p50 and p99 of one "echo" round trip with one event in flight, and echo
// events per second with a burst in flight; then ours as ratios to the stock client's. Ours
// hands events on at the page's animation frames, as the game polls it, so a round trip costs at
// least a frame there; the stock client hands them on at once.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const browserKit = require('../../tests/web/browser.js');
const {kPage, startSioServer, ProbePage} = require('../../tests/web/probe_kit.js');

const kProbe = process.env.BRINDLE_NET_PROBE || '';
const kStockClient = path.join(__dirname, '..', '..', 'tests', 'peers', 'node_modules',
                               'socket.io-client', 'dist', 'socket.io.min.js');
const kRounds = 300;
const kBurst = 3000;

if (!kProbe || !fs.existsSync(kProbe)) {
  console.log('no web build of the network probe (scripts/web-build build/web net_probe)');
  process.exit(77);
}

function serve() {
  const files = {
    '/': ['text/html; charset=utf-8', () => kPage],
    '/net_probe.js': ['text/javascript', () => fs.readFileSync(kProbe)],
    '/net_probe.wasm': ['application/wasm', () => fs.readFileSync(kProbe.replace(/\.js$/, '.wasm'))],
    '/socket.io.min.js': ['text/javascript', () => fs.readFileSync(kStockClient)],
  };
  const server = http.createServer((request, response) => {
    const file = files[request.url];
    if (!file) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, {'Content-Type': file[0]});
    response.end(file[1]());
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page: the round trips and the burst through `client`, an object with
// emit(text) and next() (a promise of the echoes that arrived since the last call).
const kMeasure = async (client, rounds, burst) => {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    client.emit(String(i));
    let got = 0;
    while (got === 0) got = (await client.next()).length;
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const start = performance.now();
  for (let i = 0; i < burst; i++) client.emit(String(i));
  for (let got = 0; got < burst;) got += (await client.next()).length;
  const seconds = (performance.now() - start) / 1000;
  return {p50ms: times[Math.floor(rounds * 0.5)], p99ms: times[Math.floor(rounds * 0.99)],
          burstPerSecond: burst / seconds};
};

async function main() {
  const server = await serve();
  const sio = await startSioServer();
  const url = `http://127.0.0.1:${sio.port}/socket.io/`;
  const browser = await browserKit.launch();
  try {
    const probe = await ProbePage.open(browser, `http://127.0.0.1:${server.address().port}/`);
    await probe.page.addScriptTag({url: '/socket.io.min.js'});
    await probe.call('probe_sio_open', null, url, JSON.stringify({reconnection: false}));
    await probe.waitFor((entry) => entry.sio === 'connect', 10000, 'connect');
    const ours = await probe.page.evaluate(async (measure, rounds, burst) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const client = {
        emit: (text) => Module.ccall('probe_sio_emit', 'number', ['string', 'string'], ['echo', text]),
        async next() {
          await frame();
          return JSON.parse(Module.ccall('probe_journal', 'string', [], [])).filter((e) => e.sio === 'echo');
        },
      };
      return eval(measure)(client, rounds, burst);  // eslint-disable-line no-eval
    }, kMeasure.toString(), kRounds, kBurst);
    const stock = await probe.page.evaluate(async (measure, rounds, burst, address) => {
      const socket = io(address.replace('/socket.io/', ''), {transports: ['websocket'], reconnection: false});
      await new Promise((resolve) => socket.on('connect', resolve));
      let arrived = [];
      let wake = null;
      socket.on('echo', (text) => {
        arrived.push(text);
        if (wake) wake();
      });
      const client = {
        emit: (text) => socket.emit('echo', text),
        async next() {
          if (arrived.length === 0) await new Promise((resolve) => { wake = resolve; });
          wake = null;
          const taken = arrived;
          arrived = [];
          return taken;
        },
      };
      const figures = await eval(measure)(client, rounds, burst);  // eslint-disable-line no-eval
      socket.close();
      return figures;
    }, kMeasure.toString(), kRounds, kBurst, url);
    const show = (name, f) => console.log(`${name}: round trip p50 ${f.p50ms.toFixed(2)} ms, p99 ` +
                                          `${f.p99ms.toFixed(2)} ms; burst ${Math.round(f.burstPerSecond)} events/s`);
    show('ours (wasm, at animation frames)', ours);
    show('socket.io-client (JavaScript)', stock);
    console.log(`ours / socket.io-client: p50 ${(ours.p50ms / stock.p50ms).toFixed(2)}, p99 ` +
                `${(ours.p99ms / stock.p99ms).toFixed(2)} (below 1 is faster); burst ` +
                `${(ours.burstPerSecond / stock.burstPerSecond).toFixed(2)} (above 1 is faster)`);
  } finally {
    await browser.close();
    sio.kill();
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

// The web client's figures, against a real brindle-server in the machine's headless chromium
// (SwiftShader's WebGL2), each beside its baseline from the same run:
//   BRINDLE_SERVER_PROGRAM=build/rel/src/server/brindle-server node bench/web/bench_web.js [RUNS]
//
// Download: the bytes a browser fetches for the page, its script, its module and the manifest
// and icons, as brindle-server sends them gzip-compressed, and as a share of the 2 MB goal.
// Launch: milliseconds from the navigation's start to the first frame drawn and to the first
// frame on the start screen, the median of RUNS fresh pages (default 5), beside the time the
// same browser takes to load and show a blank page from the same server (its own overhead).
// Frames: SECONDS (default 30) of a match against the server's AI with the AI switch on (it plays
// this side's shots too) at 1280x720, every animation frame: p50 and p99 of the time between
// frames and of the time our code took in each (the game's and issuing the drawing commands),
// against the 16.7 ms budget of a 60 Hz display.
// The native client's launch and frames are bench/desktop's; compare them on the same cores.
'use strict';
const http = require('http');
const path = require('path');
const zlib = require('zlib');
const client = require(path.join(__dirname, '..', '..', 'tests', 'web', 'client.js'));

const kGoalBytes = 2 * 1024 * 1024;
const runs = Number(process.argv[2] || 5);
const matchSeconds = Number(process.argv[3] || 30);

// `url` as the server sends it to a browser that takes gzip: the bytes on the wire and the
// body.
function fetchGzip(url) {
  return new Promise((resolve, reject) => {
    http.get(url, {headers: {'Accept-Encoding': 'gzip'}}, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const wire = Buffer.concat(chunks);
        const gzip = response.headers['content-encoding'] === 'gzip';
        resolve({status: response.statusCode, wire: wire.length,
                 body: (gzip ? zlib.gunzipSync(wire) : wire).toString('latin1')});
      });
    }).on('error', reject);
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

(async () => {
  const server = await client.startServer();
  const browser = await client.launch();
  try {
    // The download: the page, and every file it and the manifest name.
    const page = await fetchGzip(server.url);
    const names = new Set([...page.body.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]));
    names.add(/'brindle\.wasm': '([^']+)'/.exec(page.body)[1]);
    let total = page.wire;
    const rows = [['index.html', page.wire]];
    for (const name of names) {
      const file = await fetchGzip(new URL(name, server.url).href);
      if (file.status !== 200) throw new Error(`${name}: ${file.status}`);
      rows.push([name, file.wire]);
      total += file.wire;
      if (name.endsWith('.webmanifest')) {
        for (const icon of JSON.parse(file.body).icons) names.add(icon.src);
      }
    }
    for (const [name, bytes] of rows) console.log(`  ${name.padEnd(40)} ${String(bytes).padStart(9)} B`);
    console.log(`download, gzip: ${total} B = ${(total / kGoalBytes).toFixed(3)} of the 2 MB goal`);

    // The launch, against a blank page from the same server (404 text) as the baseline.
    const firstFrame = [], startScreen = [], blank = [];
    for (let i = 0; i < runs; ++i) {
      const context = await browser.createBrowserContext();
      const tab = await context.newPage();
      await tab.setViewport({width: 1280, height: 720});
      await tab.goto(new URL('/nothing-here', server.url).href, {waitUntil: 'load'});
      blank.push(await tab.evaluate(() => new Promise((resolve) => requestAnimationFrame(
          () => resolve(performance.now())))));
      await tab.goto(server.url, {waitUntil: 'load'});
      // Each animation frame the page reads its own state: the first on the start screen counts.
      startScreen.push(await tab.evaluate(() => new Promise((resolve) => {
        const look = () => {
          if (window.Module && Module.calledRun) {
            const now = JSON.parse(UTF8ToString(Module._brindle_layout()));
            const shown = now.widgets.some((w) => w.name === 'StartScreenView' && w.shown);
            if (now.state === 'StartScreen' && shown) return resolve(performance.now());
          }
          requestAnimationFrame(look);
        };
        look();
      })));
      firstFrame.push(await tab.evaluate(
          () => performance.getEntriesByName('brindle-first-frame')[0].startTime));
      await context.close();
    }
    const ms = (v) => `${v.toFixed(0)} ms`;
    console.log(`launch (median of ${runs}): blank page ${ms(median(blank))}, first frame ` +
                `${ms(median(firstFrame))} = ${(median(firstFrame) / median(blank)).toFixed(1)}x, ` +
                `start screen ${ms(median(startScreen))} = ` +
                `${(median(startScreen) / median(blank)).toFixed(1)}x the blank page`);

    // The frames of a match.
    const viewport = {width: 1280, height: 720};
    const tab = await client.openClient(browser, server.url, viewport);
    let now = await client.waitForState(tab, 'StartScreen');
    const click = async (name) => {
      const box = client.toCss(now, client.widget(now, 'StartScreenView', name).rect, viewport);
      await tab.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await client.frames(tab, 5);
    };
    await click('RequestAi');
    await click('ConnectButton');
    now = await client.waitForState(tab, 'InMatch', 60);
    const samples = await tab.evaluate((seconds) => new Promise((resolve) => {
      const between = [], ours = [];
      let last = 0;
      const end = performance.now() + seconds * 1000;
      const look = (time) => {
        if (last) between.push(time - last);
        last = time;
        ours.push(Module._brindle_last_frame_ms());
        if (time < end) requestAnimationFrame(look); else resolve({between, ours});
      };
      requestAnimationFrame(look);
    }), matchSeconds);
    const percentile = (values, p) => [...values].sort((a, b) => a - b)[
        Math.min(values.length - 1, Math.floor(values.length * p))];
    const budget = 1000 / 60;
    const row = (name, values) => `  ${name.padEnd(26)} p50 ${percentile(values, 0.5).toFixed(2)} ms ` +
        `(${(percentile(values, 0.5) / budget * 100).toFixed(0)}%)  p99 ` +
        `${percentile(values, 0.99).toFixed(2)} ms (${(percentile(values, 0.99) / budget * 100).toFixed(0)}%)`;
    console.log(`a match: ${samples.between.length} frames in ${matchSeconds} s at 1280x720; ` +
                'share of the 16.7 ms budget in brackets');
    console.log(row('between frames', samples.between));
    console.log(row('our code in a frame', samples.ours));
  } finally {
    await browser.close();
    server.stop();
  }
})().catch((error) => {
  console.error(error.stack || error);
  process.exitCode = 1;
});

// What the web client's tests share: a real brindle-server serving the built client at /play/,
// the machine's chromium (browser.js), and the page's read-only account of what it shows
// (brindle_layout in src/app/web_main.cpp). Every wait ends: a test that cannot get what it
// waits for fails with what it saw last.
'use strict';
const assert = require('assert');
const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {launch, kPhone, kExecutable} = require('./browser.js');

const kRoot = path.join(__dirname, '..', '..');
const kClient = process.env.BRINDLE_WEB_CLIENT || path.join(kRoot, 'build', 'web', 'client');
const kServer = process.env.BRINDLE_SERVER_PROGRAM;

// Why the tests cannot run on this machine, or null when they can. Only a missing emscripten
// (so no client was built) or a missing chromium skips them; a client that should be there and
// is not is a failure.
function missing() {
  const onPath = (name) => (process.env.PATH || '').split(':').some(
      (dir) => dir && fs.existsSync(path.join(dir, name)));
  if (!onPath('emcc') && !fs.existsSync(path.join(kClient, 'index.html'))) {
    return 'no emscripten, so no web client was built';
  }
  if (!fs.existsSync(kExecutable)) return `no chromium at ${kExecutable}`;
  return null;
}

// brindle-server on free ports of the loopback, serving the client, with `args` added to its
// settings; resolves once its web API listens, with the page's address.
async function startServer(args = []) {
  assert(kServer, 'BRINDLE_SERVER_PROGRAM names brindle-server');
  assert(fs.existsSync(path.join(kClient, 'index.html')), `no built client in ${kClient}`);
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'brindle-web-test-'));
  const child = spawn(kServer, ['--web-port', '0', '--socket-port', '0', '--data-dir', data,
                                '--web-client', kClient, ...args],
                      {stdio: ['ignore', 'ignore', 'pipe']});
  let log = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('brindle-server did not start:\n' + log)), 20000);
    child.stderr.on('data', (chunk) => {
      log += chunk;
      if (log.length > 1 << 20) log = log.slice(-(1 << 19));
      const listening = /web API at (http:\/\/127\.0\.0\.1:\d+)\/brindleapi\//.exec(log);
      if (listening) {
        clearTimeout(timer);
        resolve(listening[1] + '/play/');
      }
    });
    child.on('exit', (code) => reject(new Error(`brindle-server ended (${code}):\n${log}`)));
  });
  return {
    url,
    log: () => log,
    stop() {
      child.kill('SIGKILL');
      fs.rmSync(data, {recursive: true, force: true});
    },
  };
}

// `fn` until it gives a truthy value, at most `seconds`; the last value seen is in the error.
async function waitFor(what, fn, seconds = 30) {
  const end = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`waited ${seconds} s for ${what}; last: ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A page of `browser` on the client, with the game running: resolves once it has drawn frames.
// Each page has a browser context of its own, so no profile or setting carries over from another
// test; closing the page closes its context.
async function openClient(browser, url, viewport) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.once('close', () => context.close().catch(() => {}));
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (process.env.BRINDLE_WEB_TEST_LOG) console.log('page:', message.text());
  });
  await page.setViewport(viewport);
  await page.goto(url, {waitUntil: 'load'});
  await waitFor('the first frames', () => page.evaluate(
      () => !!(window.Module && Module.calledRun && Module._brindle_frames_drawn() > 2)));
  page.errors = errors;
  return page;
}

async function layout(page) {
  return JSON.parse(await page.evaluate(() => UTF8ToString(Module._brindle_layout())));
}

// The game in `state` with its view shown (a view comes on a frame or so after its state).
async function waitForState(page, state, seconds = 30) {
  const view = state + 'View';
  return waitFor(`the ${state} state`, async () => {
    const now = await layout(page);
    const shown = now.widgets.some((w) => w.view === view && w.name === view && w.shown);
    return now.state === state && shown ? now : null;
  }, seconds);
}

// Frames the page draws from now on: waits for `count` more.
async function frames(page, count) {
  const start = await page.evaluate(() => Module._brindle_frames_drawn());
  await waitFor(`${count} frames`, () => page.evaluate(
      (target) => Module._brindle_frames_drawn() >= target, start + count));
}

// A shown widget by view and name; its rect is in the game's pixels from the bottom-left.
function widget(now, view, name) {
  const found = now.widgets.find((w) => w.view === view && w.name === name && w.shown);
  assert(found, `no shown ${view}/${name}`);
  return found;
}

// The game's pixel rectangle [x, y, w, h] (from the bottom-left) in CSS pixels from the top-left.
function toCss(now, rect, viewport) {
  const scale = now.screen[0] / viewport.width;
  return {x: rect[0] / scale, y: (now.screen[1] - rect[1] - rect[3]) / scale,
          width: rect[2] / scale, height: rect[3] / scale};
}

// The screenshot's pixels in `box` (CSS pixels), decoded by the page itself: counts of the
// pixels `kinds` says yes to, as shares of the box.
async function pixelShares(page, box, kinds) {
  const shot = await page.screenshot({encoding: 'base64', clip: box, captureBeyondViewport: false});
  return page.evaluate(async (png, kindSources) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + png;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const rgba = context.getImageData(0, 0, image.width, image.height).data;
    const tests = Object.fromEntries(Object.entries(kindSources).map(
        ([name, source]) => [name, new Function('r', 'g', 'b', 'return ' + source)]));
    const counts = Object.fromEntries(Object.keys(tests).map((name) => [name, 0]));
    for (let i = 0; i < rgba.length; i += 4) {
      for (const [name, test] of Object.entries(tests)) {
        if (test(rgba[i], rgba[i + 1], rgba[i + 2])) counts[name]++;
      }
    }
    const total = rgba.length / 4;
    return Object.fromEntries(Object.entries(counts).map(([name, n]) => [name, n / total]));
  }, shot, kinds);
}

// The CDP's touch points at CSS pixels; ids are the browser's touch identifiers.
async function touch(page, type, points) {
  const cdp = page.cdp || (page.cdp = await page.target().createCDPSession());
  await cdp.send('Input.dispatchTouchEvent', {type, touchPoints: points});
}

// A tap of one finger at `at` (CSS pixels), held for two frames.
async function tap(page, at) {
  await touch(page, 'touchStart', [{...at, id: 1}]);
  await frames(page, 2);
  await touch(page, 'touchEnd', []);
}

// A tap on the middle of a rectangle in the game's pixels, on a page of `viewport`.
async function tapRect(page, now, rect, viewport) {
  const box = toCss(now, rect, viewport);
  await tap(page, {x: box.x + box.width / 2, y: box.y + box.height / 2});
}

// Runs `cases` (name, async function) in order, each on its own; exits 1 if any failed. The
// first case sets up what the others use; BRINDLE_WEB_TEST_FILTER (a regular expression) keeps
// only the others whose names it matches.
async function run(cases) {
  const filter = process.env.BRINDLE_WEB_TEST_FILTER;
  if (filter) cases = cases.filter((c, i) => i === 0 || new RegExp(filter).test(c[0]));
  const why = missing();
  if (why) {
    console.log(`[  SKIPPED ] ${why}`);
    return;
  }
  let failed = 0;
  for (const [name, test] of cases) {
    const started = Date.now();
    try {
      await test();
      console.log(`[       OK ] ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      ++failed;
      console.log(`[  FAILED  ] ${name}\n${error.stack || error}`);
    }
  }
  console.log(failed ? `[  FAILED  ] ${failed} of ${cases.length}` : `[  PASSED  ] ${cases.length}`);
  process.exitCode = failed ? 1 : 0;
}

module.exports = {
  launch, kPhone, startServer, openClient, layout, waitFor, waitForState, frames, widget, toCss,
  pixelShares, run, touch, tap, tapRect,
};

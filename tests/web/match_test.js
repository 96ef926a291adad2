// Whole matches in the web client, played by touch in the machine's chromium against a real
// brindle-server: one against the server's AI to the end screen, one against a native
// `brindle --headless` device, and one whose page is reloaded in the middle and takes its seat
// back. The server plays every shot itself; no report of a person's shot may be overruled, and
// between two devices (no AI) no report at all.
//   BRINDLE_SERVER_PROGRAM=... BRINDLE_CLIENT_PROGRAM=.../brindle node tests/web/match_test.js
'use strict';
const assert = require('assert');
const {spawn} = require('child_process');
const {
  launch, startServer, openClient, layout, waitFor, waitForState, frames, widget, run, touch,
  tapRect,
} = require('./client.js');

// A phone's shape at pixel ratio 1: SwiftShader draws every pixel on the CPU, and a whole match
// at ratio 3 would cost the test minutes on a small machine.
const kSmallPhone = {width: 390, height: 844, deviceScaleFactor: 1, isMobile: true, hasTouch: true};
// Short matches: six turns, an AI that shoots at once and comes in after a second alone.
const kShortMatches = ['--turn-limit', '6', '--ai-pause', '200'];

let browser;

// The game's pixels (from the bottom-left) as CSS pixels from the top-left.
function css(now, [x, y]) {
  return {x: x / (now.screen[0] / kSmallPhone.width),
          y: kSmallPhone.height - y / (now.screen[1] / kSmallPhone.height)};
}

async function pressPlay(page) {
  const now = await waitForState(page, 'StartScreen');
  await tapRect(page, now, widget(now, 'StartScreenView', 'ConnectButton').rect, kSmallPhone);
}

// The end screen's WATCH AGAIN at 4x, to the replay's end: the replay's account of its turns.
async function watchAgain(page) {
  const end = await waitForState(page, 'EndMatch');
  await tapRect(page, end, widget(end, 'EndMatchView', 'WatchAgainButton').rect, kSmallPhone);
  const started = await waitFor('the replay', async () => {
    const seen = await layout(page);
    return seen.replay && seen.replay.playing && seen.replay.controls.length ? seen : null;
  }, 20);
  const speed = started.replay.controls.find((c) => c.name === 'SpeedButton');
  assert(speed, 'the replay shows no speed button');
  for (const wanted of [2, 4]) {
    await tapRect(page, started, speed.rect, kSmallPhone);
    await waitFor(`${wanted}x`, async () => (await layout(page)).replay.speed === wanted, 5);
  }
  const done = await waitFor('the replay\'s end', async () => {
    const seen = await layout(page);
    return seen.replay.finished ? seen : null;
  }, 120);
  const back = done.replay.controls.find((c) => c.name === 'BackButton');
  await tapRect(page, done, back.rect, kSmallPhone);
  await waitFor('the end screen again', async () => {
    const seen = await layout(page);
    return !seen.replay.playing && seen.state === 'EndMatch' ? seen : null;
  }, 10);
  return done.replay;
}

// The next moment the player may shoot, with the puks standing still on the screen, or the end
// screen, whichever comes first.
async function nextTurnOrEnd(page, seconds = 120) {
  let before = null;
  return waitFor('the player\'s turn or the end screen', async () => {
    const seen = await layout(page);
    if (seen.state === 'EndMatch') return seen;
    const ready = seen.state === 'InMatch' && seen.match && seen.match.userTurn &&
        seen.match.puks.length > 0 && seen.match.puks.every((p) => p.screen && p.drag);
    const still = ready && before && JSON.stringify(before.match.puks) === JSON.stringify(seen.match.puks);
    before = ready ? seen : null;
    if (!still) await new Promise((resolve) => setTimeout(resolve, 300));
    return still ? seen : null;
  }, seconds);
}

// One shot by touch: a finger presses the `index`th of the player's puks, draws back to where a
// shot at the ball starts and lets go. Resolves once the game has taken the turn.
async function shootByTouch(page, now, index) {
  const puk = now.match.puks[index % now.match.puks.length];
  const from = css(now, puk.screen), to = css(now, puk.drag);
  await touch(page, 'touchStart', [{...from, id: 7}]);
  await frames(page, 2);
  for (let step = 1; step <= 6; ++step) {
    const at = {x: from.x + (to.x - from.x) * step / 6, y: from.y + (to.y - from.y) * step / 6};
    await touch(page, 'touchMove', [{...at, id: 7}]);
    await frames(page, 1);
  }
  await touch(page, 'touchEnd', []);
  await waitFor('the shot taken', async () => (await layout(page)).match.turnTaken, 5);
}

// Plays every turn of the page's player by touch until the end screen; the number of shots.
async function playToTheEnd(page) {
  for (let shots = 0;;) {
    const now = await nextTurnOrEnd(page);
    if (now.state === 'EndMatch') {
      await waitForState(page, 'EndMatch');
      return shots;
    }
    await shootByTouch(page, now, shots++);
  }
}

// The server's log lines of the one match it played: its id, how it ended and what passed.
function matchReport(log) {
  const started = /match (\S+): \S+ \(home\) against \S+ \(away\)/.exec(log);
  assert(started, 'the server started no match');
  const id = started[1];
  const ended = new RegExp(`match ${id}: ended (\\d+):(\\d+)[^;]*; (\\d+) device reports overruled`)
                    .exec(log);
  return {
    id,
    ended: !!ended,
    overruled: ended ? Number(ended[3]) : NaN,
    passed: log.split('\n').filter((line) => line.includes(`match ${id}: the turn passed`)).length,
    // Reports of a person's shot that the server overruled. An AI shot's power is drawn by each
    // device and searched for by the server, which on rare shots finds none close enough and
    // rightly plays its own: that is the server's rule, not a device disagreeing.
    overruledPersons: log.split('\n').filter((line) => line.includes(`match ${id}: the report`) &&
                                                      line.includes('overruled') &&
                                                      !line.includes('(an AI shot')).length,
    rejoined: log.includes(`match ${id}: the home player rejoined`) ||
        log.includes(`match ${id}: the away player rejoined`),
  };
}

const cases = [
  ['A whole match against the AI, every shot of the page a drag on a puk, to the end screen, watched again',
   async () => {
     const server = await startServer([...kShortMatches, '--ai-wait', '1']);
     try {
       const page = await openClient(browser, server.url, kSmallPhone);
       await pressPlay(page);
       const shots = await playToTheEnd(page);
       assert.strictEqual(shots, 3, 'the page shoots every other turn of six');
       await waitFor('the match\'s end in the server\'s log', () => matchReport(server.log()).ended, 10);
       const report = matchReport(server.log());
       assert.strictEqual(report.passed, 0, 'a turn passed unplayed');
       assert.strictEqual(report.overruledPersons, 0, 'a report of the page\'s shot was overruled');
       // Watched again on this device, every stored turn comes to rest as its verdict says.
       const replay = await watchAgain(page);
       assert.strictEqual(replay.turns, 6, 'the replay holds every turn of the match');
       assert.strictEqual(replay.decided, 6);
       assert.strictEqual(replay.agreeing, 6, 'a replayed turn differs from its stored verdict');
       assert.deepStrictEqual(page.errors, []);
       await page.close();
     } finally {
       server.stop();
     }
   }],

  ['A browser device and a native device play each other to the end, agreeing on every shot',
   async () => {
     assert(process.env.BRINDLE_CLIENT_PROGRAM, 'BRINDLE_CLIENT_PROGRAM names brindle');
     // No AI: the two must meet each other.
     const server = await startServer([...kShortMatches, '--ai-wait', '25']);
     let native;
     try {
       const page = await openClient(browser, server.url, kSmallPhone);
       const api = new URL(server.url).host;
       native = spawn(process.env.BRINDLE_CLIENT_PROGRAM,
                      ['--headless', '--play', '1', '--api-host', api, '--seed', '7'],
                      {stdio: ['ignore', 'pipe', 'pipe']});
       let out = '';
       native.stdout.on('data', (chunk) => { out += chunk; });
       native.stderr.on('data', () => {});
       const exited = new Promise((resolve) => native.on('exit', (code) => resolve(code)));
       await pressPlay(page);
       const shots = await playToTheEnd(page);
       assert(shots >= 3, `the page shot ${shots} times in six turns`);
       assert.strictEqual(await Promise.race([exited, new Promise((r) => setTimeout(r, 30000))]), 0,
                          `the native device did not end its match well: ${out}`);
       const report = matchReport(server.log());
       assert(report.ended, 'the server did not end the match');
       assert.strictEqual(report.passed, 0, 'a turn passed unplayed');
       assert.strictEqual(report.overruled, 0, 'a device report was overruled');
       assert.deepStrictEqual(page.errors, []);
       await page.close();
     } finally {
       if (native && native.exitCode === null) native.kill('SIGKILL');
       server.stop();
     }
   }],

  ['A page reloaded in the middle of a match takes its seat back', async () => {
    const server = await startServer([...kShortMatches, '--ai-wait', '1', '--rejoin-grace', '60']);
    try {
      const page = await openClient(browser, server.url, kSmallPhone);
      await pressPlay(page);
      const first = await nextTurnOrEnd(page);
      assert.strictEqual(first.state, 'InMatch');
      await shootByTouch(page, first, 0);
      const before = matchReport(server.log());
      await page.reload({waitUntil: 'load'});
      await waitFor('frames after the reload', () => page.evaluate(
          () => !!(window.Module && Module.calledRun && Module._brindle_frames_drawn() > 2)));
      // The profile came back from the browser's storage, so PLAY finds the running match.
      await pressPlay(page);
      await waitForState(page, 'InMatch', 30);
      await waitFor('the rejoin in the server\'s log', () => matchReport(server.log()).rejoined, 10);
      assert.strictEqual(matchReport(server.log()).id, before.id);
      // It plays on to the end of that match.
      await playToTheEnd(page);
      const report = matchReport(server.log());
      assert(report.ended, 'the server did not end the match');
      assert.strictEqual(report.overruledPersons, 0, 'a report of the page\'s shot was overruled');
      assert.deepStrictEqual(page.errors, []);
      await page.close();
    } finally {
      server.stop();
    }
  }],
];

(async () => {
  await run([['chromium starts', async () => { browser = await launch(); }], ...cases]);
})().catch((error) => {
  console.log(error.stack || error);
  process.exitCode = 1;
}).finally(async () => {
  if (browser) await browser.close();
});

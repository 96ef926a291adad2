// The web client in the machine's chromium (headless, WebGL2 on SwiftShader), served by a real
// brindle-server: the page loads to the start screen and draws its menu, fits a phone upright
// and on its side, and takes touches, keys and the browser's back button as the game's input.
//   BRINDLE_SERVER_PROGRAM=build/.../brindle-server node tests/web/page_test.js
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const {
  launch, kPhone, startServer, openClient, layout, waitFor, waitForState, frames, widget, toCss,
  pixelShares, run, touch, tapRect,
} = require('./client.js');

const kDesktop = {width: 1280, height: 720};
const kLandscape = {...kPhone, width: kPhone.height, height: kPhone.width, isLandscape: true};
const kShots = process.env.BRINDLE_WEB_SCREENSHOTS;

// The menu's colours as the game's art paints them: the buttons' green, their white labels.
const kButtonGreen = 'g > 95 && g < 160 && r < 80 && b < 85 && g - r > 50';
const kWhite = 'r > 215 && g > 215 && b > 215';

let server, browser;

async function shot(page, name) {
  if (!kShots) return;
  fs.mkdirSync(kShots, {recursive: true});
  await page.screenshot({path: path.join(kShots, name)});
}

// Every rectangle of the layout inside its screen, to a pixel.
function checkInside(now, what) {
  const [w, h] = now.screen;
  const shown = now.widgets;
  assert(shown.length > 40, `${what}: only ${shown.length} widgets`);
  for (const {view, name, rect: [x, y, width, height]} of shown) {
    const where = `${what}: ${view}/${name} at [${x}, ${y}, ${width}, ${height}] on ${w} x ${h}`;
    assert(x >= -1 && y >= -1 && x + width <= w + 1 && y + height <= h + 1, where);
  }
  assert.strictEqual(now.pitch.length, 8, `${what}: the pitch's corners from both ends`);
  for (const corner of now.pitch) {
    assert(corner && corner[0] >= 0 && corner[1] >= 0 && corner[0] <= w && corner[1] <= h,
           `${what}: a pitch corner at ${JSON.stringify(corner)} on ${w} x ${h}`);
  }
}

// The page's Web Audio: each clip's buffer by name with its length in seconds, and the clips the
// voices play now.
async function sounds(page) {
  return page.evaluate(() => {
    const audio = Module.brindleAudio;
    return {
      state: audio.context.state,
      clips: Object.fromEntries(Object.entries(audio.buffers).map(
          ([id, buffer]) => [audio.names[id], buffer.duration])),
      playing: Object.values(audio.voices).filter((v) => v.node).map(
          (v) => ({clip: audio.names[v.buffer], loop: v.node.loop, gain: v.gain.gain.value})),
    };
  });
}

const cases = [
  ['The page loads to the start screen and draws its menu', async () => {
    const page = await openClient(browser, server.url, kDesktop);
    let now = await waitForState(page, 'StartScreen');
    assert.deepStrictEqual(now.screen, [kDesktop.width, kDesktop.height]);
    // The menu fades in over its first second.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    now = await layout(page);
    await shot(page, 'w1_start_screen.png');
    const play = toCss(now, widget(now, 'StartScreenView', 'ConnectButton').rect, kDesktop);
    const colours = {green: kButtonGreen, white: kWhite};
    const onPlay = await pixelShares(page, play, colours);
    assert(onPlay.green > 0.5, `the PLAY button is not green: ${JSON.stringify(onPlay)}`);
    assert(onPlay.white > 0.008 && onPlay.white < 0.4, `its label: ${JSON.stringify(onPlay)}`);
    // Beside it, as large, the blurred table: not the button's green.
    const beside = await pixelShares(page, {...play, x: play.x + play.width + 40}, colours);
    assert(beside.green < 0.1, `beside the button: ${JSON.stringify(beside)}`);
    const title = toCss(now, widget(now, 'StartScreenView', 'Title').rect, kDesktop);
    const onTitle = await pixelShares(page, title, colours);
    assert(onTitle.white > 0.1, `the title is not drawn: ${JSON.stringify(onTitle)}`);
    assert.deepStrictEqual(page.errors, []);
    await page.close();
  }],

  ['A phone upright and on its side keeps every widget and the whole pitch on the screen',
   async () => {
     const page = await openClient(browser, server.url, kPhone);
     let now = await waitForState(page, 'StartScreen');
     assert.deepStrictEqual(now.screen, [kPhone.width * 3, kPhone.height * 3],
                            'the canvas draws at the pixel ratio');
     checkInside(now, 'upright');
     await new Promise((resolve) => setTimeout(resolve, 1500));
     await shot(page, 'w2_phone_portrait.png');
     await page.setViewport(kLandscape);
     now = await waitFor('the canvas on its side', async () => {
       const seen = await layout(page);
       return seen.screen[0] === kLandscape.width * 3 ? seen : null;
     });
     assert.deepStrictEqual(now.screen, [kLandscape.width * 3, kLandscape.height * 3]);
     checkInside(now, 'on its side');
     await new Promise((resolve) => setTimeout(resolve, 1500));
     await shot(page, 'w3_phone_landscape.png');
     // The button's picture follows the turn: still green where the layout says it is.
     const play = toCss(now, widget(now, 'StartScreenView', 'ConnectButton').rect, kLandscape);
     const onPlay = await pixelShares(page, play, {green: kButtonGreen});
     assert(onPlay.green > 0.5, `the PLAY button on its side: ${JSON.stringify(onPlay)}`);
     // A large screen at the same ratio draws at most 4096 pixels a side, in the canvas's shape.
     await page.setViewport({...kLandscape, width: 1600, height: 1000});
     now = await waitFor('the large canvas', async () => {
       const seen = await layout(page);
       return seen.screen[0] !== kLandscape.width * 3 ? seen : null;
     });
     assert.deepStrictEqual(now.screen, [4096, 2560]);
     checkInside(now, 'a large screen');
     await page.close();
   }],

  ['The leaderboard opens from the start screen and fits a phone upright and on its side',
   async () => {
     const page = await openClient(browser, server.url, kPhone);
     let now = await waitForState(page, 'StartScreen');
     await tapRect(page, now, widget(now, 'StartScreenView', 'LeaderboardButton').rect, kPhone);
     now = await waitFor('the leaderboard', async () => {
       const seen = await layout(page);
       return seen.leaderboard.open && seen.leaderboard.loaded ? seen : null;
     });
     // The player who just signed in has a row of their own below the table.
     widget(now, 'StartScreenView', 'Me');
     checkInside(now, 'the leaderboard upright');
     await new Promise((resolve) => setTimeout(resolve, 500));
     await shot(page, 'w6_phone_leaderboard.png');
     await page.setViewport(kLandscape);
     now = await waitFor('the leaderboard on its side', async () => {
       const seen = await layout(page);
       return seen.screen[0] === kLandscape.width * 3 ? seen : null;
     });
     checkInside(now, 'the leaderboard on its side');
     await tapRect(page, now, widget(now, 'StartScreenView', 'BackButton').rect, kLandscape);
     await waitFor('the leaderboard closed', async () => !(await layout(page)).leaderboard.open, 5);
     assert.deepStrictEqual(page.errors, []);
     await page.close();
   }],

  ['Touches reach the game as touches of their own, and a tap presses a button', async () => {
    const page = await openClient(browser, server.url, kPhone);
    await waitForState(page, 'StartScreen');
    const scale = 3;  // the phone's pixel ratio
    const game = ([x, y]) => [x * scale, (kPhone.height - y) * scale];
    const near = (got, want) => Math.abs(got[0] - want[0]) <= 1.5 && Math.abs(got[1] - want[1]) <= 1.5;
    // Two fingers with the browser's identifiers 7 and 3: the game numbers them from 1.
    const a = [60, 700], b = [300, 120];
    await touch(page, 'touchStart', [{x: a[0], y: a[1], id: 7}]);
    await touch(page, 'touchStart', [{x: a[0], y: a[1], id: 7}, {x: b[0], y: b[1], id: 3}]);
    await frames(page, 2);
    let now = await layout(page);
    assert.strictEqual(now.touches.length, 2, JSON.stringify(now.touches));
    assert.deepStrictEqual(now.touches.map((t) => t.finger), [1, 2]);
    assert(near(now.touches[0].position, game(a)), JSON.stringify(now.touches));
    assert(near(now.touches[1].position, game(b)), JSON.stringify(now.touches));
    // The second finger moves; the first stays where it is.
    const b2 = [250, 200];
    await touch(page, 'touchMove', [{x: a[0], y: a[1], id: 7}, {x: b2[0], y: b2[1], id: 3}]);
    await frames(page, 2);
    now = await layout(page);
    assert(near(now.touches[0].position, game(a)), JSON.stringify(now.touches));
    assert(near(now.touches[1].position, game(b2)), JSON.stringify(now.touches));
    await touch(page, 'touchEnd', [{x: a[0], y: a[1], id: 7}]);
    await touch(page, 'touchEnd', []);
    await frames(page, 2);
    assert.deepStrictEqual((await layout(page)).touches, []);
    // A tap on PLAY starts the search for an opponent.
    const play = toCss(now, widget(now, 'StartScreenView', 'ConnectButton').rect, kPhone);
    const at = {x: play.x + play.width / 2, y: play.y + play.height / 2, id: 1};
    await touch(page, 'touchStart', [at]);
    await frames(page, 2);
    await touch(page, 'touchEnd', []);
    await waitForState(page, 'Matchmaker', 10);
    assert.deepStrictEqual(page.errors, []);
    await page.close();
  }],

  ['In a match against the AI, a shot aimed with two fingers is made by touch', async () => {
    const page = await openClient(browser, server.url, kPhone);
    let now = await waitForState(page, 'StartScreen');
    const css = ([x, y]) => ({x: x / 3, y: kPhone.height - y / 3});
    const play = toCss(now, widget(now, 'StartScreenView', 'ConnectButton').rect, kPhone);
    await touch(page, 'touchStart', [{x: play.x + play.width / 2, y: play.y + play.height / 2, id: 1}]);
    await frames(page, 2);
    await touch(page, 'touchEnd', []);
    await waitForState(page, 'InMatch', 60);  // no one else searches: the server's AI comes in
    // The player's turn, with the camera come to rest in the match view: the puks stand still on
    // the screen, inside it.
    let before = null;
    now = await waitFor('the player\'s turn in the match view', async () => {
      const seen = await layout(page);
      const ready = seen.match && seen.match.userTurn && seen.match.puks.length > 0 &&
          seen.match.puks.every((p) => p.screen && p.screen[0] > 0 && p.screen[1] > 0 &&
                                       p.screen[0] < seen.screen[0] && p.screen[1] < seen.screen[1]);
      const still = ready && before && JSON.stringify(before.match.puks) === JSON.stringify(seen.match.puks);
      before = ready ? seen : null;
      if (!still) await new Promise((resolve) => setTimeout(resolve, 400));
      return still ? seen : null;
    }, 40);
    await shot(page, 'w4_phone_in_match.png');
    const puk = now.match.puks[0];
    const from = css(puk.screen), to = css(puk.drag);
    // The first finger presses the puk and draws back; the second, down on the pitch below,
    // turns the aim by its movement; it lifts first, and the shot goes when the last one does.
    const second = {x: kPhone.width * 0.7, y: kPhone.height * 0.75};
    await touch(page, 'touchStart', [{...from, id: 11}]);
    await frames(page, 2);
    assert((await layout(page)).match.puks[0].aiming, 'the press did not take the puk');
    for (let step = 1; step <= 8; ++step) {
      const at = {x: from.x + (to.x - from.x) * step / 8, y: from.y + (to.y - from.y) * step / 8};
      await touch(page, 'touchMove', [{...at, id: 11}]);
      await frames(page, 1);
    }
    const aimed = (await layout(page)).match.puks[0].aim;
    await touch(page, 'touchStart', [{...to, id: 11}, {...second, id: 12}]);
    await frames(page, 1);
    for (let step = 1; step <= 4; ++step) {
      await touch(page, 'touchMove', [{...to, id: 11}, {x: second.x + 6 * step, y: second.y, id: 12}]);
      await frames(page, 1);
    }
    await shot(page, 'w5_phone_two_finger_aim.png');
    const turned = (await layout(page)).match.puks[0].aim;
    assert(Math.abs(turned - aimed) > 1, `the second finger did not turn the aim: ${aimed} -> ${turned}`);
    await touch(page, 'touchEnd', [{...to, id: 11}]);
    await frames(page, 2);
    assert(!(await layout(page)).match.turnTaken, 'the shot went with a finger still down');
    await touch(page, 'touchEnd', []);
    now = await waitFor('the shot', async () => {
      const seen = await layout(page);
      return seen.match.turnTaken ? seen : null;
    }, 5);
    // The puk shot (the first of the player's, in the order the scene made them) leaves its place.
    await waitFor('the puk moving', async () => {
      const [p] = (await layout(page)).match.puks;
      return Math.hypot(p.screen[0] - puk.screen[0], p.screen[1] - puk.screen[1]) > 20;
    }, 10);
    assert.deepStrictEqual(page.errors, []);
    await page.close();
  }],

  ['Keys type into the focused field, from a keyboard and from a phone\'s', async () => {
    const page = await openClient(browser, server.url, kDesktop);
    let now = await waitForState(page, 'StartScreen');
    const field = toCss(now, widget(now, 'StartScreenView', 'ServerUrl').rect, kDesktop);
    await page.mouse.click(field.x + field.width / 2, field.y + field.height / 2);
    const focused = await waitFor('the focused field', async () => (await layout(page)).field);
    assert.strictEqual(focused.name, 'ServerUrl');
    const before = focused.text;
    await page.keyboard.type('10.0.0.7:4x');
    await page.keyboard.press('Backspace');
    await frames(page, 2);
    assert.strictEqual((await layout(page)).field.text, before + '10.0.0.7:4');
    // A phone's keyboard names no keys: what it types arrives as the hidden input's events.
    await page.evaluate(() => {
      const input = document.getElementById('keyboard');
      input.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: '00é'}));
      input.dispatchEvent(new InputEvent('input', {inputType: 'deleteContentBackward'}));
      input.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: '3'}));
    });
    await frames(page, 2);
    assert.strictEqual((await layout(page)).field.text, before + '10.0.0.7:4003');
    await page.keyboard.press('Enter');
    await frames(page, 2);
    assert.strictEqual((await layout(page)).field, null, 'Enter ends the typing');
    await page.close();
  }],

  ['The clips are made for Web Audio, the music plays, and the mute switch stays after a reload',
   async () => {
     const page = await openClient(browser, server.url, kDesktop);
     let now = await waitForState(page, 'StartScreen');
     const data = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'assets', 'scene.json')));
     const wanted = Object.fromEntries(
         [...data.sound.effects.map((e) => e.clip), data.sound.music].map((c) => [c.name, c.length]));
     // One clip a frame is made ahead of its use.
     const made = await waitFor('every clip', async () => {
       const seen = await sounds(page);
       return Object.keys(seen.clips).length === Object.keys(wanted).length ? seen : null;
     });
     for (const [name, length] of Object.entries(wanted)) {
       assert(Math.abs(made.clips[name] - length) < 1 / 44100 + 1e-6,
              `${name}: ${made.clips[name]} s, not ${length}`);
     }
     assert.strictEqual(made.state, 'running');
     const music = (seen) => seen.playing.filter((p) => p.clip === data.sound.music.name);
     assert.strictEqual(music(made).length, 1, JSON.stringify(made.playing));
     assert(music(made)[0].loop && music(made)[0].gain > 0, JSON.stringify(made.playing));
     // The mute switch stops the music, and the profile in the browser's storage keeps it so.
     const mute = toCss(now, widget(now, 'StartScreenView', 'MuteButton').rect, kDesktop);
     await page.mouse.click(mute.x + mute.width / 2, mute.y + mute.height / 2);
     await waitFor('the music stopped', async () => music(await sounds(page)).length === 0, 5);
     await page.reload({waitUntil: 'load'});
     await waitFor('the page again', () => page.evaluate(
         () => !!(window.Module && Module.calledRun && Module._brindle_frames_drawn() > 2)));
     now = await waitForState(page, 'StartScreen');
     await frames(page, 30);
     assert.deepStrictEqual(music(await sounds(page)), [], 'muted after the reload');
     await page.close();
   }],

  ['A browser without WebGL2 is told so on the page, with nothing thrown', async () => {
    const plain = await launch({args: ['--disable-webgl']});
    try {
      const context = await plain.createBrowserContext();
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(server.url, {waitUntil: 'load'});
      await waitFor('the notice', () => page.evaluate(
          () => /no WebGL2/.test(document.getElementById('status').textContent)), 20);
      assert.deepStrictEqual(errors, []);
    } finally {
      await plain.close();
    }
  }],

  ['The privacy page opens in a new tab beside the game', async () => {
    const page = await openClient(browser, server.url, kDesktop);
    const now = await waitForState(page, 'StartScreen');
    const privacy = toCss(now, widget(now, 'StartScreenView', 'PrivacyButton').rect, kDesktop);
    const wanted = new URL('/brindleapi/privacy', server.url).href;
    const opened = page.browserContext().waitForTarget((t) => t.url() === wanted, {timeout: 10000});
    await page.mouse.click(privacy.x + privacy.width / 2, privacy.y + privacy.height / 2);
    const tab = await (await opened).page();
    assert.strictEqual(await tab.evaluate(() => window.opener), null, 'the tab cannot reach the game');
    // Hidden behind the new tab the game gets no frames; shown again, it goes on.
    await page.bringToFront();
    await frames(page, 10);
    assert.strictEqual(page.url(), server.url);
    await page.close();
  }],

  ['The screen is kept awake while the game shows, and again once it shows after being hidden',
   async () => {
     const page = await openClient(browser, server.url, kPhone);
     await waitForState(page, 'StartScreen');
     // The browser's own sentinel: a screen lock not yet released.
     const held = () => page.evaluate(() => {
       const lock = Module.brindleWakeLock && Module.brindleWakeLock.held;
       return !!lock && lock.type === 'screen' && !lock.released;
     });
     await waitFor('the wake lock', held, 10);
     const other = await page.browserContext().newPage();  // another app in front
     await waitFor('the lock let go while hidden', async () => !(await held()), 10);
     await page.bringToFront();
     await waitFor('the wake lock again', held, 10);
     await other.close();
     await page.close();
   }],

  ['The browser\'s back button and Escape are the back button: twice quits the game', async () => {
    for (const press of ['back', 'Escape']) {
      const page = await openClient(browser, server.url, kDesktop);
      await waitForState(page, 'StartScreen');
      const back = async () => {
        if (press === 'back') {
          await page.evaluate(() => history.back());
        } else {
          await page.keyboard.press('Escape');
        }
      };
      await back();
      await frames(page, 10);  // the first press only warns: the game goes on, on its page
      assert.strictEqual(new URL(page.url()).pathname, '/play/', press);
      await back();
      await waitFor(`the game ended by ${press}`, () => page.evaluate(
          () => /ended/.test((document.getElementById('status') || {}).textContent || '')));
      const stopped = await page.evaluate(() => Module._brindle_frames_drawn());
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.strictEqual(await page.evaluate(() => Module._brindle_frames_drawn()), stopped,
                         `${press}: frames after the quit`);
      assert.strictEqual(new URL(page.url()).pathname, '/play/', press);
      await page.close();
    }
  }],
];

(async () => {
  await run([['brindle-server and chromium start', async () => {
    server = await startServer();
    browser = await launch();
  }], ...cases]);
})().catch((error) => {
  console.log(error.stack || error);
  process.exitCode = 1;
}).finally(async () => {
  if (browser) await browser.close();
  if (server) server.stop();
});

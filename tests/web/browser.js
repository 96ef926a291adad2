// The machine's own chromium, headless, driven through puppeteer-core: no browser is downloaded.
// WebGL2 runs on chromium's software renderer (SwiftShader), so the tests need no GPU or display.
'use strict';
const path = require('path');
const puppeteer = require(path.join(__dirname, '..', 'peers', 'node_modules', 'puppeteer-core'));

const kExecutable = process.env.BRINDLE_CHROMIUM || '/usr/bin/chromium';

// A phone's screen: 390 x 844 points at pixel ratio 3, with touch.
const kPhone = {width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true};

async function launch(options = {}) {
  return puppeteer.launch({
    executablePath: kExecutable,
    headless: true,
    // --no-sandbox: CI runs as root, where chromium's sandbox refuses to start.
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
           '--autoplay-policy=no-user-gesture-required', ...(options.args || [])],
    protocolTimeout: options.protocolTimeout || 60000,
  });
}

module.exports = {launch, kPhone, kExecutable};

// What the browser tests and benchmarks of the web network half share: the probe's page
// (tests/web/net_probe.cpp built for the web, loaded by a page of this text as index.html beside
// net_probe.js and .wasm), the test's peers as processes, and the page driven through puppeteer.
'use strict';
const childProcess = require('child_process');
const path = require('path');
const readline = require('readline');

const kRoot = path.join(__dirname, '..', '..');

const kPage = `<!doctype html><meta charset="utf-8"><title>net probe</title>
<script>var Module = {probeReady() { window.probeIsReady = true; }};</script>
<script src="net_probe.js"></script>`;

// Resolves once `done()` holds, or after `ms` whatever it says; the caller checks again.
async function until(done, ms) {
  for (const end = Date.now() + ms; !done() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// ---- peers as processes ----

// A process whose standard output lines are kept; `waitForLine` resolves on the first line
// matching, or rejects after `ms`.
function spawnPeer(command, args, options = {}) {
  const child = childProcess.spawn(command, args, {stdio: ['pipe', 'pipe', 'pipe'], ...options});
  const lines = [];
  const waiters = [];
  const onLine = (line) => {
    lines.push(line);
    for (const waiter of [...waiters]) {
      if (waiter.pattern.test(line)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        clearTimeout(waiter.timer);
        waiter.resolve(line);
      }
    }
  };
  readline.createInterface({input: child.stdout}).on('line', onLine);
  readline.createInterface({input: child.stderr}).on('line', onLine);
  return {
    child, lines,
    waitForLine(pattern, ms = 10000) {
      const seen = lines.find((line) => pattern.test(line));
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const waiter = {pattern, resolve};
        waiters.push(waiter);
        waiter.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`no line ${pattern} in:\n${lines.join('\n')}`));
        }, ms);
      });
    },
    kill() { child.stdin.end(); child.kill('SIGKILL'); },
  };
}

async function startSioServer(args = []) {
  const peer = spawnPeer('node', [path.join(kRoot, 'tests', 'peers', 'sio_server.js'), ...args]);
  const line = await peer.waitForLine(/^listening \d+/);
  peer.port = Number(line.split(' ')[1]);
  return peer;
}

// ---- the page ----

class ProbePage {
  static async open(browser, url) {
    const page = await browser.newPage();
    const probe = new ProbePage(page, url);
    page.on('console', (message) => probe.console.push(message.text()));
    page.on('pageerror', (error) => probe.console.push(`page error: ${error.message}`));
    await probe.load();
    return probe;
  }
  constructor(page, url) {
    this.page = page;
    this.url = url;
    this.journal = [];
    this.console = [];
  }
  async load() {
    // Only the page in front gets animation frames, which drive the probe's clients.
    await this.page.bringToFront();
    await this.page.goto(this.url);
    await this.page.waitForFunction(() => window.probeIsReady === true, {timeout: 20000});
  }
  async reload() {
    this.journal = [];
    await this.page.evaluate(() => { window.probeIsReady = false; });
    await this.page.reload();
    await this.page.waitForFunction(() => window.probeIsReady === true, {timeout: 20000});
  }
  call(name, returns, ...args) {
    const types = args.map((arg) => (typeof arg === 'number' ? 'number' : 'string'));
    return this.page.evaluate((n, r, t, a) => Module.ccall(n, r, t, a), name, returns, types, args);
  }
  async take() {
    const fresh = JSON.parse(await this.call('probe_journal', 'string'));
    this.journal.push(...fresh);
    return this.journal;
  }
  // The first journal entry `match` accepts, waiting for it up to `ms`.
  async waitFor(match, ms = 10000, what = 'an entry') {
    const until = Date.now() + ms;
    for (;;) {
      const found = (await this.take()).find(match);
      if (found) return found;
      if (Date.now() > until) {
        throw new Error(`no ${what} in ${ms} ms; journal:\n${JSON.stringify(this.journal, null, 1)}\n` +
                        `console:\n${this.console.join('\n')}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  // Forgets what was noted so far, also what the page noted but was not read yet.
  async clear() {
    await this.take();
    this.journal = [];
  }
  sioEvents(name) { return this.journal.filter((entry) => entry.sio === name); }
}

module.exports = {kPage, until, spawnPeer, startSioServer, ProbePage};

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The three browsers for the page benchmarks, through the page tests' own
// drivers (node modules): Debian's Chromium (headless, Playwright), Firefox
// ESR (headless, puppeteer-core) and WebKit (WebKitGTK's MiniBrowser on an X
// server of its own, the tests' webkit.mjs), and the sound server they play on.
//   const sound = await soundServer('sunbriar-NAME-');
//   const page = await openPage('webkit', url, {sound: sound.server});
//   await page.call('a step', (arg) => ..., arg); await page.click(x, y);
//   await page.errors(); await page.close(); await sound.close();
// `sound` is the PulseAudio server Firefox, WebKit and chromium-pulse play
// on (chromium plays on no sound server), `viewport` the page's size
// (1280x800).
import {mkdtempSync, rmSync} from 'node:fs';
import {spawn} from 'node:child_process';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {launchChromium} from '../frontends/web/tests/chromium.mjs';
import {startPulse, within} from '../frontends/web/tests/harness.mjs';
import {launchWebKit} from '../frontends/web/tests/webkit.mjs';

const top = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(top, 'frontends/web/tests/package.json'));
const puppeteer = require('puppeteer-core');

export const BROWSERS = ['chromium', 'firefox', 'webkit'];
// Those that may be asked for by name besides.
const MORE = ['chromium-pulse'];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The sound device the browsers play on: a PulseAudio server with a null
// sink (not counted in the figures: it is the machine's, not the browser's),
// in a scratch folder of its own, `dir` (named from `prefix`; the bench may
// keep files there too). Returns {server (openPage's `sound`), dir, close}:
// close() stops the server and removes the folder, as the exit does if the
// bench fails first.
//
// A null sink with nothing playing sleeps for up to two seconds at a time,
// and a stream that starts meanwhile waits for it to wake: Chromium's first
// sound came 1.1 to 1.7 s after the click, a bare page's oscillator's as
// late. A real device wakes at once. So a quiet stream with a 10 ms latency
// keeps the sink awake, as a device would be.
export async function soundServer(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  let pulse = null,
    awake = null;
  const remove = () => {
    awake?.kill();
    pulse?.stop();
    rmSync(dir, {recursive: true, force: true, maxRetries: 5});
  };
  process.once('exit', remove);
  pulse = await startPulse(join(dir, 'pulse'));
  awake = spawn('pacat', ['--latency-msec=10', '--volume=0', '/dev/zero'], {
    env: {...process.env, PULSE_SERVER: pulse.server},
    stdio: 'ignore',
  });
  await sleep(1000);
  return {
    server: pulse.server,
    dir,
    async close() {
      process.off('exit', remove);
      awake.kill();
      pulse.stop();
      // The server may still be writing there as it ends.
      await sleep(200);
      remove();
    },
  };
}

// Playwright's and puppeteer's page at `url`, the page's errors kept.
async function driven(page, url, close) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await within('opening the page', page.goto(url), 60000);
  return {
    call: (step, fn, arg, ms = 60000) => within(step, page.evaluate(fn, arg), ms),
    click: (x, y) => page.mouse.click(x, y),
    errors: async () => errors,
    close,
  };
}

async function chromiumPage(url, viewport, sound) {
  const browser = await launchChromium([], sound);
  const context = await browser.newContext({viewport, deviceScaleFactor: 1});
  return driven(await context.newPage(), url, () => browser.close());
}

const open = {
  chromium: (url, {viewport}) => chromiumPage(url, viewport, null),
  'chromium-pulse': (url, {sound, viewport}) => chromiumPage(url, viewport, sound),
  async firefox(url, {sound, viewport}) {
    const browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      env: {...process.env, PULSE_SERVER: sound},
    });
    const page = await browser.newPage();
    await page.setViewport(viewport);
    return driven(page, url, () => browser.close());
  },
  async webkit(url, {sound, viewport}) {
    const webkit = await launchWebKit({sound});
    try {
      const page = await webkit.open(url, viewport);
      return {call: page.call, click: page.click, errors: page.errors, close: webkit.close};
    } catch (e) {
      await webkit.close();
      throw e;
    }
  },
};

// A fresh browser `name` with a page at `url`.
export function openPage(name, url, {sound, viewport = {width: 1280, height: 800}} = {}) {
  if (!open[name]) throw new Error(`no browser ${name}: one of ${[...BROWSERS, ...MORE].join(', ')}`);
  return open[name](url, {sound, viewport});
}

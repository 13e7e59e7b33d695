// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The web page in Debian's Firefox ESR, headless, driven by puppeteer-core
// over WebDriver BiDi: the deterministic runs equal the native build's byte
// for byte, the live run keeps the VGA's rate, sounds right on a PulseAudio
// null sink and ends on a key, and with no sound device at all the page runs
// silent instead of waiting for ever. Any page error or console error fails
// the test it happens in; every call into the page has a time limit that
// names the step.
//
// Set by scripts/web: SUNBRIAR_PAGE, SUNBRIAR_BINARY, FIREFOX (the browser).
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {mkdirSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, before, test} from 'node:test';
import puppeteer from 'puppeteer-core';

import {
  FRAME_RATE,
  REFUSING_PAGES,
  checkAgain,
  checkCannotRun,
  checkTapWithoutFullScreenApi,
  checkTapedSweep,
  nativeRun,
  servePages,
  startPulse,
  tapeSweep,
  within,
  checkRunAsNative,
} from './harness.mjs';
import {startX} from './webkit.mjs';

const PAGE = pathToFileURL(process.env.SUNBRIAR_PAGE).href;
const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';
const scratch = mkdtempSync(join(tmpdir(), 'sunbriar-firefox-'));
const STEP_MS = 60000;

let pulse = null; // the PulseAudio server with a null sink: Firefox's sound device

before(async () => {
  pulse = await startPulse(join(scratch, 'pulse'));
});

after(() => {
  pulse?.stop();
  rmSync(scratch, {recursive: true, force: true});
});

// A browser with PulseAudio's null sink to play on, or with no sound
// device at all.
function launch(sound) {
  const env = {...process.env};
  if (sound) env.PULSE_SERVER = pulse.server;
  else env.PULSE_SERVER = `unix:${join(scratch, 'no-such-server')}`;
  return within(
    'starting Firefox',
    puppeteer.launch({browser: 'firefox', executablePath: FIREFOX, headless: true, env}),
    STEP_MS,
  );
}

// A page whose errors are kept, whose console warnings are counted, and
// whose calls each have a time limit.
async function open(browser, url) {
  const page = await within('a new page', browser.newPage(), STEP_MS);
  await page.setViewport({width: 1280, height: 800});
  const errors = [],
    warnings = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
    if (m.type() === 'warn' || m.type() === 'warning') warnings.push(m.text());
  });
  page.warnings = warnings;
  page.check = () => assert.deepEqual(errors, [], 'the page reported errors');
  page.call = (step, fn, arg, ms = STEP_MS) => within(step, page.evaluate(fn, arg), ms);
  page.until = (step, fn, ms = 10000) =>
    within(step, page.waitForFunction(fn, {polling: 20, timeout: ms + 1000}), ms);
  await within(`opening ${url}`, page.goto(url), STEP_MS);
  return page;
}

const stats = (page) => page.call('reading the live stats', () => window.sunbriar.live.stats());

test("Firefox: deterministic runs give the native build's frames, credit and WAV byte for byte", async () => {
  const browser = await launch(false);
  try {
    const page = await open(browser, `${PAGE}#headless`);
    await page.call('the page getting ready', () => window.sunbriar.ready);
    for (const [keyAt, gus] of [
      [1, '220'],
      [70, '220'],
    ]) {
      const label = `key at ${keyAt}, card ${gus}`;
      const native = nativeRun(join(scratch, `native-${keyAt}`), keyAt, gus);
      await checkRunAsNative(page, label, native, {keyAt, gus});
    }
    page.check();
  } finally {
    await browser.close();
  }
});

test("Firefox: the live run keeps the VGA's rate, sounds right and ends on a key", async (t) => {
  await liveRun(t);
});

async function liveRun(t) {
  const browser = await launch(true);
  try {
    const page = await open(browser, PAGE);
    await page.until('the start line', () => window.sunbriar.live.stats().state === 'waiting');
    await within('the click that starts it', page.mouse.click(640, 400), STEP_MS);
    await page.until('the first frame', () => window.sunbriar.live.stats().firstFrameAt !== null);
    const first = await stats(page);
    t.diagnostic(`first frame ${(first.firstFrameAt - first.gestureAt).toFixed(1)} ms after the click`);
    const sweep = (k) => tapeSweep(page, k);
    const sound = sweep(0);
    sound.catch(() => {}); // awaited below; a stall meanwhile is reported there, or by the step it held up
    await new Promise((r) => setTimeout(r, 500));
    const a = await stats(page);
    await new Promise((r) => setTimeout(r, 5000));
    const b = await stats(page);
    const rate = (b.frames - a.frames) / ((b.now - a.now) / 1000);
    t.diagnostic(`${rate.toFixed(3)} intro frames a second`);
    assert.ok(Math.abs(rate / FRAME_RATE - 1) < 0.01, `the intro ran at ${rate} frames a second`);

    await checkTapedSweep(t, sound, sweep);
    const c = await stats(page);
    t.diagnostic(`sound: ${JSON.stringify(c.sound)}`);

    await within('pressing a key', page.keyboard.press('a'), STEP_MS);
    await page.until('the end', () => window.sunbriar.live.stats().state === 'ended');
    const d = await stats(page);
    assert.deepEqual(d.keys, [0x1e61]);
    assert.equal(d.exitCode, 0);
    assert.equal(d.credit, nativeRun(join(scratch, 'native-credit'), 1, '220').credit);
    await checkAgain(page, {
      say: 'press a key or click to go back to the start',
      start: 'click or press a key to start',
      next: () => within('pressing Enter', page.keyboard.press('Enter'), STEP_MS),
      begin: () => within('the click that starts it again', page.mouse.click(640, 400), STEP_MS),
    });
    page.check();
  } finally {
    await browser.close();
  }
}

// Firefox opens its downloads panel over the page for a download, and the
// panel takes the next key. Only a Firefox with a window shows it: one on an
// X server of its own, the keys typed there (xdotool) as a user types them.
// PrintScreen keeps the frame, the next key ends the intro, and the frame is
// offered once the credit is up.
test('Firefox in a window: the key after PrintScreen ends the intro; the frame is offered after the credit', async () => {
  const home = join(scratch, 'windowed');
  mkdirSync(home, {recursive: true});
  const x = await startX(home);
  const env = {
    ...process.env,
    DISPLAY: x.display,
    HOME: home,
    PULSE_SERVER: `unix:${join(scratch, 'no-such-server')}`,
  };
  const type = (...args) =>
    within(
      `xdotool ${args.join(' ')}`,
      new Promise((resolve, reject) =>
        execFile('xdotool', args, {env}, (e, out, err) => (e ? reject(new Error(err || e.message)) : resolve())),
      ),
      STEP_MS,
    );
  const browser = await within(
    'starting Firefox in a window',
    puppeteer.launch({
      browser: 'firefox',
      executablePath: FIREFOX,
      headless: false,
      env,
      args: ['--width=1280', '--height=800'],
    }),
    STEP_MS,
  );
  try {
    const page = await open(browser, PAGE);
    await page.until('the start line', () => window.sunbriar.live.stats().state === 'waiting');
    await type('mousemove', '640', '400');
    await type('click', '1');
    await page.until('150 frames', () => window.sunbriar.live.stats().frames > 150, 20000);
    await type('key', 'Print');
    await page.until('the screenshot', () => window.sunbriar.live.stats().screenshots.length === 1);
    assert.ok(await page.call('the list', () => document.getElementById('saves').hidden), 'offered while it runs');
    await new Promise((r) => setTimeout(r, 500)); // where a download's panel would open
    await type('key', 'space');
    await page.until('the end', () => window.sunbriar.live.stats().state === 'ended');
    const s = await stats(page);
    assert.deepEqual(s.keys, [0x3920]);
    const offered = await page.call('the links', () =>
      [...document.querySelectorAll('#saves a')].map((a) => a.download),
    );
    assert.deepEqual(offered, s.screenshots);
    page.check();
  } finally {
    await browser.close();
    await x.stop();
  }
});

test('Firefox with no sound device: the intro runs silent, says so once, and recording is refused', async () => {
  const browser = await launch(false);
  try {
    const page = await open(browser, PAGE);
    await page.until('the start line', () => window.sunbriar.live.stats().state === 'waiting');
    await within('the click that starts it', page.mouse.click(640, 400), STEP_MS);
    await page.until('the first frame', () => window.sunbriar.live.stats().firstFrameAt !== null);
    const refusal = await page.call(
      'asking for a recording',
      () =>
        window.sunbriar.live.recordSound(100, 200).then(
          () => 'recorded',
          (e) => e.message,
        ),
      undefined,
      10000,
    );
    assert.equal(refusal, 'no sound');
    const s = await stats(page);
    assert.equal(s.state, 'running');
    assert.ok(s.frames > 100, `${s.frames} frames`);
    const silent = page.warnings.filter((w) => w.startsWith('sunbriar: no sound'));
    assert.equal(silent.length, 1, `warnings: ${JSON.stringify(page.warnings)}`);
    await within('pressing a key', page.keyboard.press('Enter'), STEP_MS);
    await page.until('the end', () => window.sunbriar.live.stats().state === 'ended');
    page.check();
  } finally {
    await browser.close();
  }
});

// Firefox's content process locks up for good if the page reads the sound
// device's latency (outputLatency) while the device is starting, or even a
// second after: each start here polls the page's stats every 20 ms (as the
// tests and the benchmark do) from the key that starts it until the sound
// has played for a second, in a fresh browser each time, as a user starts
// it (two at once).
test('Firefox: served over HTTP, the page starts with Enter ten times over, stats polled, with no stall', async (t) => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  try {
    const start = async (i) => {
      const browser = await launch(true);
      try {
        const page = await open(browser, server.url('/sunbriar.html'));
        // A step that runs out of time says too whether the page still
        // answers at all, and how far the intro got.
        const step = async (name, run) => {
          try {
            return await run();
          } catch (e) {
            const answer = await within(
              '1 + 1',
              page.evaluate(() => 1 + 1),
              3000,
            ).then(
              () => 'the page answers',
              () => 'the page does not answer',
            );
            throw new Error(`start ${i}: ${e.message}; ${answer}`);
          }
        };
        await step('the start line', () =>
          page.until('the start line', () => window.sunbriar.live.stats().state === 'waiting'),
        );
        await step('pressing Enter', () => within('pressing Enter', page.keyboard.press('Enter'), STEP_MS));
        await step('the sound under way', () =>
          page.until('the sound under way', () => {
            const s = window.sunbriar.live.stats();
            return s.frames > 30 && s.sound?.running === true && s.sound.latencyMs !== null;
          }),
        );
        assert.equal(await step('1 + 1', () => page.call('the page answering', () => 1 + 1, undefined, 3000)), 2);
        const s = await step('the stats', () =>
          page.call('reading the live stats', () => window.sunbriar.live.stats(), undefined, 5000),
        );
        assert.deepEqual(s.keys, [], 'the starting key went to the intro');
        page.check();
        t.diagnostic(
          `start ${i}: ${s.frames} frames, first ${(s.firstFrameAt - s.gestureAt).toFixed(1)} ms after the key, ` +
            `sound ${s.sound.latencyMs.toFixed(1)} ms behind the intro`,
        );
      } finally {
        await browser.close();
      }
    };
    // Two browsers at a time, to keep it short.
    for (let i = 1; i <= 10; i += 2) await Promise.all([start(i), start(i + 1)]);
  } finally {
    await server.close();
  }
});

// Safari on an iPhone has no Fullscreen API; nor has Firefox then.
test('Firefox without the Fullscreen API: a tap starts it as it is', async () => {
  const browser = await launch(false);
  try {
    const page = await open(browser, PAGE);
    await page.setViewport({width: 390, height: 844, hasTouch: true, isMobile: true});
    await checkTapWithoutFullScreenApi(page, {
      prefixed: false,
      tap: (p) => p.touchscreen.tap(195, 422),
      trusted: true,
    });
    page.check();
  } finally {
    await browser.close();
  }
});

test('Firefox: a page that cannot run says so on the page, and why', async () => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  const browser = await launch(false);
  try {
    for (const p of REFUSING_PAGES) {
      // The page's console has the reasons as errors too: not checked.
      const page = await open(browser, server.url(p.path));
      await checkCannotRun(page, p.reason);
      await page.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
});

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The web page in WebKit: Debian's WebKitGTK MiniBrowser, driven through
// WebKitWebDriver (webkit.mjs) on an X server of its own, playing into a
// PulseAudio null sink. Its deterministic runs equal the native build's byte
// for byte and it refuses what it cannot run; its live run keeps the VGA's
// rate, sounds right, looks right and ends on a key; PrintScreen saves the
// frame on screen. WebKitGTK's driver has no touch: its touch pointer comes
// out as a mouse. Any page error or console error fails the test it happens
// in; every call into the page has a time limit that names the step.
//
// Set by scripts/web: SUNBRIAR_PAGE, SUNBRIAR_BINARY.
import assert from 'node:assert/strict';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, before, test} from 'node:test';

import {
  FRAME_RATE,
  REFUSALS,
  REFUSING_PAGES,
  checkAgain,
  checkCannotRun,
  checkPicture,
  checkTapWithoutFullScreenApi,
  checkTapedSweep,
  checkTextScreen,
  equalBytes,
  nativeRun,
  servePages,
  startPulse,
  tapeSweep,
  checkRunAsNative,
} from './harness.mjs';
import {decodePng} from './png.mjs';
import {launchWebKit} from './webkit.mjs';

const PAGE = pathToFileURL(process.env.SUNBRIAR_PAGE).href;
const scratch = mkdtempSync(join(tmpdir(), 'sunbriar-webkit-test-'));
let pulse = null;

before(async () => {
  pulse = await startPulse(join(scratch, 'pulse'));
});

after(() => {
  pulse?.stop();
  rmSync(scratch, {recursive: true, force: true});
});

// A fresh browser with the page at `url` for `body(page, webkit)`; the page
// must report no error.
async function withPage(url, body) {
  const webkit = await launchWebKit({sound: pulse.server});
  try {
    const page = await webkit.open(url);
    await body(page, webkit);
    await page.check();
  } finally {
    await webkit.close();
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const stats = (page) => page.call('reading the live stats', () => window.sunbriar.live.stats());

test("WebKit: deterministic runs give the native build's frames, credit and WAV; it refuses what it cannot run", () =>
  withPage(`${PAGE}#headless`, async (page) => {
    await page.call('the page getting ready', () => window.sunbriar.ready);
    const outcome = (options) =>
      page.call(
        `run(${options})`,
        async (options) => {
          try {
            await window.sunbriar.run((0, eval)(`(${options})`));
            return 'accepted';
          } catch (e) {
            return `${e.name}: ${e.message}`;
          }
        },
        options,
      );
    for (const [options, refusal] of REFUSALS) assert.match(await outcome(options), refusal, options);
    // The key at the first frame and during the loop, and a card where the
    // intro does not look; after the refusals.
    for (const [keyAt, gus] of [
      [1, '220'],
      [70, '220'],
      [3, '210'],
    ]) {
      const label = `key at ${keyAt}, card ${gus}`;
      const native = nativeRun(join(scratch, `native-${keyAt}-${gus}`), keyAt, gus);
      await checkRunAsNative(page, label, native, {keyAt, gus});
    }
  }));

test("WebKit: the live run keeps the VGA's rate, sounds right, looks right and ends on a key", (t) =>
  withPage(PAGE, async (page) => {
    await page.until('the start line', () => window.sunbriar.live.stats().state === 'waiting');
    await page.click(640, 400);
    await page.until('the first frame', () => window.sunbriar.live.stats().firstFrameAt !== null);
    const first = await stats(page);
    t.diagnostic(`first frame ${(first.firstFrameAt - first.gestureAt).toFixed(1)} ms after the click`);
    const sweep = (k) => tapeSweep(page, k);
    const sound = sweep(0);
    sound.catch(() => {}); // awaited below
    await sleep(500);
    const a = await stats(page);
    await checkTapedSweep(t, sound, sweep, 5); // five: a third of WebKit's sweeps come out off
    const c = await stats(page);
    t.diagnostic(`sound: ${JSON.stringify(c.sound)}`);
    // The rate over the sweep's time (10 s at least): the page counts the
    // frames as the worker's messages reach its thread, which WebKit's
    // drawing can hold up for a moment.
    const rate = (c.frames - a.frames) / ((c.now - a.now) / 1000);
    const shown = (c.shown - a.shown) / ((c.now - a.now) / 1000);
    t.diagnostic(`${rate.toFixed(3)} intro frames a second, ${shown.toFixed(1)} pictures drawn a second`);
    assert.ok(Math.abs(rate / FRAME_RATE - 1) < 0.01, `the intro ran at ${rate} frames a second`);
    checkPicture(decodePng(await page.screenshot()), c.devicePicture);

    // A double click switches to full screen and back.
    await page.dblclick(640, 400);
    await page.until('full screen', () => document.fullscreenElement !== null);
    await sleep(500); // the switch done: WebKitGTK drops a double click meanwhile
    await page.dblclick(640, 400);
    await page.until('full screen left', () => document.fullscreenElement === null);
    await sleep(500);

    // A lone Shift is no key on the PC; then a key, and the fade-out and the
    // credit on the text screen follow.
    await page.press('Shift');
    await sleep(200);
    assert.deepEqual((await stats(page)).keys, [], 'Shift alone went to the intro');
    await page.press('a');
    await page.until('the end', () => window.sunbriar.live.stats().state === 'ended');
    const d = await stats(page);
    assert.deepEqual(d.keys, [0x1e61]);
    assert.equal(d.exitCode, 0);
    const credit = nativeRun(join(scratch, 'native-credit'), 1, '220').credit;
    assert.equal(d.credit, credit);
    // The text screen: the credit from the top left corner, drawn where the
    // picture was by the window's own code, pixel for pixel.
    const screen = d.textRows;
    assert.equal(screen.length, 25);
    assert.equal(screen[0].trimEnd(), "Intro by Glent & Zo'71");
    assert.equal(screen[2].trimEnd(), credit.split('\n')[2]);
    const want = await page.call('the text screen', () => window.sunbriar.live.textScreen());
    checkTextScreen(decodePng(await page.screenshot()), want);
    await checkAgain(page, {
      say: 'press a key or click to go back to the start',
      start: 'click or press a key to start',
      next: () => page.press('Enter'),
      begin: () => page.click(640, 400),
    });
  }));

test('WebKit: served over HTTP, the page starts with Enter and plays', async () => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  try {
    await withPage(server.url('/sunbriar.html'), async (page) => {
      await page.until('the start line', () => window.sunbriar.live.stats().state === 'waiting');
      await page.press('Enter');
      await page.until('the sound', () => window.sunbriar.live.stats().sound?.running === true);
      await page.until('30 frames', () => window.sunbriar.live.stats().frames > 30);
      assert.deepEqual((await stats(page)).keys, [], 'the starting key went to the intro');
    });
  } finally {
    await server.close();
  }
});

test('WebKit: PrintScreen keeps the frame on screen as the PNG --capture writes, offered after the credit', () =>
  withPage(PAGE, async (page, webkit) => {
    await page.until('the start line', () => window.sunbriar.live.stats().state === 'waiting');
    await page.click(640, 400);
    await page.until('150 frames', () => window.sunbriar.live.stats().frames > 150);
    await page.press('PrintScreen');
    await page.until('the screenshot', () => window.sunbriar.live.stats().screenshots.length > 0);
    const at = await stats(page);
    await new Promise((r) => setTimeout(r, 300));
    const later = await stats(page);
    assert.equal(later.state, 'running');
    assert.deepEqual(later.keys, [], 'PrintScreen went to the intro');
    assert.ok(later.frames > at.frames + 10, 'the intro stopped');
    assert.deepEqual(webkit.downloaded(), [], 'a download while the intro runs');
    // The next key still ends the intro; then the frame is offered, and its
    // link saves it.
    await page.press('a');
    await page.until('the end', () => window.sunbriar.live.stats().state === 'ended');
    const link = await page.call('the link', () => {
      const a = document.querySelector('#saves a');
      const r = a.getBoundingClientRect();
      return {name: a.download, x: r.x + r.width / 2, y: r.y + r.height / 2};
    });
    assert.equal(link.name, at.screenshots[0]);
    await page.click(Math.round(link.x), Math.round(link.y));
    for (let i = 0; i < 200 && !webkit.downloaded().length; ++i) await new Promise((r) => setTimeout(r, 25));
    assert.deepEqual(webkit.downloaded(), at.screenshots, 'the downloads');
    assert.equal((await stats(page)).state, 'ended', 'the link was taken for the key after the credit');
    const png = decodePng(readFileSync(join(webkit.downloads, at.screenshots[0])));
    assert.deepEqual(
      [png.width, png.height, png.channels, png.palette.length],
      [320, 200, 1, 768],
      'a 320x200 indexed PNG with 256 colours',
    );
    const native = nativeRun(join(scratch, 'native-printscreen'), at.frames + 100, '220');
    assert.ok(
      native.frames.some((f) => equalBytes(f.pixels, png.data) && equalBytes(f.palette, png.palette)),
      "the saved frame is none of the native run's",
    );
    // The capture's own encoder made it: the capture's file, byte for byte.
    const frame = at.screenshots[0].match(/frame-(\d{5})\.png$/)[1];
    assert.ok(
      equalBytes(
        readFileSync(join(webkit.downloads, at.screenshots[0])),
        readFileSync(join(scratch, 'native-printscreen', `frame-${frame}.png`)),
      ),
      "not the capture's PNG, byte for byte",
    );
  }));

// Safari on an iPhone has no Fullscreen API, older Safari only its prefixed
// form. The driver gives no touch: the tap is the page's own, which the
// browser lets go full screen in neither case.
test('WebKit without the Fullscreen API, or with only its prefixed form: a tap starts it as it is', async () => {
  for (const prefixed of [false, true])
    await withPage(PAGE, (page) => checkTapWithoutFullScreenApi(page, {prefixed}));
});

test('WebKit: a page that cannot run says so on the page, and why', async () => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  const webkit = await launchWebKit({sound: pulse.server});
  try {
    // The page's console has the reasons as errors too: not checked.
    for (const p of REFUSING_PAGES) await checkCannotRun(await webkit.open(server.url(p.path)), p.reason);
  } finally {
    await webkit.close();
    await server.close();
  }
});

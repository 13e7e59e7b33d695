// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The web page as a browser runs it: Debian's Chromium, headless, driven by
// Playwright, the page opened straight from disk. Its deterministic runs must
// equal the native build's byte for byte; its live run must start at once,
// keep the VGA's rate, sound right, look right and end on a key as the PC
// does. Any page error, unhandled rejection or console error fails the test
// it happens in.
//
// Set by scripts/web: SUNBRIAR_PAGE (the page), SUNBRIAR_BINARY (the native
// build), CHROMIUM (the browser).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, before, test} from 'node:test';

import {
  BINARY,
  FRAME_RATE,
  REFUSALS,
  REFUSING_PAGES,
  SILENT_PAGE,
  checkAgain,
  checkCannotRun,
  checkPicture,
  checkTapWithoutFullScreenApi,
  checkTapedSweep,
  checkTextScreen,
  equalBytes,
  nativeRun as nativeRunIn,
  servePages,
  sweepRetraces,
  within,
} from './harness.mjs';
import {launchChromium} from './chromium.mjs';
import {decodePng} from './png.mjs';

const PAGE = pathToFileURL(process.env.SUNBRIAR_PAGE).href;

let browser;
const scratch = mkdtempSync(join(tmpdir(), 'sunbriar-web-'));

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  rmSync(scratch, {recursive: true, force: true});
});

// Chromium's own log of the page (the DevTools protocol's Log domain), each
// entry to `take`.
async function browserLog(page, take) {
  const cdp = await page.context().newCDPSession(page);
  cdp.on('Log.entryAdded', ({entry}) => take(entry));
  await cdp.send('Log.enable');
  return cdp;
}

// A page whose errors are kept: check() fails on any.
async function open(url, viewport = {width: 1280, height: 800}, options = {}) {
  const context = await browser.newContext({viewport, deviceScaleFactor: 1, ...options});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
  });
  // What the browser itself logs (a resource it would not load, a worklet
  // it refused) never reaches Playwright's console events: its own log does.
  await browserLog(page, (entry) => {
    if (entry.level === 'error') errors.push(`browser error: ${entry.text}${entry.url ? ` (${entry.url})` : ''}`);
  });
  // One file: whatever else the page loads, it makes itself.
  page.on('request', (r) => {
    const u = r.url();
    if (u !== url.replace(/#.*/, '') && !u.startsWith('blob:') && !u.startsWith('data:')) errors.push(`loaded ${u}`);
  });
  // Every call into the page has a time limit, and one that runs out names
  // what it was waiting for.
  for (const name of ['evaluate', 'waitForFunction']) {
    const call = page[name].bind(page);
    page[name] = (fn, ...args) => within(`${name}(${String(fn).slice(0, 80)})`, call(fn, ...args), 120000);
  }
  page.check = () => assert.deepEqual(errors, [], 'the page reported errors');
  page.done = async () => {
    page.check();
    await context.close();
  };
  await page.goto(url);
  return page;
}

function nativeRun(keyAt, gus) {
  return nativeRunIn(join(scratch, `native-${keyAt}-${gus}`), keyAt, gus);
}

test("deterministic runs give the native build's frames, credit and WAV byte for byte", async () => {
  const page = await open(`${PAGE}#headless`);
  await page.evaluate(() => window.sunbriar.ready);
  // The key at the first frame and during the loop; no card, and a card
  // where the intro does not look (both record silence at the intro's rate).
  for (const [keyAt, gus] of [
    [1, '220'],
    [70, '220'],
    [1, 'none'],
    [3, '210'],
  ]) {
    const label = `key at ${keyAt}, card ${gus}`;
    const native = nativeRun(keyAt, gus);
    const web = await page.evaluate(({keyAt, gus}) => window.sunbriar.run({keyAt, gus}), {keyAt, gus});
    assert.equal(web.frames.length, native.frames.length, `${label}: frames`);
    web.frames.forEach((f, i) => {
      assert.ok(equalBytes(f.pixels, native.frames[i].pixels), `${label}: the pixels of frame ${i + 1}`);
      assert.ok(equalBytes(f.palette, native.frames[i].palette), `${label}: the palette of frame ${i + 1}`);
    });
    assert.equal(web.credit, native.credit, `${label}: credit`);
    assert.equal(web.wav.length, native.wav.length, `${label}: WAV length`);
    assert.ok(equalBytes(web.wav, native.wav), `${label}: WAV bytes`);
  }
  for (const bad of [{keyAt: 0}, {keyAt: 1.5}, {keyAt: 1, gus: '230x'}, {keyAt: 1, gus: 0x270}])
    await assert.rejects(
      page.evaluate((o) => window.sunbriar.run(o), bad),
      /RangeError/,
      JSON.stringify(bad),
    );
  await page.done();
});

test('run() refuses up front what it cannot run, naming what it expects; the page stays usable', async () => {
  const page = await open(`${PAGE}#headless`);
  await within(
    'the page getting ready',
    page.evaluate(() => window.sunbriar.ready),
    20000,
  );
  // The refusal as `${name}: ${message}`, or 'accepted'.
  const outcome = (options) =>
    within(
      `run(${options})`,
      page.evaluate(async (options) => {
        try {
          await window.sunbriar.run((0, eval)(`(${options})`));
          return 'accepted';
        } catch (e) {
          return `${e.name}: ${e.message}`;
        }
      }, options),
      20000,
    );
  for (const [options, refusal] of REFUSALS) assert.match(await outcome(options), refusal, options);
  // A number for the card base is its hex digits, as the option's are; and
  // after the refusals the same page still runs.
  const native = nativeRun(1, '240');
  const web = await within(
    'a run after the refusals',
    page.evaluate(async () => {
      const r = await window.sunbriar.run({keyAt: 1, gus: 240});
      return {frames: r.frames.length, wav: Array.from(r.wav), credit: r.credit};
    }),
    30000,
  );
  assert.equal(web.frames, native.frames.length);
  assert.ok(equalBytes(web.wav, native.wav), 'the WAV of the run with gus: 240');
  assert.equal(web.credit, native.credit);
  await page.done();
});

test('keys map to PC keystrokes; lone modifiers and lock keys give none', async () => {
  const page = await open(PAGE);
  const cases = [
    ['Space', {}, 0x3920],
    ['KeyA', {}, 0x1e61],
    ['KeyA', {shift: true}, 0x1e41],
    ['KeyA', {caps: true}, 0x1e41],
    ['KeyA', {shift: true, caps: true}, 0x1e61],
    ['KeyC', {ctrl: true}, 0x2e03],
    ['KeyX', {alt: true}, 0x2d00],
    ['Enter', {}, 0x1c0d],
    ['Escape', {}, 0x011b],
    ['F1', {}, 0x3b00],
    ['F10', {}, 0x4400],
    ['ArrowUp', {}, 0x4800],
    ['Digit1', {shift: true}, 0x0221],
    ['Digit0', {}, 0x0b30],
    ['Numpad7', {}, 0x4700],
    ['NumpadEnter', {}, 0x1c0d],
    ['ShiftLeft', {shift: true}, 0],
    ['ControlRight', {ctrl: true}, 0],
    ['AltLeft', {alt: true}, 0],
    ['CapsLock', {}, 0],
    ['NumLock', {}, 0],
    ['ScrollLock', {}, 0],
    ['MetaLeft', {}, 0],
    ['PrintScreen', {}, 0],
    // The ISO keyboard's key left of Z.
    ['IntlBackslash', {}, 0x565c],
    ['IntlBackslash', {shift: true}, 0x567c],
  ];
  for (const [code, mods, keystroke] of cases) {
    const got = await page.evaluate(([c, m]) => window.sunbriar.keystroke(c, m), [code, mods]);
    assert.equal(got, keystroke, `${code} ${JSON.stringify(mods)}`);
  }
  await page.done();
});

const stats = (page) => page.evaluate(() => window.sunbriar.live.stats());
const until = (page, condition, timeout = 5000) => page.waitForFunction(condition, null, {timeout, polling: 10});

test("the live run: prompt start, the VGA's rate, the drone, a sharp 4:3 picture, a key ends it", async (t) => {
  const page = await open(PAGE);
  await until(page, () => window.sunbriar.live.stats().state === 'waiting');
  assert.equal(await page.textContent('#start'), 'click or press a key to start');

  await page.mouse.click(640, 400);
  await until(page, () => window.sunbriar.live.stats().firstFrameAt !== null);
  const first = await stats(page);
  const firstMs = first.firstFrameAt - first.gestureAt;
  t.diagnostic(`first frame on the canvas ${firstMs.toFixed(1)} ms after the click`);
  assert.ok(firstMs < 100, `the first frame came ${firstMs} ms after the click`);

  // One whole sweep of the drone's pulse width.
  const sweep = (k) => page.evaluate(([from, to]) => window.sunbriar.live.recordSound(from, to), sweepRetraces(k));
  const sound = sweep(0);

  await page.waitForTimeout(500);
  const a = await stats(page);
  await page.waitForTimeout(5000);
  const b = await stats(page);
  const rate = (b.frames - a.frames) / ((b.now - a.now) / 1000);
  const shown = (b.shown - a.shown) / ((b.now - a.now) / 1000);
  t.diagnostic(`${rate.toFixed(3)} intro frames a second, ${shown.toFixed(1)} pictures drawn a second`);
  assert.ok(Math.abs(rate / FRAME_RATE - 1) < 0.01, `the intro ran at ${rate} frames a second`);

  await checkTapedSweep(t, sound, sweep);
  const c = await stats(page);
  t.diagnostic(`sound: ${JSON.stringify(c.sound)}`);

  assert.ok(
    c.sound.maxLatencyMs !== null && c.sound.maxLatencyMs <= 50,
    `${c.sound.maxLatencyMs} ms from a register write to the worklet's output`,
  );

  checkPicture(decodePng(await page.screenshot()), c.devicePicture);

  // The intro has its own thread: a page too busy to draw for a second does
  // not hold up its frames.
  await page.evaluate(() => {
    const t = performance.now();
    while (performance.now() - t < 1000) {
      // the page's own thread, held up
    }
  });
  await page.waitForTimeout(100);
  const busy = await stats(page);
  const frames = (busy.frames - c.frames) / ((busy.now - c.now) / 1000);
  t.diagnostic(`${frames.toFixed(1)} frames a second across a second of a busy page`);
  assert.ok(Math.abs(frames / FRAME_RATE - 1) < 0.05, `${frames} frames a second while the page was busy`);

  // A double click switches to full screen and back.
  await page.mouse.dblclick(640, 400);
  await until(page, () => document.fullscreenElement !== null);
  await page.mouse.dblclick(640, 400);
  await until(page, () => document.fullscreenElement === null);

  // A lone Shift is no key on the PC; then a key, and the fade-out and the
  // credit follow.
  await page.keyboard.press('Shift');
  await page.waitForTimeout(200);
  assert.deepEqual((await stats(page)).keys, [], 'Shift alone went to the intro');
  assert.equal((await stats(page)).state, 'running');
  await page.keyboard.press('a');
  await until(page, () => window.sunbriar.live.stats().state === 'ended');
  const d = await stats(page);
  const endMs = d.creditAt - d.keyAt;
  t.diagnostic(`credit on the page ${endMs.toFixed(0)} ms after the key`);
  assert.deepEqual(d.keys, [0x1e61]);
  assert.ok(endMs <= (34 / FRAME_RATE) * 1000 + 500, `the credit came ${endMs} ms after the key`);
  assert.equal(d.exitCode, 0);
  const credit = spawnSync(BINARY, ['--headless', '--key-at', '1'], {encoding: 'utf8'}).stdout;
  assert.equal(d.credit, credit);
  // The text screen: 80 columns by 25 rows, the credit from the top left
  // corner, drawn where the picture was by the window's own code, pixel for
  // pixel.
  const screen = d.textRows;
  assert.equal(screen.length, 25);
  assert.ok(screen.every((row) => [...row].length === 80));
  assert.equal(screen[0].trimEnd(), "Intro by Glent & Zo'71");
  assert.equal(screen[1].trim(), '');
  assert.equal(screen[2].trimEnd(), credit.split('\n')[2]);
  assert.ok(await page.isHidden('#screen'));
  const want = await page.evaluate(() => window.sunbriar.live.textScreen());
  checkTextScreen(decodePng(await page.screenshot()), want);
  // The credit as text for a screen reader, and the canvases named.
  assert.deepEqual(
    await page.evaluate(() => {
      const credit = document.getElementById('credit');
      return [credit.textContent, credit.getAttribute('aria-live'), credit.getAttribute('role')];
    }),
    [credit, 'polite', 'status'],
  );
  for (const id of ['screen', 'text'])
    assert.match(await page.getAttribute(`#${id}`, 'aria-label'), /\w/, `#${id} has no label`);
  // The cursor blinks: the text screen is seen with it lit and unlit.
  const seen = new Set();
  for (let i = 0; i < 40 && seen.size < 2; ++i) {
    seen.add(checkTextScreen(decodePng(await page.screenshot()), want));
    await page.waitForTimeout(60);
  }
  assert.equal(seen.size, 2, 'the cursor does not blink');
  await checkAgain(page, {
    say: 'press a key or click to go back to the start',
    start: 'click or press a key to start',
    next: () => page.keyboard.press('Enter'),
    begin: () => page.mouse.click(640, 400),
  });
  await page.done();
});

test('served over HTTP, the page runs the same way', async () => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  try {
    const page = await open(server.url('/sunbriar.html'));
    await until(page, () => window.sunbriar.live.stats().state === 'waiting');
    await page.keyboard.press('Enter'); // a key starts it too
    await until(page, () => window.sunbriar.live.stats().sound?.running === true);
    await page.waitForTimeout(500);
    const s = await stats(page);
    assert.ok(s.firstFrameAt !== null && s.frames > 30, `${s.frames} frames`);
    assert.deepEqual(s.keys, [], 'the starting key went to the intro');
    await page.done();
  } finally {
    await server.close();
  }
});

// Added to a phone's home screen, the page opens as an app of its own, full
// screen: its manifest, as Chromium reads it, the icon in it (the menu
// icon), and what Safari reads instead.
test('the page is a web app: its manifest full screen, with its icon, over HTTP and from disk', async () => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  try {
    for (const url of [server.url('/sunbriar.html'), PAGE]) {
      const page = await open(url);
      const cdp = await page.context().newCDPSession(page);
      const got = await cdp.send('Page.getAppManifest');
      assert.deepEqual(got.errors, [], `${url}: the manifest's errors`);
      assert.ok(got.data, `${url}: no manifest`);
      const m = JSON.parse(got.data);
      assert.equal(m.display, 'fullscreen');
      assert.equal(m.name, 'Sunbriar');
      const meta = await page.evaluate(() =>
        Object.fromEntries(
          [...document.querySelectorAll('meta[name], link[rel]')].map((e) => [
            e.getAttribute('name') || e.getAttribute('rel'),
            e.getAttribute('content') || e.getAttribute('href'),
          ]),
        ),
      );
      assert.equal(m.theme_color, meta['theme-color']);
      assert.equal(meta['apple-mobile-web-app-capable'], 'yes');
      assert.equal(meta['apple-touch-icon'], m.icons[0].src);
      // The icon is the menu icon at 192 pixels, as the native build draws it.
      const icon = decodePng(Buffer.from(m.icons[0].src.replace(/^data:image\/png;base64,/, ''), 'base64'));
      assert.deepEqual([icon.width, icon.height, m.icons[0].sizes], [192, 192, '192x192']);
      const drawn = decodePng(readFileSync(join(dirname(BINARY), 'packaging/icons/192x192/sunbriar.png')));
      assert.ok(equalBytes(icon.data, drawn.data), 'not the menu icon');
      await page.done();
    }
  } finally {
    await server.close();
  }
});

// A server whose Content-Security-Policy lets the page run but refuses its
// audio worklet: the intro runs silent and the page says why.
test('where the sound worklet is refused, the intro runs silent and the page says why', async () => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  try {
    const page = await open(server.url(SILENT_PAGE.path));
    await until(page, () => window.sunbriar.live.stats().state === 'waiting');
    await page.mouse.click(640, 400);
    await until(page, () => window.sunbriar.live.stats().frames > 30);
    await until(page, () => document.getElementById('note').textContent !== '');
    assert.match(await page.textContent('#note'), SILENT_PAGE.note);
    assert.ok(await page.isVisible('#note'));
    // The refusals are the browser's errors, which this page cannot avoid.
    await page.context().close();
  } finally {
    await server.close();
  }
});

// PrintScreen keeps the frame on screen, and the page offers it once the
// intro is over: a download while it runs would take the next key in a
// browser whose downloads panel opens over the page, and a burst of them is
// cut short. Every frame kept is offered, each saved by its link.
test('PrintScreen keeps the frame on screen as the PNG --capture writes, offered after the credit', async () => {
  const page = await open(PAGE);
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  await until(page, () => window.sunbriar.live.stats().state === 'waiting');
  await page.mouse.click(640, 400);
  await until(page, () => window.sunbriar.live.stats().frames > 150);
  await page.keyboard.press('PrintScreen');
  await until(page, () => window.sunbriar.live.stats().screenshots.length === 1);
  const at = await stats(page);
  // A burst, 5 ms apart: each kept under a name of its own.
  for (let i = 0; i < 20; ++i) {
    await page.keyboard.press('PrintScreen');
    await page.waitForTimeout(5);
  }
  await until(page, () => window.sunbriar.live.stats().screenshots.length === 21);
  await page.waitForTimeout(300);
  const later = await stats(page);
  assert.equal(later.state, 'running');
  assert.deepEqual(later.keys, [], 'PrintScreen went to the intro');
  assert.ok(later.frames > at.frames + 10, 'the intro stopped');
  assert.equal(new Set(later.screenshots).size, 21, 'two screenshots of one name');
  assert.ok(await page.isHidden('#saves'), 'offered while the intro runs');
  assert.equal(downloads.length, 0, 'a download while the intro runs');
  // The next key still ends the intro; then each is offered.
  await page.keyboard.press('Space');
  await until(page, () => window.sunbriar.live.stats().state === 'ended');
  assert.deepEqual((await stats(page)).keys, [0x3920]);
  const links = await page.$$eval('#saves a', (as) => as.map((a) => a.download));
  assert.deepEqual(links, later.screenshots);
  // Named as the window names its screenshots: the date and time, and the
  // frame on screen, so that no earlier one is ever replaced.
  const name = later.screenshots[0];
  const named = name.match(/^sunbriar-(\d{4})-(\d\d)-(\d\d)-(\d\d)-(\d\d)-(\d\d)-frame-(\d{5})\.png$/);
  assert.ok(named, `named ${name}`);
  const [year, month, day, hour, minute, second] = named.slice(1, 7).map(Number);
  const taken = new Date(year, month - 1, day, hour, minute, second);
  assert.ok(Math.abs(taken - Date.now()) < 60000, `taken at ${taken}`);
  // Chromium lets a page start ten downloads, then asks: three here.
  for (const [i, n] of later.screenshots.slice(0, 3).entries()) {
    const saved = page.waitForEvent('download', {timeout: 30000});
    await page.click(`#saves a[download="${n}"]`);
    const d = await saved;
    assert.equal(d.suggestedFilename(), n, `download ${i + 1}`);
  }
  assert.equal((await stats(page)).state, 'ended', 'a link was taken for the key after the credit');
  const png = decodePng(readFileSync(await within('the download', downloads[0].path(), 10000)));
  assert.deepEqual(
    [png.width, png.height, png.channels, png.palette.length],
    [320, 200, 1, 768],
    'a 320x200 indexed PNG with 256 colours',
  );
  // One frame of the native run, pixels and palette both.
  const native = nativeRun(at.frames + 100, '220');
  const f = native.frames[Number(named[7]) - 1];
  assert.ok(
    f && equalBytes(f.pixels, png.data) && equalBytes(f.palette, png.palette),
    `not the native frame ${named[7]}`,
  );
  // The same encoder made it: the very bytes of the capture's file.
  const file = readFileSync(join(scratch, `native-${at.frames + 100}-220`, `frame-${named[7]}.png`));
  assert.ok(equalBytes(readFileSync(await downloads[0].path()), file), "not the capture's PNG, byte for byte");
  await page.done();
});

test('on a phone: "tap to start", a tap starts it full screen, 4:3 across the width, the screen kept lit; a tap ends it', async () => {
  const page = await open(PAGE, {width: 390, height: 844}, {hasTouch: true, isMobile: true});
  await until(page, () => window.sunbriar.live.stats().state === 'waiting');
  assert.equal(await page.evaluate(() => document.getElementById('start').textContent), 'tap to start');
  await page.touchscreen.tap(195, 422);
  await until(page, () => window.sunbriar.live.stats().firstFrameAt !== null);
  await until(page, () => document.fullscreenElement !== null);
  await until(page, () => window.sunbriar.live.stats().wakeLock !== 'none');
  await page.waitForTimeout(300);
  const s = await stats(page);
  assert.equal(s.wakeLock, 'held');
  assert.equal(s.picture.w, 390, 'the picture spans the width');
  assert.ok(Math.abs(s.picture.h - (390 * 3) / 4) <= 1, `the picture is ${s.picture.w} x ${s.picture.h}`);
  assert.ok(Math.abs(s.picture.y - (844 - s.picture.h) / 2) <= 1, 'the picture is centred');
  // Black above and below the picture, the picture lit.
  const shot = decodePng(await page.screenshot());
  const lit = (y) => {
    let n = 0;
    for (let x = 0; x < shot.width; ++x) {
      const i = (y * shot.width + x) * shot.channels;
      n += shot.data[i] + shot.data[i + 1] + shot.data[i + 2] > 60 ? 1 : 0;
    }
    return n / shot.width;
  };
  assert.equal(shot.width, 390);
  for (const y of [0, Math.floor(s.picture.y) - 2, Math.ceil(s.picture.y + s.picture.h) + 2, shot.height - 1])
    assert.equal(lit(y), 0, `the letterbox at row ${y}`);
  assert.ok(lit(Math.round(s.picture.y + s.picture.h / 2)) > 0.5, 'the picture is not lit');
  assert.deepEqual(s.keys, [], 'the starting tap went to the intro');
  await page.touchscreen.tap(195, 422);
  await until(page, () => window.sunbriar.live.stats().state === 'ended');
  const d = await stats(page);
  assert.deepEqual(d.keys, [0x011b], "the tap is the intro's key");
  assert.equal(d.exitCode, 0);
  assert.equal(d.wakeLock, 'released');
  // Letters 12 pixels high are too small to read: turned sideways, the
  // text screen fills the height and says no more about it.
  const turn = 'turn the screen sideways to read the text';
  assert.ok((await page.evaluate(() => window.sunbriar.live.textScreen().note)).split('\n').includes(turn));
  assert.ok(await page.evaluate(() => Boolean(document.fullscreenElement)), 'full screen before the tap');
  await page.setViewportSize({width: 844, height: 390});
  await until(page, () => !window.sunbriar.live.textScreen().note.includes('sideways'));
  checkTextScreen(decodePng(await page.screenshot()), await page.evaluate(() => window.sunbriar.live.textScreen()));
  await checkAgain(page, {
    say: 'tap to go back to the start',
    start: 'tap to start',
    next: () => page.touchscreen.tap(422, 195),
    begin: () => page.touchscreen.tap(422, 195),
  });
  await page.done();
});

// The top left w x h of a decoded screenshot: the canvas, where the
// viewport ends between device pixels and the last of them is half the
// page's and half beyond it.
function crop(shot, w, h) {
  const data = new Uint8Array(w * h * shot.channels);
  for (let y = 0; y < h; ++y)
    data.set(
      shot.data.subarray(y * shot.width * shot.channels, (y * shot.width + w) * shot.channels),
      y * w * shot.channels,
    );
  return {...shot, width: w, height: h, data};
}

// Sizes and pixel ratios at which the viewport is no whole number of device
// pixels (1001 x 1.25 = 1251.25), or the picture's place would fall between
// them, beside ones where it does not: the canvases are on whole device
// pixels, the picture sharp and the text screen exact to the module's
// drawing, pixel for pixel. Each size at each ratio on one page, through the
// DevTools protocol's device emulation.
test('at every size and pixel ratio the canvases lie on whole device pixels', async () => {
  const sizes = [
    [1.25, 1001, 777],
    [1.25, 333, 999],
    [1.25, 1919, 1079],
    [1.5, 1001, 777],
    [1.75, 777, 1001],
    [2, 999, 555],
    [3, 641, 479],
    [3, 1001, 777],
    [3, 320, 240],
    [1, 1280, 800],
  ];
  const page = await open(PAGE);
  const cdp = await page.context().newCDPSession(page);
  // The page at that size and ratio, laid out: its screenshot.
  const emulate = async ([dpr, width, height]) => {
    await cdp.send('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: dpr, mobile: false});
    await page.waitForFunction(
      ([d, w, h]) => devicePixelRatio === d && innerWidth === w && innerHeight === h,
      [dpr, width, height],
      {polling: 10, timeout: 5000},
    );
    await page.waitForTimeout(150); // laid out and drawn
    return decodePng(Buffer.from((await cdp.send('Page.captureScreenshot', {format: 'png'})).data, 'base64'));
  };
  // Each canvas's box is as many device pixels as the canvas has, each way,
  // and at most a few short of the viewport.
  const checkBoxes = async (shot, label, ids) => {
    const boxes = await page.evaluate(
      (ids) =>
        ids.map((id) => {
          const c = document.getElementById(id),
            r = c.getBoundingClientRect();
          return [
            c.width,
            c.height,
            r.x * devicePixelRatio,
            r.y * devicePixelRatio,
            r.width * devicePixelRatio,
            r.height * devicePixelRatio,
          ];
        }),
      ids,
    );
    for (const [w, h, x, y, bw, bh] of boxes) {
      const off = Math.max(Math.abs(x), Math.abs(y), Math.abs(bw - w), Math.abs(bh - h));
      assert.ok(off < 1e-6, `${label}: a canvas of ${w} x ${h} in a box of ${bw} x ${bh} at ${x}, ${y}`);
      assert.ok(w <= shot.width && w > shot.width - 8 && h <= shot.height && h > shot.height - 8, label);
    }
  };
  await until(page, () => window.sunbriar.live.stats().state === 'waiting');
  await page.keyboard.press('Enter');
  await until(page, () => window.sunbriar.live.stats().frames > 150);
  for (const size of sizes) {
    const shot = await emulate(size);
    const r = (await stats(page)).devicePicture;
    const label = `${size[1]}x${size[2]} at ${size[0]}`;
    await checkBoxes(shot, label, ['screen']);
    // Where the picture is enlarged twice or more, each VGA pixel shows as a
    // block of one colour; below that the reduction blends most of them.
    if (r.w >= 640) checkPicture(crop(shot, r.x * 2 + r.w, r.y * 2 + r.h), r);
  }
  await page.keyboard.press('a');
  await until(page, () => window.sunbriar.live.stats().state === 'ended');
  for (const size of sizes) {
    const shot = await emulate(size);
    await checkBoxes(shot, `the text screen at ${size[1]}x${size[2]} at ${size[0]}`, ['screen', 'text']);
    checkTextScreen(shot, await page.evaluate(() => window.sunbriar.live.textScreen()));
  }
  await page.done();
});

// Safari on an iPhone has no Fullscreen API, and older Safari only its
// webkit-prefixed form, which Chromium has too.
test('on a phone without the Fullscreen API a tap starts it as it is; with the prefixed form, full screen', async () => {
  for (const prefixed of [false, true]) {
    const page = await open(PAGE, {width: 390, height: 844}, {hasTouch: true, isMobile: true});
    const tap = (p) => p.touchscreen.tap(195, 422);
    const full = await checkTapWithoutFullScreenApi(page, {prefixed, tap, trusted: true});
    assert.equal(full, prefixed, 'full screen through the prefixed form');
    await page.done();
  }
});

test('a page that cannot run says so on the page, and why', async () => {
  const server = await servePages(readFileSync(process.env.SUNBRIAR_PAGE));
  try {
    for (const p of REFUSING_PAGES) {
      // The page's console has the reasons as errors too: not checked.
      const page = await open(server.url(p.path));
      await checkCannotRun(page, p.reason);
      await page.context().close();
    }
  } finally {
    await server.close();
  }
});

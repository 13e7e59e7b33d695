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
import {createServer} from 'node:http';
import {mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, before, test} from 'node:test';
import {chromium} from 'playwright-core';

import {decodePng, readFrame} from './png.mjs';
import {decimate, peaks, rms, spectrum} from './signal.mjs';

const PAGE = pathToFileURL(process.env.SUNBRIAR_PAGE).href;
const BINARY = process.env.SUNBRIAR_BINARY;
const FRAME_RATE = 25175000 / 359200;

let browser;
const scratch = mkdtempSync(join(tmpdir(), 'sunbriar-web-'));

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run',
           '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  rmSync(scratch, {recursive: true, force: true});
});

// A page whose errors are kept: check() fails on any.
async function open(url, viewport = {width: 1280, height: 800}) {
  const context = await browser.newContext({viewport, deviceScaleFactor: 1});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
  });
  // One file: whatever else the page loads, it makes itself.
  page.on('request', (r) => {
    const u = r.url();
    if (u !== url.replace(/#.*/, '') && !u.startsWith('blob:') && !u.startsWith('data:')) errors.push(`loaded ${u}`);
  });
  page.check = () => assert.deepEqual(errors, [], 'the page reported errors');
  page.done = async () => {
    page.check();
    await context.close();
  };
  await page.goto(url);
  return page;
}

// The native build's headless run: its frames, credit and WAV.
function nativeRun(keyAt, gus) {
  const dir = join(scratch, `native-${keyAt}-${gus}`);
  const wav = `${dir}.wav`;
  const r = spawnSync(BINARY, ['--headless', '--key-at', String(keyAt), '--gus', gus, '--capture', dir, '--wav', wav],
                      {encoding: 'utf8'});
  assert.equal(r.status, 0, `the native run failed: ${r.stderr}`);
  const frames = readdirSync(dir).filter((f) => f.endsWith('.png')).sort().map((f) => readFrame(join(dir, f)));
  return {frames, credit: r.stdout, wav: readFileSync(wav)};
}

const equalBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

test('deterministic runs give the native build\'s frames, credit and WAV byte for byte', async () => {
  const page = await open(`${PAGE}#headless`);
  await page.evaluate(() => window.sunbriar.ready);
  // The key at the first frame and during the loop; no card, and a card
  // where the intro does not look (both record silence at the intro's rate).
  for (const [keyAt, gus] of [[1, '220'], [70, '220'], [1, 'none'], [3, '210']]) {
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
    await assert.rejects(page.evaluate((o) => window.sunbriar.run(o), bad), /RangeError/, JSON.stringify(bad));
  await page.done();
});

test('keys map to PC keystrokes; lone modifiers and lock keys give none', async () => {
  const page = await open(PAGE);
  const cases = [
    ['Space', {}, 0x3920], ['KeyA', {}, 0x1e61], ['KeyA', {shift: true}, 0x1e41], ['KeyA', {caps: true}, 0x1e41],
    ['KeyA', {shift: true, caps: true}, 0x1e61], ['KeyC', {ctrl: true}, 0x2e03], ['KeyX', {alt: true}, 0x2d00],
    ['Enter', {}, 0x1c0d], ['Escape', {}, 0x011b], ['F1', {}, 0x3b00], ['F10', {}, 0x4400], ['ArrowUp', {}, 0x4800],
    ['Digit1', {shift: true}, 0x0221], ['Digit0', {}, 0x0b30], ['Numpad7', {}, 0x4700], ['NumpadEnter', {}, 0x1c0d],
    ['ShiftLeft', {shift: true}, 0], ['ControlRight', {ctrl: true}, 0], ['AltLeft', {alt: true}, 0],
    ['CapsLock', {}, 0], ['NumLock', {}, 0], ['ScrollLock', {}, 0], ['MetaLeft', {}, 0], ['PrintScreen', {}, 0],
  ];
  for (const [code, mods, keystroke] of cases) {
    const got = await page.evaluate(([c, m]) => window.sunbriar.keystroke(c, m), [code, mods]);
    assert.equal(got, keystroke, `${code} ${JSON.stringify(mods)}`);
  }
  await page.done();
});

const stats = (page) => page.evaluate(() => window.sunbriar.live.stats());
const until = (page, condition, timeout = 5000) => page.waitForFunction(condition, null, {timeout, polling: 10});

test('the live run: prompt start, the VGA\'s rate, the drone, a sharp 4:3 picture, a key ends it', async (t) => {
  const page = await open(PAGE);
  await until(page, () => window.sunbriar.live.stats().state === 'waiting');
  assert.equal(await page.textContent('#start'), 'click or press a key to start');

  await page.mouse.click(640, 400);
  await until(page, () => window.sunbriar.live.stats().firstFrameAt !== null);
  const first = await stats(page);
  const firstMs = first.firstFrameAt - first.gestureAt;
  t.diagnostic(`first frame on the canvas ${firstMs.toFixed(1)} ms after the click`);
  assert.ok(firstMs < 100, `the first frame came ${firstMs} ms after the click`);

  // One whole sweep of the drone's pulse width, from one turning point
  // (frame 255, the widest pulse) to the next: the two voices' tones are
  // exact on average over it.
  const sweep = (k) => page.evaluate(([from, to]) => window.sunbriar.live.recordSound(from, to),
                                     [255 + 1016 * k, 763 + 1016 * k]);
  const sound = sweep(0);

  await page.waitForTimeout(500);
  const a = await stats(page);
  await page.waitForTimeout(5000);
  const b = await stats(page);
  const rate = (b.frames - a.frames) / ((b.now - a.now) / 1000);
  const shown = (b.shown - a.shown) / ((b.now - a.now) / 1000);
  t.diagnostic(`${rate.toFixed(3)} intro frames a second, ${shown.toFixed(1)} pictures drawn a second`);
  assert.ok(Math.abs(rate / FRAME_RATE - 1) < 0.01, `the intro ran at ${rate} frames a second`);

  // A busy machine may make the sound device stumble now and then (a skip
  // or an underrun breaks the tones' phase for the analysis); a sweep that
  // stumbled is taped again, a whole sweep later, up to twice. Stumbling in
  // all three means the sound does not keep up.
  let s = await sound;
  for (let k = 1; k < 3 && s.underruns + s.skips > 0; ++k) {
    t.diagnostic(`sweep ${k} stumbled (${s.underruns} underruns, ${s.skips} skips); taping another`);
    s = await sweep(k);
  }
  const c = await stats(page);
  t.diagnostic(`sound: ${JSON.stringify(c.sound)}`);
  const level = rms(s.left);
  const tones = peaks(spectrum(decimate(s.left, 100), s.rate / 100, 30, 70, 0.005), 2).map((p) => p.f).sort();
  t.diagnostic(`sound at ${s.rate} Hz: level ${level.toFixed(3)}, tones ${tones.map((f) => f.toFixed(3)).join(' and ')} Hz, ` +
               `${s.underruns} underruns and ${s.skips} skips while taped`);
  assert.ok(level > 0.05, `the sound is nearly silent (${level})`);
  assert.ok(s.underruns + s.skips === 0,
            `the sound ran dry or was skipped in every one of three sweeps (${s.underruns + s.skips} times in the last)`);
  assert.ok(Math.abs(tones[0] - 46.16) < 0.1 && Math.abs(tones[1] - 46.79) < 0.1, `tones at ${tones}`);
  const expected = (retraceNs(763) - retraceNs(255)) / 1e9 * s.rate;   // every sweep lasts as long
  assert.ok(Math.abs(s.left.length / expected - 1) < 0.005, `${s.left.length} frames of sound for ${expected}`);

  assert.ok(c.sound.maxLatencyMs !== null && c.sound.maxLatencyMs <= 50,
            `${c.sound.maxLatencyMs} ms from a register write to the worklet's output`);

  checkPicture(decodePng(await page.screenshot()), c.picture);

  // The intro has its own thread: a page too busy to draw for a second does
  // not hold up its frames.
  await page.evaluate(() => {
    const t = performance.now();
    while (performance.now() - t < 1000) {}
  });
  await page.waitForTimeout(100);
  const busy = await stats(page);
  const frames = (busy.frames - c.frames) / ((busy.now - c.now) / 1000);
  t.diagnostic(`${frames.toFixed(1)} frames a second across a second of a busy page`);
  assert.ok(Math.abs(frames / FRAME_RATE - 1) < 0.05, `${frames} frames a second while the page was busy`);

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
  assert.ok(endMs <= 34 / FRAME_RATE * 1000 + 500, `the credit came ${endMs} ms after the key`);
  assert.equal(d.exitCode, 0);
  const credit = spawnSync(BINARY, ['--headless', '--key-at', '1'], {encoding: 'utf8'}).stdout;
  assert.equal(d.credit, credit);
  // The text screen: 80 columns by 25 rows, the credit from the top left corner.
  const screen = (await page.textContent('#text pre')).split('\n');
  assert.equal(screen.length, 25);
  assert.ok(screen.every((row) => [...row].length === 80));
  assert.equal(screen[0].trimEnd(), 'Intro by Glent & Zo\'71');
  assert.equal(screen[1].trim(), '');
  assert.equal(screen[2].trimEnd(), credit.split('\n')[2]);
  assert.ok(await page.isHidden('#screen'));
  // A double click switches to full screen and back.
  await page.mouse.dblclick(640, 400);
  await until(page, () => document.fullscreenElement !== null);
  await page.mouse.dblclick(640, 400);
  await until(page, () => document.fullscreenElement === null);
  await page.done();
});

test('served over HTTP, the page runs the same way', async () => {
  const html = readFileSync(process.env.SUNBRIAR_PAGE);
  const server = createServer((req, res) => {
    res.writeHead(req.url === '/sunbriar.html' ? 200 : 404, {'content-type': 'text/html'});
    res.end(req.url === '/sunbriar.html' ? html : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const page = await open(`http://127.0.0.1:${server.address().port}/sunbriar.html`);
    await until(page, () => window.sunbriar.live.stats().state === 'waiting');
    await page.keyboard.press('Enter');   // a key starts it too
    await until(page, () => window.sunbriar.live.stats().sound?.running === true);
    await page.waitForTimeout(500);
    const s = await stats(page);
    assert.ok(s.firstFrameAt !== null && s.frames > 30, `${s.frames} frames`);
    assert.deepEqual(s.keys, [], 'the starting key went to the intro');
    await page.done();
  } finally {
    server.close();
  }
});

// The VGA's retrace n (from 1) begins 329,600 dots into frame n, a frame
// being 359,200 dots of 1/25,175,000 s.
function retraceNs(n) {
  return Math.ceil(((n - 1) * 359200 + 329600) * 40000 / 1007);
}

// The screenshot shows the picture at 4:3, letterboxed in black, with hard
// pixel edges: within each of the VGA's pixels, the screen pixels that no
// pixel edge touches (before the smooth reduction) are all one colour, also
// next to pixels of other colours, where a blurred enlargement would blend.
function checkPicture(shot, r) {
  assert.ok(Math.abs(r.w / r.h - 4 / 3) < 0.005, `the picture is ${r.w} x ${r.h}`);
  assert.ok(r.w === shot.width || r.h === shot.height, 'the picture fills the window one way');
  const at = (x, y) => {
    const i = (y * shot.width + x) * shot.channels;
    return [shot.data[i], shot.data[i + 1], shot.data[i + 2]];
  };
  const x0 = Math.round(r.x), y0 = Math.round(r.y), x1 = Math.round(r.x + r.w), y1 = Math.round(r.y + r.h);
  for (let y = 0; y < shot.height; y += 7) {
    for (let x = 0; x < shot.width; x += 3) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      assert.deepEqual(at(x, y), [0, 0, 0], `the letterbox at ${x},${y}`);
    }
  }
  // Enlarged by whole numbers first (fx, fy screen pixels a VGA pixel), then
  // reduced to the picture's size: a screen pixel is unblended when both its
  // neighbours in the enlargement fall in the same VGA pixel.
  const fx = Math.ceil(r.w / 320), fy = Math.ceil(r.h / 200);
  const cell = (u, size, f, n) => {
    const e = (u + 0.5) * (n * f) / size - 0.5;
    const lo = Math.floor(e), hi = lo + 1;
    return Math.floor(lo / f) === Math.floor(hi / f) ? Math.floor(lo / f) : -1;
  };
  const cols = [], rows = [];
  for (let x = x0; x < x1; ++x) cols.push([x, cell(x - x0, r.w, fx, 320)]);
  for (let y = y0; y < y1; ++y) rows.push([y, cell(y - y0, r.h, fy, 200)]);
  const colour = new Map();
  let checked = 0, edges = 0, mixed = 0;
  for (const [y, cy] of rows) {
    if (cy < 0) continue;
    for (const [x, cx] of cols) {
      if (cx < 0) continue;
      const key = cy * 320 + cx, c = at(x, y).join();
      const seen = colour.get(key);
      if (seen === undefined) colour.set(key, c);
      else if (seen !== c) ++mixed;
      ++checked;
    }
  }
  // Pixels whose left neighbour differs: where sharpness shows.
  for (let cy = 0; cy < 200; ++cy)
    for (let cx = 1; cx < 320; ++cx)
      if (colour.has(cy * 320 + cx) && colour.get(cy * 320 + cx) !== colour.get(cy * 320 + cx - 1)) ++edges;
  assert.ok(checked > 0.5 * r.w * r.h, `only ${checked} screen pixels fall inside one VGA pixel`);
  assert.ok(edges > 1000, `only ${edges} VGA pixels differ from their left neighbour: no picture?`);
  assert.equal(mixed, 0, `${mixed} screen pixels inside one VGA pixel differ from the rest of it`);
}

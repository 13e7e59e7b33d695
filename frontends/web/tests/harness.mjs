// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the browser tests share: the native build's runs to compare with,
// and a time limit for every step, so that a step that hangs is named.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {existsSync, mkdirSync, readdirSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import {createServer} from 'node:http';

import {readFrame} from './png.mjs';
import {decimate, peaks, rms, spectrum} from './signal.mjs';

export const BINARY = process.env.SUNBRIAR_BINARY;
export const FRAME_RATE = 25175000 / 359200;

// The native build's headless run, captured into `dir`: its frames, credit
// and WAV.
export function nativeRun(dir, keyAt, gus) {
  const wav = `${dir}.wav`;
  const r = spawnSync(
    BINARY,
    ['--headless', '--key-at', String(keyAt), '--gus', gus, '--capture', dir, '--wav', wav],
    {encoding: 'utf8'},
  );
  assert.equal(r.status, 0, `the native run failed: ${r.stderr}`);
  const frames = readdirSync(dir)
    .filter((f) => f.endsWith('.png'))
    .sort()
    .map((f) => readFrame(join(dir, f)));
  return {frames, credit: r.stdout, wav: readFileSync(wav)};
}

// `promise`, or a failure naming the step that did not finish in `ms`.
export function within(step, promise, ms) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${step}: no answer in ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export const equalBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

// The VGA's retrace n (from 1) begins 329,600 dots into frame n, a frame
// being 359,200 dots of 1/25,175,000 s.
export function retraceNs(n) {
  return Math.ceil((((n - 1) * 359200 + 329600) * 40000) / 1007);
}

// The drone's two tones in the sound of a sweep (one channel at `rate`), in
// Hz, lower first.
export function sweepTones(samples, rate) {
  return peaks(spectrum(decimate(samples, 100), rate / 100, 30, 70, 0.005), 2)
    .map((p) => p.f)
    .sort((a, b) => a - b);
}

// The left channel of a WAV file (16-bit PCM) from the start of retrace
// `from` to that of `to`: {left, rate}.
export function wavStretch(bytes, from, to) {
  const b = Buffer.from(bytes);
  let at = 12;
  while (b.toString('latin1', at, at + 4) !== 'data') at += 8 + b.readUInt32LE(at + 4);
  const rate = b.readUInt32LE(24),
    channels = b.readUInt16LE(22),
    data = at + 8;
  const first = Math.round((retraceNs(from) / 1e9) * rate),
    last = Math.round((retraceNs(to) / 1e9) * rate);
  const left = new Float64Array(last - first);
  for (let i = 0; i < left.length; ++i) left[i] = b.readInt16LE(data + 2 * channels * (first + i)) / 32768;
  return {left, rate};
}

// Sweep k of the drone's pulse width, from one turning point (the start of
// retrace 255 + 1016 k, the widest pulse) to the next (763 + 1016 k): the
// two voices' tones are exact on average over it.
export const sweepRetraces = (k) => [255 + 1016 * k, 763 + 1016 * k];

// Sweep k as the page's worklet played it, taped through `page.call(step,
// fn, arg, ms)` (the WebDriver pages of Firefox and WebKit); `step` names it
// in a failure. The samples come back as base64: typed arrays do not come
// back through WebDriver, and a long array handed over holds up the page's
// process, worker and sound included, long enough to run the sound dry.
export async function tapeSweep(page, k, step = `taping sweep ${k}`) {
  const s = await page.call(
    step,
    ([from, to]) =>
      window.sunbriar.live.recordSound(from, to).then(
        (s) =>
          new Promise((resolve) => {
            const reader = new FileReader();
            reader.onload = () =>
              resolve({
                rate: s.rate,
                left: reader.result.slice(reader.result.indexOf(',') + 1),
                underruns: s.underruns,
                skips: s.skips,
              });
            reader.readAsDataURL(new Blob([s.left]));
          }),
      ),
    sweepRetraces(k),
    40000,
  );
  const bytes = Buffer.from(s.left, 'base64');
  return {...s, left: new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length))};
}

// The live sound as taped over sweeps of the pulse width: `sound` is the
// first sweep's recording, `sweep(k)` tapes sweep k. A busy machine may make
// the sound device stumble now and then (a skip or an underrun breaks the
// tones' phase for the analysis); a sweep that stumbled is taped again, a
// whole sweep later, up to `sweeps` in all (three unless told). So is one
// whose tones came out off without a stumble, as about 1 sweep in 20 has in
// Chromium and Firefox (0.22 Hz off, about a side lobe's distance of this
// analysis over one sweep), and up to a third in WebKit, whose device's
// swings keep the worklet's trim of its step (within two thousandths, 0.09
// Hz here) moving for seconds at a time. Stumbling or off in all of them
// means the sound does not keep up, or plays at the wrong pitch. Checks the
// clean sweep's level, its two tones against the native drone's and its
// length; returns it.
export async function checkTapedSweep(t, sound, sweep, sweeps = 3) {
  const tonesRight = (tones) => Math.abs(tones[0] - 46.16) < 0.1 && Math.abs(tones[1] - 46.79) < 0.1;
  let s = await sound;
  let tones = sweepTones(s.left, s.rate);
  for (let k = 1; k < sweeps && (s.underruns + s.skips > 0 || !tonesRight(tones)); ++k) {
    t.diagnostic(
      `sweep ${k} stumbled (${s.underruns} underruns, ${s.skips} skips) or its tones were off ` +
        `(${tones.map((f) => f.toFixed(3)).join(' and ')} Hz); taping another`,
    );
    s = await sweep(k);
    tones = sweepTones(s.left, s.rate);
  }
  const level = rms(s.left);
  t.diagnostic(
    `sound at ${s.rate} Hz: level ${level.toFixed(3)}, tones ${tones.map((f) => f.toFixed(3)).join(' and ')} Hz, ` +
      `${s.underruns} underruns and ${s.skips} skips while taped`,
  );
  assert.ok(level > 0.05, `the sound is nearly silent (${level})`);
  assert.ok(
    s.underruns + s.skips === 0,
    `the sound ran dry or was skipped in every one of ${sweeps} sweeps (${s.underruns + s.skips} times in the last)`,
  );
  assert.ok(tonesRight(tones), `tones at ${tones}`);
  const [from, to] = sweepRetraces(0);
  const expected = ((retraceNs(to) - retraceNs(from)) / 1e9) * s.rate; // every sweep lasts as long
  assert.ok(Math.abs(s.left.length / expected - 1) < 0.005, `${s.left.length} frames of sound for ${expected}`);
  return s;
}

// What run() refuses, as the options' source and the refusal (`${name}:
// ${message}`) it gives.
export const REFUSALS = [
  ['null', /^TypeError: run: expected an options object/],
  ['42', /^TypeError: run: expected an options object .* not the number 42/],
  ['{keyAt: 70n}', /^TypeError: keyAt: expected a frame number \(a Number, from 1\), not the BigInt 70n$/],
  ['{keyAt: "70"}', /^TypeError: keyAt: .* not the string "70"$/],
  ['{}', /^TypeError: keyAt: .* not undefined$/],
  ['{keyAt: 2.5}', /^RangeError: keyAt: expected a whole frame number from 1, not 2.5$/],
  // Frames beyond what the page can hold are refused before the run.
  ['{keyAt: 1e9}', /^RangeError: keyAt: at most \d+, not 1000000000: the page holds a run of at most \d+ frames/],
  ['{keyAt: 1, gus: {}}', /^TypeError: gus: expected the base port's hex digits .* not an object$/],
  ['{keyAt: 1, gus: 0x220}', /^RangeError: gus: .* not the number 544 \(a number is read as hex digits: 0x544\)$/],
  [
    '{keyAt: 1, gus: "230x"}',
    /^RangeError: gus: expected a base port 200, 210, ..., 260 \(hex\) or none, not the string "230x"$/,
  ],
];

// The screenshot shows the picture at 4:3, letterboxed in black, with hard
// pixel edges: within each of the VGA's pixels, the screen pixels that no
// pixel edge touches (before the smooth reduction) are all one colour, also
// next to pixels of other colours, where a blurred enlargement would blend.
// `r` is the picture's place in the screenshot's pixels; it fills the
// window one way, or falls short of it by at most `slack` pixels (where the
// canvas is cut to whole device pixels).
export function checkPicture(shot, r, slack = 0) {
  assert.ok(Math.abs(r.w / r.h - 4 / 3) < 0.005, `the picture is ${r.w} x ${r.h}`);
  assert.ok(
    Math.min(shot.width - r.w, shot.height - r.h) <= slack,
    `the picture (${r.w} x ${r.h}) does not fill the window (${shot.width} x ${shot.height}) one way`,
  );
  const at = (x, y) => {
    const i = (y * shot.width + x) * shot.channels;
    return [shot.data[i], shot.data[i + 1], shot.data[i + 2]];
  };
  const x0 = Math.round(r.x),
    y0 = Math.round(r.y),
    x1 = Math.round(r.x + r.w),
    y1 = Math.round(r.y + r.h);
  for (let y = 0; y < shot.height; y += 7) {
    for (let x = 0; x < shot.width; x += 3) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      assert.deepEqual(at(x, y), [0, 0, 0], `the letterbox at ${x},${y}`);
    }
  }
  // Enlarged by whole numbers first (fx, fy screen pixels a VGA pixel), then
  // reduced to the picture's size: a screen pixel is unblended when both its
  // neighbours in the enlargement fall in the same VGA pixel.
  const fx = Math.ceil(r.w / 320),
    fy = Math.ceil(r.h / 200);
  const cell = (u, size, f, n) => {
    const e = ((u + 0.5) * (n * f)) / size - 0.5;
    const lo = Math.floor(e),
      hi = lo + 1;
    return Math.floor(lo / f) === Math.floor(hi / f) ? Math.floor(lo / f) : -1;
  };
  const cols = [],
    rows = [];
  for (let x = x0; x < x1; ++x) cols.push([x, cell(x - x0, r.w, fx, 320)]);
  for (let y = y0; y < y1; ++y) rows.push([y, cell(y - y0, r.h, fy, 200)]);
  const colour = new Map();
  let checked = 0,
    edges = 0,
    mixed = 0;
  for (const [y, cy] of rows) {
    if (cy < 0) continue;
    for (const [x, cx] of cols) {
      if (cx < 0) continue;
      const key = cy * 320 + cx,
        c = at(x, y).join();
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

// The text screen on the page's screenshot `shot` (decoded PNG) against
// `want`, the module's drawing of it (window.sunbriar.live.textScreen(): its
// place {x, y, w, h} in device pixels, its greys with the cursor lit and
// unlit as base64, and where the page's note starts, if it shows one): every
// pixel the same grey, with the cursor in one state or the other; the note
// over its bottom rows is left out. Returns whether the cursor was lit.
export function checkTextScreen(shot, want) {
  const lit = Buffer.from(want.greys, 'base64'),
    unlit = Buffer.from(want.unlit, 'base64');
  assert.ok(lit.some((v) => v === 0xaa) && lit.some((v) => v === 0), 'the text screen is grey on black');
  assert.ok(!lit.equals(unlit), 'the cursor does not show');
  const rows = Math.min(want.h, want.noteTop === null ? want.h : want.noteTop - want.y);
  const wrong = (greys) => {
    let n = 0;
    for (let y = 0; y < rows; ++y) {
      for (let x = 0; x < want.w; ++x) {
        const i = ((want.y + y) * shot.width + want.x + x) * shot.channels,
          v = greys[y * want.w + x];
        n += shot.data[i] !== v || shot.data[i + 1] !== v || shot.data[i + 2] !== v ? 1 : 0;
      }
    }
    return n;
  };
  const [a, b] = [wrong(lit), wrong(unlit)];
  assert.ok(
    a === 0 || b === 0,
    `${Math.min(a, b)} pixels of the text screen differ from the window's drawing (${a} with the cursor lit)`,
  );
  return a === 0;
}

// A PulseAudio server of its own in `dir`, with a null sink to play on: a
// sound device for a browser on a machine with none. Returns {server (for
// PULSE_SERVER), stop}.
export async function startPulse(dir) {
  mkdirSync(dir, {recursive: true});
  const socket = join(dir, 'socket');
  const pulse = spawn(
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disable-shm=yes',
      '-L',
      'module-null-sink',
      '-L',
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    ],
    {env: {...process.env, HOME: dir, XDG_RUNTIME_DIR: dir}, stdio: 'ignore'},
  );
  for (let i = 0; i < 100 && !existsSync(socket); ++i) await new Promise((r) => setTimeout(r, 50));
  if (!existsSync(socket)) {
    pulse.kill();
    throw new Error('PulseAudio did not start');
  }
  return {server: `unix:${socket}`, stop: () => pulse.kill()};
}

// Polls `fn` in the page until it gives true; a failure naming `step` if it
// has not in `ms`. A poll that throws (the page's scripts not yet there
// just after it opens) counts as not yet; the last error is named if it
// never does. `page` needs only evaluate(fn, arg), which each driver has.
export async function untilTrue(page, step, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    let error;
    try {
      if (await within(step, page.evaluate(fn), ms)) return;
    } catch (e) {
      error = e;
    }
    if (Date.now() > end) throw new Error(`${step}: not so in ${ms / 1000} s${error ? ` (${error.message})` : ''}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A tap in the middle of the page as the page's script sees one: a touch
// pointer's press and release. For a driver that gives no touch; the browser
// does not count it as the user's, so it lets no full screen and no sound.
export const scriptedTap = (page) =>
  page.evaluate(() => {
    const at = {clientX: innerWidth / 2, clientY: innerHeight / 2, bubbles: true, isPrimary: true};
    const target = document.elementFromPoint(at.clientX, at.clientY) || document.body;
    for (const type of ['pointerdown', 'pointerup'])
      target.dispatchEvent(new PointerEvent(type, {...at, pointerType: 'touch', button: 0, pointerId: 7}));
  });

// The live page, still at its start line, started by a tap in a browser
// without the Fullscreen API, as on an iPhone, or (`prefixed`) with only its
// older webkit-prefixed form: the intro runs, with the picture the largest
// 4:3 rectangle in the viewport; where the browser has the prefixed form
// and `tap` is the user's own (not scriptedTap), the page goes full screen
// through it. `page` needs only evaluate(fn, arg); `tap(page)` taps the
// middle of the page. Returns whether it went full screen.
export async function checkTapWithoutFullScreenApi(page, {prefixed, tap = scriptedTap, trusted = false}) {
  await untilTrue(page, 'the start line', () => window.sunbriar?.live?.stats().state === 'waiting');
  const hasPrefixed = await page.evaluate((prefixed) => {
    const had = typeof Element.prototype.webkitRequestFullscreen === 'function';
    const remove = (o, names) => names.forEach((n) => delete o[n]);
    remove(Element.prototype, ['requestFullscreen', ...(prefixed ? [] : ['webkitRequestFullscreen'])]);
    remove(Document.prototype, [
      'exitFullscreen',
      'fullscreenElement',
      'fullscreenEnabled',
      ...(prefixed ? [] : ['webkitExitFullscreen', 'webkitFullscreenElement', 'webkitCancelFullScreen']),
    ]);
    if (typeof document.documentElement.requestFullscreen === 'function') throw new Error('the API is still there');
    return had && prefixed;
  }, prefixed);
  await tap(page);
  await untilTrue(page, 'the intro running', () => window.sunbriar.live.stats().frames > 30);
  const expectFull = hasPrefixed && trusted;
  if (expectFull) await untilTrue(page, 'full screen', () => Boolean(document.webkitFullscreenElement));
  const s = await page.evaluate(() =>
    Object.assign(window.sunbriar.live.stats(), {
      width: innerWidth,
      height: innerHeight,
      full: Boolean(document.webkitFullscreenElement),
    }),
  );
  assert.equal(s.state, 'running');
  assert.equal(s.gesture, 'touch', 'what started it');
  assert.deepEqual(s.keys, [], 'the starting tap went to the intro');
  assert.equal(s.full, expectFull, expectFull ? 'not full screen' : 'full screen without the API');
  const w = Math.min(s.width, (s.height * 4) / 3);
  assert.ok(
    Math.abs(s.picture.w - w) <= 1 && Math.abs(s.picture.h - (w * 3) / 4) <= 1,
    `the picture is ${s.picture.w} x ${s.picture.h} in ${s.width} x ${s.height}`,
  );
  return s.full;
}

// Pages the intro cannot run in, served from `html` (the page) by
// servePages(): under a Content-Security-Policy that lets it compile no
// WebAssembly, under one that refuses its worker, and in a browser with no
// WebAssembly at all (a script ahead of the page's takes it away). Each
// with the reason the page must give.
export const REFUSING_PAGES = [
  {
    name: "a Content-Security-Policy without 'wasm-unsafe-eval'",
    path: '/no-wasm-eval.html',
    csp: "script-src 'unsafe-inline'",
    reason: /WebAssembly may not be compiled here.*'wasm-unsafe-eval'/,
  },
  {
    name: 'a Content-Security-Policy that refuses blob: workers',
    path: '/no-blob-worker.html',
    csp: "script-src 'unsafe-inline' 'wasm-unsafe-eval'; worker-src 'self'",
    reason: /refused to start the intro's worker \(from a blob: or a data: URL\)/,
  },
  {
    name: 'no WebAssembly',
    path: '/no-wasm.html',
    before: 'delete window.WebAssembly;',
    reason: /This browser has no WebAssembly/,
  },
  {
    // The module handed to the worker is spoilt on the way: the runtime's
    // own refusal, without its advice to whoever built it.
    name: 'a WebAssembly module that does not compile',
    path: '/bad-wasm.html',
    before:
      'const post = Worker.prototype.postMessage; Worker.prototype.postMessage = function (m, t) {' +
      ' if (m && m.load) new Uint8Array(m.wasm).fill(7, 0, 64); return post.call(this, m, t); };',
    reason: /^The intro's WebAssembly did not load: (?!.*ASSERTIONS).*\S\.$/,
  },
  {
    // A start that throws (here: a canvas that gives no 2D context, as
    // under some privacy add-ons) is said on the page too.
    name: 'a canvas without a 2D context',
    path: '/no-canvas.html',
    before: 'HTMLCanvasElement.prototype.getContext = function () { return null; };',
    reason: /^The page's scripts did not start: .*\S\.$/,
  },
];

// A page that runs without sound: a Content-Security-Policy whose
// script-src lets the page load its worker but not its audio worklet (from a
// blob: or a data: URL alike). Served by servePages() too.
export const SILENT_PAGE = {
  path: '/no-worklet.html',
  csp: "script-src 'unsafe-inline' 'wasm-unsafe-eval'; worker-src blob:",
  note: /^no sound: the browser refused the sound's worklet .*script-src/,
};

// An HTTP server on a free port of the loopback with the page at
// /sunbriar.html and each of REFUSING_PAGES at its path: {url(path), close()}.
export async function servePages(html) {
  const pages = new Map([['/sunbriar.html', {body: html, headers: {}}]]);
  for (const p of [...REFUSING_PAGES, SILENT_PAGE]) {
    const body = p.before ? html.toString().replace('<script>', `<script>${p.before}</script>\n<script>`) : html;
    pages.set(p.path, {body, headers: p.csp ? {'content-security-policy': p.csp} : {}});
  }
  const server = createServer((req, res) => {
    const page = pages.get(req.url);
    res.writeHead(page ? 200 : 404, {'content-type': 'text/html', ...(page ? page.headers : {})});
    res.end(page ? page.body : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: (path) => `http://127.0.0.1:${server.address().port}${path}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The page says on itself that the intro cannot run here, and why (matching
// `reason`), in place of its start line. `page` needs only evaluate(fn).
export async function checkCannotRun(page, reason) {
  await untilTrue(page, 'the page saying it cannot run', () => Boolean(window.sunbriar?.cannotRun));
  const said = await page.evaluate(() => ({
    reasons: window.sunbriar.cannotRun,
    text: document.getElementById('start').textContent,
    shown: !document.getElementById('start').hidden,
  }));
  assert.ok(said.shown, 'the start line is hidden');
  assert.match(said.text, /^The intro cannot run here\.\n/);
  assert.ok(
    said.reasons.some((r) => reason.test(r)),
    `the reasons ${JSON.stringify(said.reasons)} do not say ${reason}`,
  );
  for (const r of said.reasons) assert.ok(said.text.includes(r), `the page does not show "${r}"`);
}

// After the credit the page says (`say`, a line of its note) what the next
// key or tap does; `next()` gives it: the page leaves full screen and shows
// its start line (`start`) again, the text screen and the credit's text
// gone; `begin()` starts the intro anew, and it runs. `page` needs only
// evaluate(fn).
export async function checkAgain(page, {say, start, next, begin}) {
  const note = await page.evaluate(() => window.sunbriar.live.textScreen().note);
  assert.ok(note !== null && note.split('\n').includes(say), `the page says ${JSON.stringify(note)}`);
  await next();
  await untilTrue(page, 'the start line again', () => window.sunbriar.live.stats().state === 'waiting');
  const shown = await page.evaluate(() => {
    const e = (id) => document.getElementById(id);
    return {
      start: e('start').hidden ? null : e('start').textContent,
      text: !e('text').hidden,
      note: !e('note').hidden,
      credit: e('credit').textContent,
      full: Boolean(document.fullscreenElement || document.webkitFullscreenElement),
    };
  });
  assert.deepEqual(shown, {start, text: false, note: false, credit: '', full: false});
  await begin();
  await untilTrue(page, 'the intro again', () => window.sunbriar.live.stats().frames > 30);
  const again = await page.evaluate(() => window.sunbriar.live.stats());
  assert.equal(again.state, 'running');
  assert.deepEqual(again.keys, [], 'the key that started it again went to the intro');
}

// The #headless run {keyAt, gus} of `page`, compared byte for byte with the
// native run `native` (nativeRun): every frame's pixels and palette, the
// credit and the WAV. Typed arrays do not come back through WebDriver: the
// page hands its bytes over as base64. `page` needs call(step, fn, arg).
export async function checkRunAsNative(page, label, native, {keyAt, gus}) {
  const web = await page.call(
    `the run with ${label}`,
    async ({keyAt, gus}) => {
      const r = await window.sunbriar.run({keyAt, gus});
      const base64 = (parts) =>
        new Promise((resolve) => {
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
          reader.readAsDataURL(new Blob(parts));
        });
      return {
        count: r.frames.length,
        frames: await base64(r.frames.flatMap((f) => [f.pixels, f.palette])),
        credit: r.credit,
        wav: await base64([r.wav]),
      };
    },
    {keyAt, gus},
  );
  assert.equal(web.count, native.frames.length, `${label}: frames`);
  const bytes = Buffer.from(web.frames, 'base64');
  native.frames.forEach((f, i) => {
    const at = i * (64000 + 768);
    assert.ok(equalBytes(bytes.subarray(at, at + 64000), f.pixels), `${label}: the pixels of frame ${i + 1}`);
    assert.ok(
      equalBytes(bytes.subarray(at + 64000, at + 64768), f.palette),
      `${label}: the palette of frame ${i + 1}`,
    );
  });
  assert.equal(web.credit, native.credit, `${label}: credit`);
  assert.ok(equalBytes(Buffer.from(web.wav, 'base64'), native.wav), `${label}: WAV bytes`);
}

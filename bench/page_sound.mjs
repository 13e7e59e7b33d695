// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's live sound in headless Chromium, in Firefox ESR and in WebKit
// (WebKitGTK's MiniBrowser), for bench/page_sound.sh, which documents the
// use:
//   node page_sound.mjs SECONDS ROUNDS PAGE [BROWSER...]
// Each round plays the page live for SECONDS in each browser in turn (a
// fresh browser each time; Firefox and WebKit play into a PulseAudio null
// sink of this script's own), tapes every whole sweep of the drone's pulse
// width in that time and prints, per browser and run, the machine's load,
// the worklet's underruns and skips over the run and in each sweep, how
// long after the click the first sound played, the device's latency and the
// sound's (from the intro making a frame of sound to the worklet putting it
// out), the picture's (from the intro making a frame to the page drawing
// it) and so the sound's behind the picture, the intro's accesses to the card that reached the player
// late and the times it caught up at once, and for each sweep that neither
// ran dry nor skipped how far its two tones are from those of the same sweep
// in the native build's WAV. BROWSER is chromium, firefox or webkit (all
// three when none is given). With SUNBRIAR_STUMBLES=1 it also prints, for
// each run, when the page's thread was held up for over 30 ms (a timer due
// every 4 ms came that late). Set by the caller: SUNBRIAR_BINARY (the native
// build), CHROMIUM, FIREFOX, and SUNBRIAR_CLICK_AFTER_MS (how long the click
// waits after the start line; 0 when unset).
import {loadavg} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';

import {
  FRAME_RATE,
  nativeRun,
  sweepRetraces,
  sweepTones,
  tapeSweep,
  wavStretch,
} from '../frontends/web/tests/harness.mjs';
import {BROWSERS, openPage, sleep, soundServer} from './browsers.mjs';

const [seconds, rounds, pagePath] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];
const names = process.argv.length > 5 ? process.argv.slice(5) : BROWSERS;
const url = pathToFileURL(pagePath).href;
const stumbles = process.env.SUNBRIAR_STUMBLES === '1';
// How long after the page's start line the click comes (ms): a browser just
// started is still starting its own sound (Chromium's through PulseAudio for
// over a second), which no page can hasten.
const clickAfter = Number(process.env.SUNBRIAR_CLICK_AFTER_MS ?? 0);

// The sweeps that end within the run.
const sweepEnd = (k) => sweepRetraces(k)[1];
const sweeps = Math.floor((seconds * FRAME_RATE - sweepEnd(0)) / (sweepEnd(1) - sweepEnd(0))) + 1;
if (sweeps < 1)
  throw new Error(`${seconds} s hold no whole sweep: at least ${Math.ceil(sweepEnd(0) / FRAME_RATE)} s`);

// Firefox's and WebKit's sound device, and the native run's folder.
const sound = await soundServer('sunbriar-sound-');

// The native build's tones in each sweep, from a run that lasts past the last.
const native = nativeRun(join(sound.dir, 'native'), sweepEnd(sweeps - 1) + 100, '220');
const nativeTones = Array.from({length: sweeps}, (_, k) => {
  const s = wavStretch(native.wav, ...sweepRetraces(k));
  return sweepTones(s.left, s.rate);
});

// One run: the page from a click on it, played for `seconds` from the
// moment its sound runs, every sweep in that time taped.
async function play(name) {
  const load = loadavg()[0];
  const page = await openPage(name, url, {sound: sound.server});
  try {
    const call = (step, fn, arg, ms = 60000) => page.call(`${name}: ${step}`, fn, arg, ms);
    const until = async (step, fn) => {
      for (const t = Date.now(); !(await call(step, fn)); await sleep(20))
        if (Date.now() - t > 20000) throw new Error(`${name}: ${step}: not in 20 s`);
    };
    await until('the start line', () => window.sunbriar?.live?.stats().state === 'waiting');
    await sleep(clickAfter);
    await page.click(640, 400);
    if (stumbles)
      await call('the hold-up probe', () => {
        const held = (window.sunbriarHeldUp = []);
        let last = Date.now();
        setInterval(() => {
          const now = Date.now();
          if (now - last > 30) held.push([last, now - last]);
          last = now;
        }, 4);
        return true;
      });
    await until('the sound', () => window.sunbriar.live.stats().sound?.running === true);
    const started = Date.now();
    const taped = [];
    for (let k = 0; k < sweeps; ++k) {
      taped.push(await tapeSweep(page, k, `${name}: taping sweep ${k}`));
    }
    await sleep(Math.max(0, started + seconds * 1000 - Date.now()));
    const stats = await call('the stats', () => window.sunbriar.live.stats());
    const s = stats.sound;
    s.startMs = s.firstSoundAt === null ? null : s.firstSoundAt - stats.gestureAt;
    // Behind the picture: the sound's lag less the picture's, both from the
    // intro making the frame.
    s.pictureLagMs = stats.pictureLagMs;
    s.behindPictureMs = s.latencyMs === null || stats.pictureLagMs === null ? null : s.latencyMs - stats.pictureLagMs;
    // The page's Date.now() at its first picture, and its thread's hold-ups.
    const held = stumbles
      ? await call('the hold-ups', () => ({
          firstFrame: performance.timeOrigin + window.sunbriar.live.stats().firstFrameAt,
          times: window.sunbriarHeldUp,
        }))
      : null;
    const errors = await page.errors();
    if (errors.length) throw new Error(`${name}: ${errors.join('; ')}`);
    const errorsHz = taped.map((t, k) => {
      if (t.underruns + t.skips > 0) return null;
      const tones = sweepTones(t.left, t.rate);
      return Math.max(...tones.map((f, i) => Math.abs(f - nativeTones[k][i])));
    });
    return {load, s, taped, errorsHz, held};
  } finally {
    await page.close();
  }
}

const fixed = (v, digits = 1) => (v === null || v === undefined ? '-' : v.toFixed(digits));
function line(name, round, r) {
  const {s} = r;
  const stumbles = r.taped.map((t) => `${t.underruns}/${t.skips}`).join(' ');
  const tones = r.errorsHz.map((e) => (e === null ? 'stumbled' : e.toFixed(3))).join(' ');
  return (
    `${name.padEnd(8)} run ${round}  load ${r.load.toFixed(2).padStart(5)}  ` +
    `underruns ${String(s.underruns).padStart(2)} skips ${String(s.skips).padStart(2)} (sweeps ${stumbles})  ` +
    `first sound ${fixed(s.startMs, 0)} ms after the click  ` +
    `base ${fixed(s.baseLatencyMs)} ms  latency ${fixed(s.latencyMs)} ms (max ${fixed(s.maxLatencyMs)})  ` +
    `picture ${fixed(s.pictureLagMs)} ms, so the sound ${fixed(s.behindPictureMs)} ms behind it  ` +
    `late ${s.late} jumps ${s.jumps}  tones off by ${tones} Hz`
  );
}

// The page thread's hold-ups in a run, at seconds from the first picture.
function heldLines({held}) {
  const at = (wall) => `${((wall - held.firstFrame) / 1000).toFixed(3)} s`;
  return `  the page's thread held up: ${held.times.map(([t, ms]) => `${ms} ms at ${at(t)}`).join(', ') || 'never'}`;
}

console.log(
  `${rounds} rounds of ${seconds} s in ${names.join(', ')}, ${sweeps} sweeps taped in each run ` +
    `(underruns/skips while taped); native tones ` +
    `${nativeTones.map((t) => t.map((f) => f.toFixed(3)).join(' and ')).join(', ')} Hz`,
);
const all = Object.fromEntries(names.map((name) => [name, []]));
try {
  for (let round = 1; round <= rounds; ++round) {
    for (const name of names) {
      const r = await play(name);
      all[name].push(r);
      console.log(line(name, round, r));
      if (stumbles) console.log(heldLines(r));
    }
  }
} finally {
  await sound.close();
}
for (const [name, runs] of Object.entries(all)) {
  const clean = runs.filter((r) => r.s.underruns + r.s.skips === 0).length;
  const tones = runs.flatMap((r) => r.errorsHz.filter((e) => e !== null));
  const worst = tones.length ? Math.max(...tones) : null;
  console.log(
    `${name}: ${clean} of ${runs.length} runs with no underrun and no skip; ` +
      `underruns ${runs.map((r) => r.s.underruns).join(' ')}, skips ${runs.map((r) => r.s.skips).join(' ')}; ` +
      `tones at most ${fixed(worst, 3)} Hz off the native's; latency ` +
      `${fixed(runs.reduce((sum, r) => sum + r.s.latencyMs, 0) / runs.length)} ms on average over the runs ` +
      `(the most ${fixed(Math.max(...runs.map((r) => r.s.maxLatencyMs)))}), behind the picture ` +
      `${fixed(Math.min(...runs.map((r) => r.s.behindPictureMs ?? Infinity)))} to ` +
      `${fixed(Math.max(...runs.map((r) => r.s.behindPictureMs ?? Infinity)))} ms; first sound at most ` +
      `${fixed(Math.max(...runs.map((r) => r.s.startMs ?? Infinity)), 0)} ms after the click; ` +
      `late ${runs.map((r) => r.s.late).join(' ')}; jumps ${runs.map((r) => r.s.jumps).join(' ')}`,
  );
}

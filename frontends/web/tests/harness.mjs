// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the browser tests share: the native build's runs to compare with,
// and a time limit for every step, so that a step that hangs is named.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {readdirSync, readFileSync} from 'node:fs';
import {join} from 'node:path';

import {readFrame} from './png.mjs';
import {decimate, peaks, rms, spectrum} from './signal.mjs';

export const BINARY = process.env.SUNBRIAR_BINARY;
export const FRAME_RATE = 25175000 / 359200;

// The native build's headless run, captured into `dir`: its frames, credit
// and WAV.
export function nativeRun(dir, keyAt, gus) {
  const wav = `${dir}.wav`;
  const r = spawnSync(BINARY, ['--headless', '--key-at', String(keyAt), '--gus', gus, '--capture', dir, '--wav', wav],
                      {encoding: 'utf8'});
  assert.equal(r.status, 0, `the native run failed: ${r.stderr}`);
  const frames = readdirSync(dir).filter((f) => f.endsWith('.png')).sort().map((f) => readFrame(join(dir, f)));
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
  return Math.ceil(((n - 1) * 359200 + 329600) * 40000 / 1007);
}

// The drone's two tones in the sound of a sweep (one channel at `rate`), in
// Hz, lower first.
export function sweepTones(samples, rate) {
  return peaks(spectrum(decimate(samples, 100), rate / 100, 30, 70, 0.005), 2).map((p) => p.f).sort((a, b) => a - b);
}

// The left channel of a WAV file (16-bit PCM) from the start of retrace
// `from` to that of `to`: {left, rate}.
export function wavStretch(bytes, from, to) {
  const b = Buffer.from(bytes);
  let at = 12;
  while (b.toString('latin1', at, at + 4) !== 'data') at += 8 + b.readUInt32LE(at + 4);
  const rate = b.readUInt32LE(24), channels = b.readUInt16LE(22), data = at + 8;
  const first = Math.round(retraceNs(from) / 1e9 * rate), last = Math.round(retraceNs(to) / 1e9 * rate);
  const left = new Float64Array(last - first);
  for (let i = 0; i < left.length; ++i) left[i] = b.readInt16LE(data + 2 * channels * (first + i)) / 32768;
  return {left, rate};
}

// The live sound as taped over sweeps of the pulse width: `sound` is the
// first sweep's recording, `sweep(k)` tapes sweep k. A busy machine may make
// the sound device stumble now and then (a skip or an underrun breaks the
// tones' phase for the analysis); a sweep that stumbled is taped again, a
// whole sweep later, up to twice. So is one whose tones came out off without
// a stumble, as about 1 sweep in 20 has in either browser (0.22 Hz off, about
// a side lobe's distance of this analysis over one sweep). Stumbling or off in
// all three means the sound does not keep up, or plays at the wrong pitch. Checks the clean
// sweep's level, its two tones against the native drone's and its length;
// returns it.
export async function checkTapedSweep(t, sound, sweep) {
  const tonesRight = (tones) => Math.abs(tones[0] - 46.16) < 0.1 && Math.abs(tones[1] - 46.79) < 0.1;
  let s = await sound;
  let tones = sweepTones(s.left, s.rate);
  for (let k = 1; k < 3 && (s.underruns + s.skips > 0 || !tonesRight(tones)); ++k) {
    t.diagnostic(`sweep ${k} stumbled (${s.underruns} underruns, ${s.skips} skips) or its tones were off ` +
                 `(${tones.map((f) => f.toFixed(3)).join(' and ')} Hz); taping another`);
    s = await sweep(k);
    tones = sweepTones(s.left, s.rate);
  }
  const level = rms(s.left);
  t.diagnostic(`sound at ${s.rate} Hz: level ${level.toFixed(3)}, tones ${tones.map((f) => f.toFixed(3)).join(' and ')} Hz, ` +
               `${s.underruns} underruns and ${s.skips} skips while taped`);
  assert.ok(level > 0.05, `the sound is nearly silent (${level})`);
  assert.ok(s.underruns + s.skips === 0,
            `the sound ran dry or was skipped in every one of three sweeps (${s.underruns + s.skips} times in the last)`);
  assert.ok(tonesRight(tones), `tones at ${tones}`);
  const expected = (retraceNs(763) - retraceNs(255)) / 1e9 * s.rate;   // every sweep lasts as long
  assert.ok(Math.abs(s.left.length / expected - 1) < 0.005, `${s.left.length} frames of sound for ${expected}`);
  return s;
}

// What the browser tests share: the native build's runs to compare with,
// and a time limit for every step, so that a step that hangs is named.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {readdirSync, readFileSync} from 'node:fs';
import {join} from 'node:path';

import {readFrame} from './png.mjs';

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

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The audio worklet as the page bundles it, on its own in node, under each
// browser's sound device as measured on a machine without a sound card (a
// PulseAudio null sink for Firefox and WebKit): the device's calls of one
// render quantum each, in that browser's pattern, and the worker's sound
// reaching the worklet as late as it does there, only between the device's
// bursts (a thread that renders takes no message). For 40 s of each, seeded,
// the worklet must neither run dry nor skip, and keep no more in hand than
// that browser needs.
//
// Set by scripts/web: SUNBRIAR_PAGE_PARTS (what the page's bundle is made
// of), ESBUILD.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';
import vm from 'node:vm';

import {bundle} from '../bundle.mjs';

const {WORKLET_OPTIONS} = await import(
  'data:text/javascript,' +
    encodeURIComponent(
      bundle({source: "export {WORKLET_OPTIONS} from './sound_out.js';"}, process.env.SUNBRIAR_PAGE_PARTS, 'esm'),
    )
);
const WORKLET = readFileSync(join(process.env.SUNBRIAR_PAGE_PARTS, 'worklet.txt'), 'utf8');
const RATE = 44100; // the context's
const QUANTUM = 128;
const QUANTUM_MS = (QUANTUM / RATE) * 1000;

// Numbers from 0 to 1, the same for the same seed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The device's calls (ms from its start) as it renders what is due: a burst
// of what the time since the last asks for, every `next()` ms (a call
// within a burst 0.05 ms after the last); at `t` ms it owes `behind(t)` ms
// more.
function* bursts(next, behind = () => 0) {
  for (let t = 0, done = 0; ;) {
    t += next();
    for (const due = Math.floor((t - behind(t)) / QUANTUM_MS); done < due; ++done) yield t + (done - due) * 0.05;
  }
}

// WebKit's device: a few single quanta 2 to 5 ms apart, then a pause of 20
// to 42 ms and a burst of 7 to 16 quanta. Starting, it falls behind its pace
// by a quarter for 250 ms, then catches up at once (measured: a burst of 40
// ms or so, a pause of over a tenth of a second, and the catch-up).
function webkitCalls(r, start = (t) => (t < 250 ? 0.25 * t : 0)) {
  let singles = 0;
  return bursts(() => {
    if (singles-- > 0) return 2 + 3 * r();
    singles = Math.floor(7 * r());
    return 20 + 22 * r();
  }, start);
}
// Now and then, starting, it renders a burst, then stops for well over a
// second and renders at eight times its pace until it has caught up
// (measured: no call for 1.2 to 1.4 s after the burst, then the context's
// time running 5 to 9 times as fast as the wall clock's).
const STALL_MS = 1300;
const webkitStalled = (r) =>
  webkitCalls(r, (t) => (t < 40 ? 0 : t < STALL_MS ? t - 40 : Math.max(0, STALL_MS - 40 - 7 * (t - STALL_MS))));
// WebKit's sound: 9 to 24 ms late, 15% of it up to 32 ms later still.
const webkitLate = (r) => 9 + 15 * r() + (r() < 0.15 ? 32 * r() : 0);
// The page's thread, which WebKit's sound passes, held up for `ms` from
// `at` (ms from the worker's first sound): the sound sent meanwhile comes
// when it is free again.
const heldUp = (at, ms, sent) => (sent >= at && sent < at + ms ? at + ms - sent : 0);

// Each browser's device and delivery (how late the sound sent at `sent` ms
// arrives, all of it in order); how often the worklet may run dry or skip in
// the 40 s; and the most it may keep in hand on average (ms): as much as the
// browser's pattern asks for and a little, in Chromium and Firefox what it
// keeps there today.
const BROWSERS = [
  // Bursts of 3 or 4 quanta every 10 ms; the worker's sound comes at once.
  {name: 'Chromium', calls: () => bursts(() => 10), late: () => 0.3, stumbles: 0, most: 26},
  // Bursts every 20 ms or so; the sound comes only between them.
  {name: 'Firefox', calls: (r) => bursts(() => 19 + 2 * r()), late: (r) => 2 * r(), stumbles: 0, most: 40},
  {name: 'WebKit', calls: webkitCalls, late: webkitLate, stumbles: 0, most: 80},
  {name: 'WebKit, stalled at its start', calls: webkitStalled, late: webkitLate, stumbles: 0, most: 85},
  // Opening the sound device holds the page's thread up for 100 ms as the
  // sound starts, and WebKit holds it up for 90 ms (50 to 140 measured) half
  // a minute after the page has loaded (a blank page shows that too): the
  // worklet keeps the first in hand for the second.
  {
    name: 'WebKit, the page held up',
    calls: webkitCalls,
    late: (r, sent) => webkitLate(r) + heldUp(100, 100, sent) + heldUp(29000, 90, sent),
    stumbles: 0,
    most: 135,
  },
  // The page's thread busy for 60 ms every 2 s: the worklet may run dry at
  // the first of the 20, but learns to hold (a worklet that does not runs
  // dry at most of them).
  {
    name: 'WebKit, busy page',
    calls: webkitCalls,
    late: (r, sent) => webkitLate(r) + Math.max(0, 60 - (sent % 2000)),
    stumbles: 2,
    most: 135,
  },
];

// 40 s of the worklet under `browser`'s device: its underruns and skips, and
// the sound it kept in hand on average (ms) from the 5th second on.
function play(browser, seed) {
  const r = random(seed);
  const scope = {sampleRate: RATE, currentTime: 0, wall: 0};
  scope.Date = {now: () => Math.floor(scope.wall)};
  scope.AudioWorkletProcessor = class {
    constructor() {
      this.port = {postMessage() {}};
    }
  };
  scope.registerProcessor = (name, processor) => {
    scope.Processor = processor;
  };
  vm.createContext(scope);
  // In a function of its own: the bundle's top-level names would otherwise
  // be the scope's properties, slow to reach from node.
  vm.runInContext(`(() => {${WORKLET}\n})();`, scope);
  const rate = WORKLET_OPTIONS.sourceRate;
  const worklet = new scope.Processor({processorOptions: WORKLET_OPTIONS});
  const calls = browser.calls(r);
  const out = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
  const inbox = [];
  let sent = 50,
    made = 0,
    arrives = 0,
    last = -1,
    quanta = 0,
    held = 0,
    heldCount = 0;
  for (let t = calls.next().value; t < 40000; t = calls.next().value) {
    // The worker sends what the card made every 4 ms or so.
    for (; sent <= t; sent += 3.5 + r()) {
      const frames = Math.floor((sent / 1000) * rate) - made;
      arrives = Math.max(arrives, sent + browser.late(r, sent));
      inbox.push({arrives, message: {at: made, samples: new Int16Array(2 * frames), sent: 1e6 + sent}});
      made += frames;
    }
    if (t - last > 0.5) while (inbox.length && inbox[0].arrives <= t) worklet.receive(inbox.shift().message);
    scope.wall = 1e6 + t;
    scope.currentTime = (quanta++ * QUANTUM) / RATE;
    worklet.process([], out);
    last = t;
    if (t > 5000) {
      held += ((worklet.tail - worklet.pos) / rate) * 1000;
      ++heldCount;
    }
  }
  return {underruns: worklet.underruns, skips: worklet.skips, held: held / heldCount};
}

test("the worklet neither runs dry nor skips under each browser's device, and keeps no more than it needs", (t) => {
  for (const browser of BROWSERS) {
    for (const seed of [1, 2, 3]) {
      const got = play(browser, seed);
      const label = `${browser.name}, seed ${seed}`;
      t.diagnostic(`${label}: ${got.underruns} underruns, ${got.skips} skips, ${got.held.toFixed(1)} ms in hand`);
      assert.ok(
        got.underruns + got.skips <= browser.stumbles,
        `${label}: ${got.underruns} underruns, ${got.skips} skips`,
      );
      assert.ok(got.held <= browser.most, `${label}: ${got.held} ms in hand on average`);
    }
  }
});

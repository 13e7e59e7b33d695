// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The audio worklet as the page bundles it (its player's WebAssembly
// included), on its own in node, under one table of device patterns: each
// browser's sound device as measured on a machine without a sound card (a
// PulseAudio null sink for Firefox and WebKit), and what befalls a page (held
// up, a device that stands still, a loaded machine). The device calls one
// render quantum at a time in its pattern; the worker's card log, once a
// frame, reaches the worklet as late as it does there, only between the
// device's bursts (a thread that renders takes no message). For 30 s of
// each, seeded, the worklet must play on without a gap, at the tone's own
// pitch, and no further behind the intro than the pattern needs: a late log
// costs only the timing of its accesses.
//
// Set by scripts/web: SUNBRIAR_PAGE_PARTS (what the page's bundle is made
// of).
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';
import vm from 'node:vm';

const WORKLET = readFileSync(join(process.env.SUNBRIAR_PAGE_PARTS, 'worklet.txt'), 'utf8');
const RATE = 44100; // the context's
const QUANTUM = 128;
const QUANTUM_MS = (QUANTUM / RATE) * 1000;
const CARD_RATE = 41160; // the card's, at the intro's 15 voices
const FRAME_MS = 1000 / 70.086; // the VGA's frame
const RUN_MS = 30000;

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

// The card's log as the worker sends it: each access 16 bytes (its sample
// position as 64 bits, the port and the value as 16, its kind as 8: a read,
// an 8-bit or a 16-bit write), little-endian, as the machine's C++ lays it
// out in WebAssembly. The intro's first frame sets a card at 0x220 up with a
// sine of 256 samples looped by voice 0; every frame after rewrites the wave
// in the card's memory, as the intro does, and sets the volume again.
const FC = 6400;
const TONE_HZ = (FC / 1024) * (CARD_RATE / 256);
function frameLog(first) {
  const a = [];
  const w8 = (port, v) => a.push([port, v, 1]);
  const reg8 = (r, v) => (w8(0x323, r), w8(0x325, v));
  const reg16 = (r, v) => (w8(0x323, r), a.push([0x324, v, 2]));
  if (first) (reg8(0x4c, 0), reg8(0x4c, 1), reg8(0x0e, 0xce));
  for (let i = 0; i < 257; ++i) {
    reg16(0x43, i);
    reg8(0x44, 0);
    w8(0x327, Math.round(100 * Math.sin((2 * Math.PI * (i % 256)) / 256)) & 0xff);
  }
  if (first) {
    w8(0x322, 0);
    for (const r of [0x0a, 0x0b, 0x02, 0x03, 0x05]) reg16(r, 0);
    reg16(0x04, 2);
    reg8(0x0c, 0);
    reg16(0x01, FC);
    reg8(0x00, 8);
    reg8(0x4c, 3);
  }
  reg16(0x09, 0xf000);
  return a;
}
const LOGS = [frameLog(true), frameLog(false)];
function message(k) {
  const now = Math.round((k * FRAME_MS * CARD_RATE) / 1000);
  const accesses = LOGS[k === 0 ? 0 : 1];
  const log = new Uint8Array(16 * accesses.length);
  const v = new DataView(log.buffer);
  accesses.forEach(([port, value, kind], i) => {
    v.setBigUint64(16 * i, BigInt(now), true);
    v.setUint16(16 * i + 8, port, true);
    v.setUint16(16 * i + 10, value, true);
    v.setUint8(16 * i + 12, kind);
  });
  return {log, now, base: 0x220};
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
// by a quarter for 250 ms, then catches up at once.
function webkitCalls(r, start = (t) => (t < 250 ? 0.25 * t : 0)) {
  let singles = 0;
  return bursts(() => {
    if (singles-- > 0) return 2 + 3 * r();
    singles = Math.floor(7 * r());
    return 20 + 22 * r();
  }, start);
}
// A device that renders a burst, then stands still for 1.3 s from `at`.
// WebKit's, starting, then renders at eight times its pace until it has
// caught up; Chromium's through PulseAudio runs on at its pace, never
// catching up.
const STALL_MS = 1300;
const stalled = (at, catchUp) => (t) =>
  t < at ? 0 : t < at + STALL_MS ? t - at : Math.max(0, STALL_MS - catchUp * (t - at - STALL_MS));
// WebKit's sound: 9 to 24 ms late, 15% of it up to 32 ms later still.
const webkitLate = (r) => 9 + 15 * r() + (r() < 0.15 ? 32 * r() : 0);
// The page (or its worker) held up for `ms` from `at`: what is sent
// meanwhile comes when it is free again.
const heldUp = (at, ms, sent) => (sent >= at && sent < at + ms ? at + ms - sent : 0);

// Each pattern: the device's calls, how late the log sent at `sent` ms
// arrives (all of it in order); the most the sound may lag the intro on
// average from the 5th second on (ms), and at most (the worst report, but
// within two seconds of a stand-still at 10 s); the share of the intro's
// heard accesses that may come after their place (the lead covers Chromium's
// and Firefox's delivery, not all of WebKit's); and the times the player may
// catch up at once.
const PATTERNS = [
  // Bursts of 3 or 4 quanta every 10 ms; the log comes at once.
  {name: 'Chromium', calls: () => bursts(() => 10), late: () => 0.3, lag: 36, most: 45, lateShare: 0, jumps: 0},
  // Bursts every 20 ms or so; the log comes only between them.
  {
    name: 'Firefox',
    calls: (r) => bursts(() => 19 + 2 * r()),
    late: (r) => 2 * r(),
    lag: 37,
    most: 52,
    lateShare: 0,
    jumps: 0,
  },
  {name: 'WebKit', calls: webkitCalls, late: webkitLate, lag: 58, most: 95, lateShare: 0.15, jumps: 0},
  {
    name: 'WebKit, stalled at its start',
    calls: (r) => webkitCalls(r, stalled(40, 7)),
    late: webkitLate,
    lag: 58,
    most: 95,
    lateShare: 0.15,
    // Once as it starts again, and as it races through its catch-up, ahead
    // of the intro, once or twice more.
    jumps: 3,
  },
  // Held up as a page is now and then (WebKit holds it up for 50 to 140 ms
  // as the device opens and half a minute on): the frames meanwhile come at
  // once after, late.
  {
    name: 'Chromium, the page held up for 150 ms',
    calls: () => bursts(() => 10),
    late: (r, sent) => 0.3 + heldUp(10000, 150, sent),
    lag: 36,
    most: 45,
    lateShare: 0.02,
    jumps: 0,
  },
  // Playing through PulseAudio, Chromium's device stands still for 1.3 s as
  // it starts, and then runs at its pace without catching up; and the same
  // later in a run.
  {
    name: 'Chromium, the device still for 1.3 s at its start',
    calls: () => bursts(() => 10, stalled(0, 0)),
    late: () => 0.3,
    lag: 36,
    most: 45,
    lateShare: 0,
    jumps: 0,
  },
  {
    name: 'Chromium, the device still for 1.3 s',
    calls: () => bursts(() => 10, stalled(10000, 0)),
    late: () => 0.3,
    lag: 36,
    most: 45,
    lateShare: 0,
    jumps: 1,
  },
  // Every core busy: the device's bursts and the log come unevenly.
  {
    name: 'a loaded machine',
    calls: (r) => bursts(() => 4 + 16 * r()),
    late: (r) => 12 * r() + (r() < 0.02 ? 40 * r() : 0),
    lag: 44,
    most: 65,
    lateShare: 0.04,
    jumps: 0,
  },
];

// 30 s of the worklet under `pattern`: what it played (the left channel),
// its reports, and how far the sound lagged the intro at each.
function play(pattern, seed) {
  const r = random(seed);
  const scope = {sampleRate: RATE, currentTime: 0, WebAssembly};
  const reports = [];
  scope.AudioWorkletProcessor = class {
    constructor() {
      this.port = {postMessage: (m) => m.report && reports.push({...m.report, wall: scope.wall})};
    }
  };
  scope.registerProcessor = (name, processor) => {
    scope.Processor = processor;
  };
  vm.createContext(scope);
  // In a function of its own: the bundle's top-level names would otherwise
  // be the scope's properties, slow to reach from node.
  vm.runInContext(`(() => {${WORKLET}\n})();`, scope);
  const worklet = new scope.Processor({});
  const calls = pattern.calls(r);
  const left = new Float32Array(Math.ceil(((RUN_MS + 1000) / 1000) * RATE));
  const out = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
  const inbox = [];
  let frame = 0,
    arrives = 0,
    last = -1,
    quanta = 0;
  for (let t = calls.next().value; t < RUN_MS; t = calls.next().value) {
    for (let sent = 50 + frame * FRAME_MS; sent <= t; sent = 50 + ++frame * FRAME_MS) {
      arrives = Math.max(arrives, sent + pattern.late(r, sent));
      inbox.push({arrives, frame});
    }
    if (t - last > 0.5) while (inbox.length && inbox[0].arrives <= t) worklet.receive(message(inbox.shift().frame));
    scope.wall = t;
    scope.currentTime = (quanta * QUANTUM) / RATE;
    worklet.process([], out);
    left.set(out[0][0], quanta++ * QUANTUM);
    last = t;
  }
  // The intro's card stands at (wall - 50 ms) on the card's clock.
  for (const p of reports) p.lagMs = p.wall - 50 - (p.pos / CARD_RATE) * 1000;
  // A frame's heard accesses: the wave's 257 bytes and the volume.
  return {left: left.subarray(0, quanta * QUANTUM), reports, late: reports.at(-1).late, heard: 258 * frame};
}

// The strongest frequency near `hz` of `x` at RATE: a direct Fourier sum,
// on a grid refined around the best.
function toneHz(x, hz) {
  const amplitude = (f) => {
    const w = (2 * Math.PI * f) / RATE;
    let re = 0,
      im = 0;
    for (let i = 0; i < x.length; i += 1) {
      re += x[i] * Math.cos(w * i);
      im += x[i] * Math.sin(w * i);
    }
    return Math.hypot(re, im);
  };
  let best = hz,
    bestA = amplitude(hz);
  for (let step = 0.5; step > 0.001; step /= 2)
    for (const f of [best - step, best + step]) {
      const a = amplitude(f);
      if (a > bestA) ((best = f), (bestA = a));
    }
  return best;
}

test('the worklet plays on at the tone under every device pattern, a late log costing only its timing', (t) => {
  for (const pattern of PATTERNS) {
    for (const seed of [1, 2]) {
      const label = `${pattern.name}, seed ${seed}`;
      const got = play(pattern, seed);
      const playing = got.reports.filter((p) => p.playing);
      const from = got.left.findIndex((x) => Math.abs(x) > 0.01);
      assert.ok(from >= 0 && from < RATE, `${label}: no sound in the first second`);
      let quiet = 0,
        longest = 0;
      for (let i = from; i < got.left.length; ++i)
        longest = Math.max(longest, (quiet = Math.abs(got.left[i]) < 0.01 ? quiet + 1 : 0));
      const steady = playing.filter((p) => p.wall > 5000);
      const lag = steady.reduce((s, p) => s + p.lagMs, 0) / steady.length;
      // The worst once the player has caught up: not within half a second
      // of the device's or the page's stand-still.
      const worst = Math.max(...steady.filter((p) => p.wall < 10000 || p.wall > 12000).map((p) => p.lagMs));
      const hz = toneHz(got.left.subarray(from + RATE, from + RATE + 20 * RATE), TONE_HZ);
      const last = playing.at(-1);
      t.diagnostic(
        `${label}: ${last.underruns} underruns, ${last.skips} skips, ${last.jumps} jumps, ${got.late} late, ` +
          `longest quiet ${longest} frames, ${lag.toFixed(1)} ms behind (at most ${worst.toFixed(1)}), ${hz.toFixed(3)} Hz`,
      );
      assert.equal(last.underruns + last.skips, 0, `${label}: the sound ran dry or was skipped`);
      assert.ok(longest <= 3, `${label}: ${longest} frames of silence`);
      assert.ok(Math.abs(hz - TONE_HZ) < 0.02, `${label}: the tone at ${hz} Hz, not ${TONE_HZ}`);
      assert.ok(lag <= pattern.lag, `${label}: ${lag} ms behind the intro on average`);
      assert.ok(worst <= pattern.most, `${label}: ${worst} ms behind the intro at worst`);
      assert.ok(
        got.late <= pattern.lateShare * got.heard,
        `${label}: ${got.late} of ${got.heard} accesses came late`,
      );
      assert.ok(last.jumps <= pattern.jumps, `${label}: the player caught up at once ${last.jumps} times`);
    }
  }
});

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live run's sound: the audio worklet (sound_worklet.js), whose player
// renders the card's log as the device asks.
import WORKLET_SOURCE from 'built/worklet.txt';

import {loadWorklet} from './load.js';
import {CARD_RATE} from './machine_facts.js';

// How long the page waits for the sound device to start. A browser with no
// device to play on may never settle AudioContext.resume(); the intro then
// runs silent.
const SOUND_START_MS = 2000;

// `promise`, or a rejection with `message` if it has not settled in `ms`.
function within(promise, ms, message) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The card's output through the audio worklet. Made after the gesture that
// starts the intro, which is what lets the page make sound. `origin()` is the
// page's time (ms) at the intro's time zero, or null before the run says it.
export class SoundOut {
  constructor(origin) {
    this.origin = origin;
    this.node = null;
    this.reports = 0;
    this.latency = {count: 0, sum: 0, max: 0};
    this.last = null;
    this.firstSoundAt = null; // the page's time when the worklet first played
    this.taps = [];
    this.failure = null; // why there is no sound, once that is known
    try {
      this.context = new AudioContext({latencyHint: 'interactive'});
    } catch (e) {
      this.silent(e);
      this.context = null;
    }
    this.ready = this.context
      ? this.open().catch((e) => {
          this.silent(e);
          this.close();
          return false;
        })
      : Promise.resolve(false);
  }

  silent(e) {
    this.failure = e.message;
    console.warn(`sunbriar: no sound: ${e.message}`);
  }

  async open() {
    await loadWorklet(this.context, WORKLET_SOURCE);
    const node = new AudioWorkletNode(this.context, 'sunbriar-sound', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
    });
    node.port.onmessage = (e) => this.message(e.data);
    node.connect(this.context.destination);
    if (this.context.state !== 'running') {
      await within(
        this.context.resume(),
        SOUND_START_MS,
        `the sound device did not start in ${SOUND_START_MS / 1000} s; running silent`,
      );
    }
    this.node = node;
    return true;
  }

  message(m) {
    if (m.report) this.report(m.report);
    if (m.tapped) this.taps.shift()(m.tapped);
  }

  // From where the worklet stands in the card's output and in the context's
  // time: how long after the intro made a frame of sound (the paced clock
  // puts it at origin + frame / rate on the page's clock) the worklet put it
  // out. Past the start, and not while the device has not started.
  report(r) {
    this.last = r;
    if (r.playing && this.firstSoundAt === null) this.firstSoundAt = performance.now();
    const origin = this.origin();
    if (!r.playing || origin === null || ++this.reports < 20) return; // past the start
    const now = performance.now();
    const playedAt = now + (r.time - this.context.currentTime) * 1000;
    const madeAt = origin + (r.pos / CARD_RATE) * 1000;
    const ms = playedAt - madeAt;
    this.latency.count += 1;
    this.latency.sum += ms;
    this.latency.max = Math.max(this.latency.max, ms);
  }

  // What the worklet plays from the card's frames [from, to).
  record(from, to) {
    if (!this.node) return Promise.reject(new Error('no sound'));
    return new Promise((resolve) => {
      this.taps.push(resolve);
      this.node.port.postMessage({tap: {from, to}});
    });
  }

  stats() {
    const c = this.context;
    return {
      running: !!this.node && c.state === 'running',
      rate: c ? c.sampleRate : 0,
      // The context's own buffering. Not the device's outputLatency: Firefox
      // locks its content process up for good when the page reads that while
      // the device is starting, and now and then a second after it has.
      baseLatencyMs: c ? (c.baseLatency || 0) * 1000 : 0,
      latencyMs: this.latency.count ? this.latency.sum / this.latency.count : null,
      maxLatencyMs: this.latency.count ? this.latency.max : null,
      underruns: this.last ? this.last.underruns : 0,
      skips: this.last ? this.last.skips : 0,
      // The intro's accesses to the card that reached the player after their
      // place, the times the player caught up at once with the intro after
      // the device stood still, and its lead over the newest log lately.
      late: this.last ? this.last.late : 0,
      jumps: this.last ? this.last.jumps : 0,
      firstSoundAt: this.firstSoundAt,
      marginMs: this.last ? this.last.marginMs : 0,
    };
  }

  close() {
    if (this.context) this.context.close().catch(() => {});
  }
}

// The audio worklet: plays the card's output, which arrives from the intro's
// worker in chunks of 16-bit stereo at the card's mixing rate, at the audio
// context's rate.
//
// - A queue keeps a little sound in hand (targetMs): enough to ride over
//   the uneven delivery and the sound device's bursts, little enough that a
//   register write is heard soon. If the queue runs dry, the worklet plays
//   silence until it holds the target again; if it grows far past it (the
//   intro was held up and has caught up), the worklet skips ahead to the
//   target.
// - A windowed-sinc interpolator resamples to the context's rate. Its step is
//   trimmed by at most two thousandths to hold the queue at the target on
//   average, which takes up the drift between the browser's clock and the
//   sound device's, and what the device's hiccups leave.
// - On request it sends back what it played from a stretch of the card's
//   output (the tap), and now and then it reports where it stands, for the
//   page's figures.
'use strict';

const HALF = 8;          // zero crossings on each side of the interpolation kernel
const TAPS = 2 * HALF;
const PHASES = 256;      // kernel tables between two source frames
const QUEUE = 1 << 15;   // source frames the queue can hold

class SunbriarSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.sourceRate = o.sourceRate;
    this.step = o.sourceRate / sampleRate;   // source frames per output frame
    this.target = o.targetMs / 1000 * o.sourceRate;
    this.limit = this.target + o.slackMs / 1000 * o.sourceRate;
    this.kernel = makeKernel(Math.min(1, 1 / this.step));
    this.left = new Float32Array(QUEUE);
    this.right = new Float32Array(QUEUE);
    this.head = 0;   // frame index (in the card's output) of the oldest frame kept
    this.tail = 0;   // one past the newest
    this.pos = 0;    // where the next output frame is read, fractional
    this.playing = false;
    this.fill = 0;   // the queue's smoothed length, in source frames
    this.trim = 0;   // relative change of the step
    this.underruns = 0;
    this.skips = 0;
    this.blocks = 0;
    this.tap = null;
    this.port.onmessage = (e) => this.receive(e.data);
  }

  receive(m) {
    if (m.port) m.port.onmessage = (e) => this.receive(e.data);   // the intro's worker, sending sound
    if (m.samples) this.append(m.at, m.samples);
    if (m.tap) {
      // Room for the output frames that read from the range, with a margin for the step's trim.
      const room = Math.ceil((m.tap.to - m.tap.from) / this.step * 1.01) + 256;
      this.tap = {from: m.tap.from, to: m.tap.to, left: new Float32Array(room), right: new Float32Array(room),
                  n: 0, underruns: 0, skips: 0};
    }
  }

  append(at, samples) {
    const n = samples.length >> 1;
    if (at !== this.tail) {   // a gap (sound sent before the worklet was there): start afresh
      this.head = this.tail = this.pos = at;
      this.playing = false;
    }
    for (let i = 0; i < n; ++i) {
      const j = (this.tail + i) & (QUEUE - 1);
      this.left[j] = samples[2 * i] / 32768;
      this.right[j] = samples[2 * i + 1] / 32768;
    }
    this.tail += n;
    if (this.tail - this.head > QUEUE) {
      this.head = this.tail - QUEUE;
      if (this.pos < this.head + HALF) this.pos = this.head + HALF;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out[1] || out[0];
    const n = left.length;
    if (!this.playing && this.tail - this.head >= this.target + HALF) {
      this.playing = true;
      this.pos = this.tail - this.target;
      this.fill = this.target;
    }
    if (this.playing && this.tail - this.pos > this.limit) {
      this.pos = this.tail - this.target;
      this.fill = this.target;
      ++this.skips;
    }
    if (this.playing) {
      const queued = this.tail - this.pos;
      this.fill += (queued - this.fill) * 0.01;
      // 0.3% a second of error: a millisecond too many is gone in a third of
      // a second.
      this.trim = Math.max(-2e-3, Math.min(2e-3, (this.fill - this.target) / this.sourceRate * 3));
      const step = this.step * (1 + this.trim);
      if (queued < n * step + HALF + 1) {
        this.playing = false;
        ++this.underruns;
      } else {
        this.render(left, right, n, step);
      }
    }
    if (!this.playing) {
      left.fill(0);
      if (right !== left) right.fill(0);
    }
    if (++this.blocks % 16 === 0) {
      this.port.postMessage({report: {pos: this.pos, time: currentTime, playing: this.playing,
                                      queued: this.tail - this.pos, underruns: this.underruns,
                                      skips: this.skips, trim: this.trim}});
    }
    return true;
  }

  render(left, right, n, step) {
    const k = this.kernel, L = this.left, R = this.right, mask = QUEUE - 1;
    let pos = this.pos;
    for (let i = 0; i < n; ++i) {
      const i0 = Math.floor(pos);
      const p = (pos - i0) * PHASES;
      const p0 = Math.floor(p), w1 = p - p0, w0 = 1 - w1;
      const a = p0 * TAPS, b = a + TAPS;
      let l = 0, r = 0;
      for (let t = 0; t < TAPS; ++t) {
        const w = k[a + t] * w0 + k[b + t] * w1;
        const j = (i0 - HALF + 1 + t) & mask;
        l += L[j] * w;
        r += R[j] * w;
      }
      left[i] = l;
      right[i] = r;
      if (this.tap && pos >= this.tap.from) this.record(l, r, pos);
      pos += step;
    }
    this.pos = pos;
    this.head = Math.max(this.head, Math.floor(pos) - HALF);
  }

  // The tap: every output frame read from the card's frames [from, to).
  // It reports how often the queue ran dry or was skipped meanwhile: either
  // leaves a seam in what it holds.
  record(l, r, pos) {
    const tap = this.tap;
    if (tap.n === 0) {   // counted from here
      tap.underruns = this.underruns;
      tap.skips = this.skips;
    }
    if (pos < tap.to && tap.n < tap.left.length) {
      tap.left[tap.n] = l;
      tap.right[tap.n] = r;
      ++tap.n;
      return;
    }
    const left = tap.left.slice(0, tap.n), right = tap.right.slice(0, tap.n);
    this.port.postMessage({tapped: {left, right, rate: sampleRate, underruns: this.underruns - tap.underruns,
                                    skips: this.skips - tap.skips}}, [left.buffer, right.buffer]);
    this.tap = null;
  }
}

// Kernel tables: for each phase p/PHASES between two source frames, the
// TAPS weights of the frames around it. A sinc low-pass at `band` of the
// source's Nyquist frequency (less a margin), under a Blackman window, each
// table scaled to a gain of exactly 1.
function makeKernel(band) {
  const fc = 0.5 * band * 0.92;   // cut-off, in cycles per source frame
  const k = new Float32Array((PHASES + 1) * TAPS);
  for (let p = 0; p <= PHASES; ++p) {
    const frac = p / PHASES;
    let sum = 0;
    for (let t = 0; t < TAPS; ++t) {
      const d = t - HALF + 1 - frac;   // distance from the output position, in source frames
      const x = 2 * Math.PI * fc * d;
      const sinc = d === 0 ? 1 : Math.sin(x) / x;
      const u = d / HALF;
      const win = Math.abs(u) >= 1 ? 0 : 0.42 + 0.5 * Math.cos(Math.PI * u) + 0.08 * Math.cos(2 * Math.PI * u);
      k[p * TAPS + t] = sinc * win;
      sum += sinc * win;
    }
    for (let t = 0; t < TAPS; ++t) k[p * TAPS + t] /= sum;
  }
  return k;
}

registerProcessor('sunbriar-sound', SunbriarSound);

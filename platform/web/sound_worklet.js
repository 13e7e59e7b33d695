// The audio worklet: plays the card's output, which arrives from the intro's
// worker in chunks of 16-bit stereo at the card's mixing rate, at the audio
// context's rate.
//
// - A queue keeps a little sound in hand: enough to ride over the uneven
//   delivery and the sound device's bursts, little enough that a register
//   write is heard soon. Its target starts at targetMs or, if more, at the
//   longest wait between two deliveries seen before the first sound (that
//   wait holds the device's bursts of render quanta, between which no
//   message comes in) with a render quantum and a margin. From then on it
//   follows the queue's low-water mark: a second in which the queue came
//   within the margin of running dry raises it by the shortfall; a second
//   with three margins to spare lowers it by a quarter of a millisecond,
//   never below targetMs. If the queue runs dry, the worklet plays silence until it
//   holds a target raised by a few milliseconds; if it grows far past it
//   (the intro was held up and has caught up, by more than slackMs or the
//   longest recent pause between the device's calls), the worklet skips
//   ahead to the target.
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
const MARGIN_MS = 3;     // the queue's least content that counts as safe
const MAX_TARGET_MS = 36;     // beyond this a register write would be heard late
const UNDERRUN_RAISE_MS = 5;
const WARM_UP_S = 0.15;  // deliveries watched before the first sound

class SunbriarSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.sourceRate = o.sourceRate;
    this.step = o.sourceRate / sampleRate;   // source frames per output frame
    this.ms = o.sourceRate / 1000;   // source frames a millisecond
    this.minTarget = o.targetMs * this.ms;
    this.slack = o.slackMs * this.ms;
    this.target = this.minTarget;
    this.limit = this.target + this.slack;
    this.settled = true;           // the queue has reached the target since it last changed
    this.low = Infinity;           // the queue's low-water mark this second, in source frames
    this.deliveryGapMs = 0;        // the longest wait between deliveries, before the first sound
    this.callGapMs = 0;            // the longest pause between the device's calls this second
    this.pauseMs = 0;              // the same over the last seconds, forgotten slowly
    this.lastDelivery = 0;
    this.lastCall = 0;
    this.firstDelivery = null;     // the context's time at the first sound from the worker
    this.windowEnd = 0;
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
    const now = Date.now();
    if (this.firstDelivery === null) this.firstDelivery = currentTime;
    else if (!this.playing) this.deliveryGapMs = Math.max(this.deliveryGapMs, now - this.lastDelivery);
    this.lastDelivery = now;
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

  setTarget(frames) {
    this.target = Math.max(this.minTarget, Math.min(MAX_TARGET_MS * this.ms, frames));
    this.settled = false;
  }

  // Once a second: the target from the low-water mark, the skip limit from
  // the device's pauses.
  follow(n) {
    const now = Date.now();
    if (this.lastCall) this.callGapMs = Math.max(this.callGapMs, now - this.lastCall);
    this.lastCall = now;
    if (currentTime < this.windowEnd) return;
    this.windowEnd = currentTime + 1;
    const margin = MARGIN_MS * this.ms;
    if (this.playing && this.settled && this.low < margin) this.setTarget(this.target + margin - this.low);
    else if (this.playing && this.settled && this.low > 3 * margin) this.target = Math.max(this.minTarget, this.target - this.ms / 4);
    this.pauseMs = Math.max(this.pauseMs - 1, this.callGapMs);
    this.limit = this.target + Math.max(this.slack, (this.pauseMs + MARGIN_MS) * this.ms);
    this.low = Infinity;
    this.callGapMs = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out[1] || out[0];
    const n = left.length;
    this.follow(n);
    const warm = this.firstDelivery !== null && currentTime - this.firstDelivery >= WARM_UP_S;
    if (!this.playing && warm && this.tail - this.head >= this.target + HALF) {
      if (this.underruns === 0 && this.skips === 0 && this.deliveryGapMs > 0) {   // the first start
        this.setTarget((this.deliveryGapMs + n / sampleRate * 1000 + MARGIN_MS) * this.ms);
        this.limit = this.target + this.slack;
      }
      if (this.tail - this.head < this.target + HALF) return this.silence(left, right);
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
      if (Math.abs(this.fill - this.target) < this.ms) this.settled = true;
      // 0.3% a second of error: a millisecond too many is gone in a third of
      // a second.
      this.trim = Math.max(-2e-3, Math.min(2e-3, (this.fill - this.target) / this.sourceRate * 3));
      const step = this.step * (1 + this.trim);
      if (queued < n * step + HALF + 1) {
        this.playing = false;
        ++this.underruns;
        this.setTarget(this.target + UNDERRUN_RAISE_MS * this.ms);
      } else {
        this.low = Math.min(this.low, queued - n * step - HALF - 1);
        this.render(left, right, n, step);
      }
    }
    if (!this.playing) this.silence(left, right);
    if (++this.blocks % 16 === 0) {
      this.port.postMessage({report: {pos: this.pos, time: currentTime, playing: this.playing,
                                      queued: this.tail - this.pos, underruns: this.underruns,
                                      skips: this.skips, trim: this.trim, target: this.target}});
    }
    return true;
  }

  silence(left, right) {
    left.fill(0);
    if (right !== left) right.fill(0);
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

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The audio worklet: plays the card's output, which arrives from the intro's
// worker in chunks of 16-bit stereo at the card's mixing rate, at the audio
// context's rate.
//
// - A queue keeps a little sound in hand: enough to ride over the uneven
//   delivery and the sound device's bursts, little enough that a register
//   write is heard soon. The device calls process() in bursts of render
//   quanta after pauses, one burst each of its cycles: about 10 ms in
//   Chromium, 20 ms in Firefox, whose worklet also takes its messages only
//   between bursts (sound sent just after a burst began waits a whole
//   cycle); in WebKit a few single quanta at the device's pace, then a pause
//   of 20 to 40 ms and a burst of what it owes, while the sound comes 10 to
//   25 ms late (it passes the page's thread, later still while that is
//   busy). A cycle is the device's pause: a wait of more than two quanta for
//   the next call, as single calls at its pace are none. So the queue
//   swings, up as deliveries come in, down a burst at a time. The worklet
//   watches how far it goes below its average (the dip) and above it (the
//   rise): each second's most, and that on average over the seconds (the
//   usual dip and rise). The target is the usual dip and a cycle (for a
//   delivery that just missed its burst) or, for sound that comes late (the
//   worker says when it sent it), the latest it came lately beyond the
//   soonest if more (WebKit passes it through the page's thread, which
//   WebKit itself holds up now and then: for 50 to 140 ms half a minute
//   after the page has loaded, a blank page too, and as the sound device
//   opens); or the deepest dip lately if more; and a margin: at least
//   targetMs, at most 36 ms or, for a device of long cycles, two cycles and
//   the margin, or for sound that comes late a cycle, the latest it came
//   lately and the margin; and each time the queue runs dry that bound
//   rises by 5 ms (40 in all at most), let go as slowly as the target, for
//   what none of those shows.
//   Before the first sound the worklet watches the deliveries and the calls
//   as if it played already, for a third of a second (WebKit's device,
//   starting, renders a burst, pauses for over a tenth of a second and
//   catches up: its usual pattern shows only after a quarter of a second or
//   so), and starts from what it saw. While the device is over a tenth of a
//   second behind the wall clock (now and then WebKit's, starting, stops
//   for over a second, then renders at several times its pace until it has
//   caught up), the watch starts again. A higher target
//   is taken at once, a lower one a quarter of a millisecond a second, which
//   keeps the step's trim (below) small and the tones true; the deepest dip
//   is forgotten as slowly, once ten seconds have passed without one as
//   deep. If the queue runs dry, the worklet plays silence until it holds a
//   target raised by 5 ms. If it grows beyond the target by
//   more than the usual rise and a cycle, than the device's longest pause in
//   the last quarter of a second (what came in meanwhile, which the device's
//   next calls catch up on), than the longest the sound was held up lately
//   (it comes at once after) and than slackMs, the intro was held up and has
//   caught up, or the device has not caught up: the worklet skips ahead to
//   the target (the step's trim would take seconds, and bend the tones
//   meanwhile).
// - A windowed-sinc interpolator resamples to the context's rate. Its step is
//   trimmed by at most two thousandths to hold the queue at the target on
//   average, which takes up the drift between the browser's clock and the
//   sound device's, and what the device's hiccups leave.
// - On request it sends back what it played from a stretch of the card's
//   output (the tap), and now and then it reports where it stands, for the
//   page's figures.

const HALF = 8; // zero crossings on each side of the interpolation kernel
const TAPS = 2 * HALF;
const PHASES = 256; // kernel tables between two source frames
const QUEUE = 1 << 15; // source frames the queue can hold
const MARGIN_MS = 3; // the queue's least content that counts as safe
const MAX_TARGET_MS = 36; // beyond this a register write would be heard late (but for a device of long cycles)
const UNDERRUN_RAISE_MS = 5; // what running dry adds to the target, and to its bound
const MAX_DRY_MS = 40; // the most it adds to the bound in all
const FORGET_MS = 0.25; // of the deepest dip and of the target, a second
const USUAL = 0.05; // weight of a second in the usual dip and rise
const QUIET_S = 10; // seconds without a dip as deep before the dip is forgotten a little
const CATCH_UP_S = 0.25; // after a pause of the device, time for it to catch up before the queue may be skipped
const WARM_UP_S = 0.35; // deliveries watched before the first sound
const CYCLE_MAX_MS = 100; // the longest pause that counts as a cycle
const STUMBLES = 16; // underruns and skips kept as they were, for the page's figures
const BURST_GAP = 2; // render quanta: a longer wait for the next call is a pause

class SunbriarSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.sourceRate = o.sourceRate;
    this.step = o.sourceRate / sampleRate; // source frames per output frame
    this.pauseGap = ((BURST_GAP * 128) / sampleRate) * 1000; // ms
    this.ms = o.sourceRate / 1000; // source frames a millisecond
    this.minTarget = o.targetMs * this.ms;
    this.slack = o.slackMs * this.ms;
    this.target = this.minTarget;
    this.limit = this.target + this.slack;
    this.dip = 0; // the deepest the queue has lately gone below its average, in source frames
    this.windowDip = 0; // the same, this second
    this.windowRise = 0; // the most it has gone above its average this second
    this.usualDip = 0; // the second's deepest dip, on average over the seconds
    this.usualRise = 0; // the second's highest rise, on average over the seconds
    this.quiet = 0; // seconds since the queue last went as deep as the dip
    this.pauseMs = 0; // the longest pause between the device's calls in the last moments
    this.pauseEnd = 0; // the wall clock's time when it is forgotten (the context's races while the device catches up)
    this.cycleMs = 0; // the device's usual pause before a burst of calls
    this.bursts = 0; // cycles counted into it
    this.dryMs = 0; // what running dry has added to the ceiling
    this.lateMs = 0; // the latest the sound has come lately (by the wall clock)
    this.windowLate = 0; // the same, this second
    this.earlyMs = CYCLE_MAX_MS; // the soonest it has come
    this.lastCall = 0;
    this.aheadMost = null; // the most the context's time has been ahead of the wall clock (ms)
    this.behindMs = 0; // how far the device is now behind that (the clocks drift apart slowly: watched until the first sound only)
    this.firstDelivery = null; // the context's time at the first sound from the worker
    this.windowEnd = 0;
    this.kernel = makeKernel(Math.min(1, 1 / this.step));
    this.left = new Float32Array(QUEUE);
    this.right = new Float32Array(QUEUE);
    this.head = 0; // frame index (in the card's output) of the oldest frame kept
    this.tail = 0; // one past the newest
    this.pos = 0; // where the next output frame is read, fractional
    this.playing = false;
    this.started = false; // the first sound has begun
    this.startTarget = 0; // the target it began with
    this.fill = 0; // the queue's smoothed length, in source frames
    this.trim = 0; // relative change of the step
    this.underruns = 0;
    this.skips = 0;
    this.blocks = 0;
    this.tap = null;
    this.stumbles = []; // the first few underruns and skips, as they were
    this.stumblesFresh = false; // changed since last sent
    this.lastGapMs = 0; // the wait before this call
    this.lastSoundAt = 0; // Date.now() when sound last came
    this.lastSoundLate = 0; // how late it was
    this.port.onmessage = (e) => this.receive(e.data);
  }

  receive(m) {
    if (m.port) m.port.onmessage = (e) => this.receive(e.data); // the intro's worker, sending sound
    if (m.samples) {
      this.lastSoundAt = Date.now();
      if (m.sent !== undefined) {
        this.lastSoundLate = this.lastSoundAt - m.sent;
        this.late(this.lastSoundLate);
        const e = this.stumbles[this.stumbles.length - 1];
        if (e && e.nextLateMs === undefined) {
          e.nextLateMs = this.lastSoundLate;
          e.nextAfterMs = this.lastSoundAt - e.wall;
          this.stumblesFresh = true;
        }
      }
      this.append(m.at, m.samples);
    }
    if (m.tap) {
      // Room for the output frames that read from the range, with a margin for the step's trim.
      const room = Math.ceil(((m.tap.to - m.tap.from) / this.step) * 1.01) + 256;
      this.tap = {
        from: m.tap.from,
        to: m.tap.to,
        left: new Float32Array(room),
        right: new Float32Array(room),
        n: 0,
        underruns: 0,
        skips: 0,
      };
    }
  }

  append(at, samples) {
    const n = samples.length >> 1;
    if (this.firstDelivery === null) this.firstDelivery = currentTime;
    if (at !== this.tail) {
      // a gap (sound sent before the worklet was there): start afresh
      this.head = this.tail = this.pos = at;
      this.fill = 0;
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

  // How late the sound came (ms): the latest lately, a stall of over a
  // tenth of a second counted as that.
  late(ms) {
    this.earlyMs = Math.min(this.earlyMs, ms);
    this.windowLate = Math.max(this.windowLate, Math.min(CYCLE_MAX_MS, ms));
    if (this.windowLate > this.lateMs) {
      this.lateMs = this.windowLate;
      this.raise();
      this.setLimit();
    }
  }

  // The most the target may be: 36 ms, or two of the device's cycles and the
  // margin, or a cycle, the latest the sound came lately and the margin; and
  // what running dry has added.
  ceiling() {
    const ms = Math.max(MAX_TARGET_MS, 2 * this.cycleMs + MARGIN_MS, this.cycleMs + this.lateMs + MARGIN_MS);
    return (ms + this.dryMs) * this.ms;
  }

  // What the queue should hold: its usual dip and a cycle of the device
  // (for a delivery that just missed its burst) or the longest the sound
  // was held up lately if more, or its deepest lately if more, and the
  // margin; within the bounds.
  wanted() {
    const dip = Math.max(this.dip, this.usualDip + this.stall());
    return Math.max(this.minTarget, Math.min(this.ceiling(), dip + MARGIN_MS * this.ms));
  }

  // The longest the thread the sound passes has held it up lately, as far
  // as the sound shows (how much later than its soonest it came), or a
  // cycle: what the queue gives out meanwhile, and takes in at once after.
  stall() {
    return Math.max(this.cycleMs, this.lateMs - Math.min(this.earlyMs, this.lateMs)) * this.ms;
  }

  // A higher target is taken at once.
  raise() {
    const wanted = this.wanted();
    if (wanted <= this.target) return;
    this.target = wanted;
    this.setLimit();
  }

  // Beyond the target by more than the usual rise and a cycle (a delivery
  // that missed its burst comes with the next), than the device's longest
  // pause in the last moments (what came in meanwhile), than the longest
  // the sound was held up lately (it comes at once after) and than the
  // slack, the queue is skipped ahead.
  setLimit() {
    const rise = this.usualRise + (this.cycleMs + MARGIN_MS) * this.ms;
    const held = this.stall() + MARGIN_MS * this.ms;
    this.limit = this.target + Math.max(this.slack, rise, held, (this.pauseMs + MARGIN_MS) * this.ms);
  }

  // The queue before a call (with what came in since the last) and after
  // it, against its average: the dip and the rise.
  swing(before, after) {
    this.windowRise = Math.max(this.windowRise, before - this.fill);
    this.windowDip = Math.max(this.windowDip, this.fill - after);
    if (this.windowDip > this.dip) {
      this.dip = this.windowDip;
      this.raise();
    }
  }

  // At every call, the device's pauses and cycle; once a second, the usual
  // dip and rise, what is forgotten of the deepest dip, and the target
  // lowered a little if less will do.
  watch() {
    const now = Date.now();
    if (this.lastCall) {
      const gap = now - this.lastCall;
      this.lastGapMs = gap;
      if (gap > this.pauseMs || now >= this.pauseEnd) {
        this.pauseMs = gap;
        this.pauseEnd = now + CATCH_UP_S * 1000;
        this.setLimit();
      }
      // A pause: the mean of the first twenty, then a running average: the
      // first start takes its ceiling from it, so one odd cycle among the
      // first few must not set it. A wait of over a tenth of a second is a
      // stall of the device (above), not one of its cycles.
      if (gap > this.pauseGap && gap <= CYCLE_MAX_MS)
        this.cycleMs += (gap - this.cycleMs) * Math.max(0.05, 1 / ++this.bursts);
    }
    this.lastCall = now;
    if (!this.started) {
      const ahead = currentTime * 1000 - now;
      if (this.aheadMost === null || ahead > this.aheadMost) this.aheadMost = ahead;
      this.behindMs = this.aheadMost - ahead;
    }
    if (currentTime < this.windowEnd) return;
    this.windowEnd = currentTime + 1;
    const forget = FORGET_MS * this.ms;
    this.dryMs = Math.max(0, this.dryMs - FORGET_MS);
    this.lateMs = Math.max(this.windowLate, this.lateMs - FORGET_MS);
    this.windowLate = 0;
    if (this.playing) {
      this.usualDip += (this.windowDip - this.usualDip) * USUAL;
      this.usualRise += (this.windowRise - this.usualRise) * USUAL;
    }
    this.quiet = this.windowDip >= this.dip - this.ms ? 0 : this.quiet + 1;
    if (this.quiet >= QUIET_S) this.dip = Math.max(this.windowDip, this.dip - forget);
    this.target = Math.max(this.wanted(), this.target - forget);
    this.raise();
    this.setLimit();
    this.windowDip = this.windowRise = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0],
      right = out[1] || out[0];
    const n = left.length;
    this.watch();
    if (!this.started && this.firstDelivery !== null && this.behindMs > CYCLE_MAX_MS) {
      // The device has stalled, and has yet to catch up on it (WebKit's,
      // starting, may stop for a second, then render at several times its
      // pace): what it does meanwhile says nothing of its usual pattern,
      // and sound started now would run dry. The watch starts again.
      this.firstDelivery = currentTime;
      this.pos = this.tail;
      this.fill = 0;
      this.dip = this.windowDip = this.windowRise = 0;
    }
    if (!this.playing && this.firstDelivery !== null) {
      // Not yet playing, or run dry: the queue as it would be if it played.
      if (this.fill === 0) this.fill = this.tail - this.pos;
      const before = this.tail - this.pos;
      this.pos += n * this.step;
      this.fill += (before - this.fill) * 0.05;
      this.swing(before, before - n * this.step);
    }
    const warm = this.firstDelivery !== null && currentTime - this.firstDelivery >= WARM_UP_S;
    if (!this.playing && warm && this.underruns === 0 && this.skips === 0 && !this.started) {
      // The first start: the usual dip and rise are those of the queue
      // watched until now.
      this.started = true;
      this.usualDip = this.dip;
      this.usualRise = this.windowRise;
      this.raise();
      this.startTarget = this.target;
    }
    if (!this.playing && warm && this.tail - this.head >= this.target + HALF) {
      this.playing = true;
      this.pos = this.tail - this.target;
      this.fill = this.target;
    }
    if (this.playing && this.tail - this.pos > this.limit) {
      this.stumble('skip', this.tail - this.pos);
      this.pos = this.tail - this.target;
      this.fill = this.target;
      ++this.skips;
    }
    if (this.playing) {
      const queued = this.tail - this.pos;
      this.fill += (queued - this.fill) * 0.01;
      // 0.3% a second of error: a millisecond too many is gone in a third of
      // a second.
      this.trim = Math.max(-2e-3, Math.min(2e-3, ((this.fill - this.target) / this.sourceRate) * 3));
      const step = this.step * (1 + this.trim);
      if (queued < n * step + HALF + 1) {
        this.stumble('underrun', queued);
        this.playing = false;
        ++this.underruns;
        this.dryMs = Math.min(MAX_DRY_MS, this.dryMs + UNDERRUN_RAISE_MS);
        // As a dip that leaves the target a few milliseconds short.
        const dip = this.target + (UNDERRUN_RAISE_MS - MARGIN_MS) * this.ms;
        this.windowDip = Math.max(this.windowDip, dip);
        this.dip = Math.max(this.dip, dip);
        this.raise();
        this.fill = 0;
      } else {
        this.swing(queued, queued - n * step);
        this.render(left, right, n, step);
      }
    }
    if (!this.playing) this.silence(left, right);
    if (++this.blocks % 16 === 0) {
      const fresh = this.stumblesFresh;
      this.stumblesFresh = false;
      this.port.postMessage({
        report: {
          pos: this.pos,
          time: currentTime,
          playing: this.playing,
          queued: this.tail - this.pos,
          underruns: this.underruns,
          skips: this.skips,
          trim: this.trim,
          target: this.target,
          limit: this.limit,
          cycleMs: this.cycleMs,
          startTarget: this.startTarget,
        },
        stumbles: fresh ? this.stumbles.slice() : undefined,
      });
    }
    return true;
  }

  // An underrun or skip as it was: when (the wall clock), what the queue
  // held and its target, the device's wait before this call and its longest
  // pause lately, how long ago the last sound came and how late it was then,
  // and (filled in when it comes) the same of the next sound (ms).
  stumble(kind, queued) {
    if (this.stumbles.length >= STUMBLES) return;
    const now = Date.now();
    this.stumbles.push({
      kind,
      wall: now,
      queuedMs: queued / this.ms,
      targetMs: this.target / this.ms,
      gapMs: this.lastGapMs,
      pauseMs: this.pauseMs,
      soundAgoMs: now - this.lastSoundAt,
      soundLateMs: this.lastSoundLate,
      lateMs: this.lateMs,
      cycleMs: this.cycleMs,
    });
    this.stumblesFresh = true;
  }

  silence(left, right) {
    left.fill(0);
    if (right !== left) right.fill(0);
    return true;
  }

  render(left, right, n, step) {
    const k = this.kernel,
      L = this.left,
      R = this.right,
      mask = QUEUE - 1;
    let pos = this.pos;
    for (let i = 0; i < n; ++i) {
      const i0 = Math.floor(pos);
      const p = (pos - i0) * PHASES;
      const p0 = Math.floor(p),
        w1 = p - p0,
        w0 = 1 - w1;
      const a = p0 * TAPS,
        b = a + TAPS;
      let l = 0,
        r = 0;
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
    if (tap.n === 0) {
      // counted from here
      tap.underruns = this.underruns;
      tap.skips = this.skips;
    }
    if (pos < tap.to && tap.n < tap.left.length) {
      tap.left[tap.n] = l;
      tap.right[tap.n] = r;
      ++tap.n;
      return;
    }
    const left = tap.left.slice(0, tap.n),
      right = tap.right.slice(0, tap.n);
    this.port.postMessage(
      {
        tapped: {
          left,
          right,
          rate: sampleRate,
          underruns: this.underruns - tap.underruns,
          skips: this.skips - tap.skips,
        },
      },
      [left.buffer, right.buffer],
    );
    this.tap = null;
  }
}

// Kernel tables: for each phase p/PHASES between two source frames, the
// TAPS weights of the frames around it. A sinc low-pass at `band` of the
// source's Nyquist frequency (less a margin), under a Blackman window, each
// table scaled to a gain of exactly 1.
function makeKernel(band) {
  const fc = 0.5 * band * 0.92; // cut-off, in cycles per source frame
  const k = new Float32Array((PHASES + 1) * TAPS);
  for (let p = 0; p <= PHASES; ++p) {
    const frac = p / PHASES;
    let sum = 0;
    for (let t = 0; t < TAPS; ++t) {
      const d = t - HALF + 1 - frac; // distance from the output position, in source frames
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

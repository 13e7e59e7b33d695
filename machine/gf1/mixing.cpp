// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The mixing of the voices into samples: each tick, every active voice's
// sample at its position, times its gain and pan, summed and clipped; and
// each tick the voice's position and volume ramp move on.
#include "machine/gf1/gf1.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/gf1/chip.h"

namespace gf1 {
namespace {

static_assert(std::endian::native == std::endian::little, "the mixer reads sample pairs as little-endian words");

// 16-bit voices: the chip keeps counting sample numbers, and the memory
// interface turns a sample number into a byte address inside the same
// 256 KB bank: bits 19..18 pick the bank, bits 16..0 count 16-bit words.
// (Bit 17 of the sample number falls off, as on the card.) Samples are
// little-endian.
inline uint32_t wide_byte_address(uint32_t sample) { return (sample & 0xC0000) | ((sample & 0x1FFFF) << 1); }

// Linear interpolation between two samples by a 9-bit fraction, in units of
// 1/512 of a sample: what the chip plays between two sample addresses.
inline int32_t interpolate(int32_t s0, int32_t s1, int32_t frac) { return s0 * 512 + (s1 - s0) * frac; }

// An 8-bit sample at 20.9 position `pos` with the next byte in memory, as
// a 16-bit value times 512. Both bytes come in one load: the memory holds a
// mirror of address 0 after its top, where the 20-bit address wraps.
inline int32_t sample8_at(const uint8_t* mem, uint32_t pos) {
  uint16_t pair;
  std::memcpy(&pair, mem + (pos >> 9), 2);
  const int32_t s0 = static_cast<int8_t>(pair & 0xFF);
  const int32_t s1 = static_cast<int8_t>(pair >> 8);
  return interpolate(s0, s1, static_cast<int32_t>(pos & 0x1FF)) * 256;
}

// Where a position that went `over` past one end of a loop of length `len`
// lands when it wraps to the other end, carrying the overshoot: forward from
// the loop's start, backward from its end. An overshoot of a whole loop or
// more (a step longer than the loop) keeps its remainder.
inline uint32_t wrapped_overshoot(uint32_t over, uint32_t len) { return over < len ? over : len ? over % len : 0; }

// The loop state machine of a voice's position, at the two ends of its loop.
// A step has taken the position from `from` to `to`, which has reached the
// loop's end going forward (to >= end) or its start going backward
// (to <= start). Returns where the position goes; `c`, the voice control,
// takes the new direction, the stop and the interrupt.
//
// Looping, it wraps to the other end (or, bidirectional, turns round),
// carrying the overshoot, and raises the interrupt if enabled. Not looping,
// with rollover (bit 2 of the ramp control) it keeps on going, the interrupt
// raised only as the end goes by; otherwise it stops at the end with the
// interrupt.
inline uint32_t reach_loop_end(uint32_t from, uint32_t to, uint8_t& c, uint32_t start, uint32_t end, bool rollover) {
  const uint32_t len = end > start ? end - start : 0;
  const uint32_t over = to - end;
  if (c & ctl_loop) {
    if (c & ctl_irq_enable) c |= ctl_irq_pending;
    if (!(c & ctl_bidir)) return start + wrapped_overshoot(over, len);
    c |= ctl_decreasing;
    return end - std::min(over, len);  // turn round at the end
  }
  if (rollover) {
    if (from < end && (c & ctl_irq_enable)) c |= ctl_irq_pending;
    return to & position_mask;
  }
  c |= ctl_stopped;
  if (c & ctl_irq_enable) c |= ctl_irq_pending;
  return end;
}

// The same going backward; `to` may be below 0.
inline uint32_t reach_loop_start(uint32_t from, int64_t to, uint8_t& c, uint32_t start, uint32_t end, bool rollover) {
  const uint32_t len = end > start ? end - start : 0;
  const uint32_t under = static_cast<uint32_t>(static_cast<int64_t>(start) - to);
  if (c & ctl_loop) {
    if (c & ctl_irq_enable) c |= ctl_irq_pending;
    if (!(c & ctl_bidir)) return end - wrapped_overshoot(under, len);
    c &= static_cast<uint8_t>(~ctl_decreasing);
    return start + std::min(under, len);  // turn round at the start
  }
  if (rollover) {
    if (from > start && (c & ctl_irq_enable)) c |= ctl_irq_pending;
    return static_cast<uint32_t>(to) & position_mask;
  }
  c |= ctl_stopped;
  if (c & ctl_irq_enable) c |= ctl_irq_pending;
  return start;
}

// The accumulated block as 16-bit samples: clipped and rounded to nearest.
void clip_and_round(const float* acc, int16_t* out, size_t samples) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  for (; i + 8 <= samples; i += 8) {
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i), lo), hi);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i + 4), lo), hi);
    const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < samples; ++i) out[i] = static_cast<int16_t>(std::lrint(std::clamp(acc[i], -32768.0f, 32767.0f)));
}

}  // namespace

double volume_gain(unsigned volume12) {
  if (volume12 == 0) return 0.0;
  if (volume12 > 4095) volume12 = 4095;
  return std::pow(1.002709201, static_cast<double>(volume12) - 4095.0);
}

Tables::Tables() {
  for (unsigned v = 0; v < 4096; ++v) gain[v] = static_cast<float>(volume_gain(v));
  // Constant power: left^2 + right^2 = 1 at every position.
  for (unsigned p = 0; p < 16; ++p) {
    pan_left[p] = static_cast<float>(std::sqrt((15.0 - p) / 15.0));
    pan_right[p] = static_cast<float>(std::sqrt(p / 15.0));
  }
}

const Tables& tables() {
  static const Tables t;
  return t;
}

void Card::render_block(int16_t* out, size_t frames) {
  ticks_ += frames;
  if (!(reset_ & reset_run)) {
    // Held in reset: time passes, nothing moves, nothing sounds.
    std::fill(out, out + 2 * frames, int16_t{0});
    return;
  }
  float* acc = acc_.data();
  std::fill(acc, acc + 2 * frames, 0.0f);
  const unsigned n = active_voices();
  for (unsigned i = 0; i < n; ++i) mix_voice(voices_[i], acc, frames);
  if (!(reset_ & reset_dac)) {
    std::fill(out, out + 2 * frames, int16_t{0});
    return;
  }
  clip_and_round(acc, out, 2 * frames);
}

// The voice's output before gain, as a 16-bit value times 512: the sample at the current
// position and the next one in memory (address + 1, also at the end of a
// loop, as the chip fetches it), mixed by the 9-bit fraction.
inline float Card::sample_at(const Voice& v) const {
  if (!(v.control & ctl_wide)) return static_cast<float>(sample8_at(dram_.data(), v.pos));
  const uint32_t a = v.pos >> 9;
  const uint32_t b0 = wide_byte_address(a);
  const uint32_t b1 = wide_byte_address((a + 1) & address_mask);
  const int32_t s0 = static_cast<int16_t>(dram_[b0] | (dram_[b0 + 1] << 8));
  const int32_t s1 = static_cast<int16_t>(dram_[b1] | (dram_[b1 + 1] << 8));
  return static_cast<float>(interpolate(s0, s1, static_cast<int32_t>(v.pos & 0x1FF)));
}

void Card::mix_voice(Voice& v, float* acc, size_t frames) {
  const Tables& t = tables();
  constexpr float unscale = 1.0f / 512.0f;
  const float pl = t.pan_left[v.pan] * unscale;
  const float pr = t.pan_right[v.pan] * unscale;
  if ((v.ramp_control & ctl_halted) == 0) {
    mix_ramping(v, pl, pr, acc, frames);
    return;
  }
  const float g = t.gain[v.volume];
  if ((v.control & ctl_halted) != 0) {
    mix_held(v, g, pl, pr, acc, frames);
    return;
  }
  // Fixed volume and running: the common case.
  const float gl = g * pl, gr = g * pr;
  const uint32_t step = v.fc >> 1;
  const uint32_t start = v.loop_start, end = v.loop_end;
  if ((v.control & (ctl_wide | ctl_loop | ctl_bidir | ctl_decreasing)) == ctl_loop && g != 0.0f && v.pos < end &&
      end > start && step < end - start) {
    mix_forward_loop8(v, gl, gr, acc, frames);
    return;
  }
  mix_running(v, g != 0.0f, gl, gr, acc, frames);
}

// A stopped voice at a fixed volume holds its sample at that volume.
void Card::mix_held(const Voice& v, float g, float pl, float pr, float* acc, size_t frames) const {
  if (g == 0.0f) return;
  const float s = sample_at(v) * g;
  for (size_t i = 0; i < frames; ++i) {
    acc[2 * i] += s * pl;
    acc[2 * i + 1] += s * pr;
  }
}

// An 8-bit forward loop at a fixed, audible volume, the intro's case, with
// the voice inside its loop and each tick moving less than the loop's
// length: the ticks up to the next wrap need no test. The state lives in
// locals here: stores to the voice's bytes could alias anything and would
// make the compiler reload every field each tick. Two passes: the voice's
// samples first, then the gains, a loop the compiler turns into vector code.
void Card::mix_forward_loop8(Voice& v, float gl, float gr, float* acc, size_t frames) {
  const uint8_t* mem = dram_.data();
  int32_t* samples = voice_samples_.data();
  const uint32_t step = v.fc >> 1;
  const uint32_t start = v.loop_start, end = v.loop_end;
  const bool rollover = (v.ramp_control & ramp_rollover) != 0;
  uint32_t pos = v.pos;
  uint8_t control = v.control;
  for (size_t i = 0; i < frames;) {
    // Ticks until the next wrap, and none of them needs the test.
    const size_t to_end = step ? (end - pos + step - 1) / step : frames;
    const size_t run = std::min(frames - i, std::max<size_t>(to_end, 1));
    for (const size_t stop = i + run; i < stop; ++i) {
      samples[i] = sample8_at(mem, pos);
      pos += step;
    }
    if (pos >= end) pos = reach_loop_end(pos - step, pos, control, start, end, rollover);
  }
  v.pos = pos;
  v.control = control;
  for (size_t i = 0; i < frames; ++i) {
    const float x = static_cast<float>(samples[i]);
    acc[2 * i] += x * gl;
    acc[2 * i + 1] += x * gr;
  }
}

// Any other running voice at a fixed volume, a tick at a time: its position
// moves on whether it sounds or not, and should it stop inside the block
// it holds its last sample from there on.
void Card::mix_running(Voice& v, bool audible, float gl, float gr, float* acc, size_t frames) {
  size_t i = 0;
  if (audible) {
    for (; i < frames; ++i) {
      const float s = sample_at(v);
      acc[2 * i] += s * gl;
      acc[2 * i + 1] += s * gr;
      if (step_position(v)) {
        ++i;
        break;
      }
    }
  } else {
    for (; i < frames; ++i)
      if (step_position(v)) {
        ++i;
        break;
      }
  }
  if (i < frames && audible) {
    // Stopped inside the block: hold the last sample.
    const float s = sample_at(v);
    for (; i < frames; ++i) {
      acc[2 * i] += s * gl;
      acc[2 * i + 1] += s * gr;
    }
  }
}

// Volume ramp running: the gain changes from tick to tick.
void Card::mix_ramping(Voice& v, float pl, float pr, float* acc, size_t frames) {
  const Tables& t = tables();
  for (size_t i = 0; i < frames; ++i) {
    const float g = t.gain[v.volume];
    if (g != 0.0f) {
      const float s = sample_at(v) * g;
      acc[2 * i] += s * pl;
      acc[2 * i + 1] += s * pr;
    }
    if ((v.control & ctl_halted) == 0) step_position(v);
    if ((v.ramp_control & ctl_halted) == 0) step_ramp(v);
  }
}

// Advances a running voice by one tick: FC / 1024 samples, which in 20.9
// fixed point is FC / 2 (bit 0 of FC is not used). Returns true when the
// voice has just stopped.
//
// The boundary tests are "reached", not "passed": forward pos >= end,
// backward pos <= start. The loop end is the first address after the loop,
// so a loop 0..256 plays samples 0..255 and lasts exactly 256 samples at any
// step; testing pos > end would play the sample at the end address as well
// whenever the step lands on it exactly, and the loop would run long.
// Wrapping carries the overshoot, so the pitch does not depend on how the
// step divides the loop.
inline bool Card::step_position(Voice& v) {
  const uint32_t step = v.fc >> 1;
  const uint32_t start = v.loop_start, end = v.loop_end;
  const bool rollover = (v.ramp_control & ramp_rollover) != 0;
  uint8_t c = v.control;
  if (!(c & ctl_decreasing)) {
    const uint32_t p = v.pos + step;  // below 2^30: no overflow
    if (p < end) {
      v.pos = p;  // end < 2^29, so p needs no mask
      return false;
    }
    v.pos = reach_loop_end(v.pos, p, c, start, end, rollover);
  } else {
    if (v.pos > start + step) {
      v.pos -= step;
      return false;
    }
    v.pos = reach_loop_start(v.pos, static_cast<int64_t>(v.pos) - step, c, start, end, rollover);
  }
  v.control = c;
  return (c & ctl_stopped) != 0;  // it was running
}

// One tick of the volume ramp. The step (bits 5..0 of the rate, in units of
// the 12-bit volume) is applied every 1, 8, 64 or 512 ticks. The ramp runs
// between start and end (the top 8 bits of the 12-bit volume, start the
// lower); bit 6 of the control picks the direction.
void Card::step_ramp(Voice& v) {
  static constexpr uint16_t periods[4] = {1, 8, 64, 512};
  if (++v.ramp_count < periods[v.ramp_rate >> 6]) return;
  v.ramp_count = 0;
  const int step = v.ramp_rate & 0x3F;
  const int lo = v.ramp_start << 4, hi = v.ramp_end << 4;
  const int span = std::max(hi - lo, 0);
  uint8_t c = v.ramp_control;
  int vol = v.volume;
  if (!(c & ctl_decreasing)) {
    vol += step;
    if (vol >= hi) {
      const int over = vol - hi;
      if (c & ctl_loop) {
        if (c & ctl_bidir) {
          vol = hi - std::min(over, span);
          c |= ctl_decreasing;
        } else {
          vol = lo + (span ? over % span : 0);
        }
      } else {
        vol = hi;
        c |= ctl_stopped;
      }
      if (c & ctl_irq_enable) c |= ctl_irq_pending;
    }
  } else {
    vol -= step;
    if (vol <= lo) {
      const int under = lo - vol;
      if (c & ctl_loop) {
        if (c & ctl_bidir) {
          vol = lo + std::min(under, span);
          c &= static_cast<uint8_t>(~ctl_decreasing);
        } else {
          vol = hi - (span ? under % span : 0);
        }
      } else {
        vol = lo;
        c |= ctl_stopped;
      }
      if (c & ctl_irq_enable) c |= ctl_irq_pending;
    }
  }
  v.volume = static_cast<uint16_t>(std::clamp(vol, 0, 4095));
  v.ramp_control = c;
}

}  // namespace gf1

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/gf1/gf1.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gf1 {
namespace {

// Bits shared by the voice control (0x00) and volume ramp control (0x0D).
constexpr uint8_t ctl_stopped = 0x01;
constexpr uint8_t ctl_stop = 0x02;
constexpr uint8_t ctl_wide = 0x04;  // voice: 16-bit data; ramp: rollover
constexpr uint8_t ctl_loop = 0x08;
constexpr uint8_t ctl_bidir = 0x10;
constexpr uint8_t ctl_irq_enable = 0x20;
constexpr uint8_t ctl_decreasing = 0x40;
constexpr uint8_t ctl_irq_pending = 0x80;
constexpr uint8_t ctl_halted = ctl_stopped | ctl_stop;
constexpr uint8_t ramp_rollover = ctl_wide;

// Reset register (0x4C).
constexpr uint8_t reset_run = 0x01;
constexpr uint8_t reset_dac = 0x02;

static_assert(std::endian::native == std::endian::little, "the mixer reads sample pairs as little-endian words");

constexpr uint32_t address_mask = 0xFFFFF;          // 20 address lines
constexpr uint32_t position_mask = (1u << 29) - 1;  // 20.9 fixed point
constexpr size_t block_frames = 1024;

// Gain and pan tables, built once and never written again.
struct Tables {
  float gain[4096];
  float pan_left[16];
  float pan_right[16];
  Tables() {
    for (unsigned v = 0; v < 4096; ++v) gain[v] = static_cast<float>(volume_gain(v));
    // Constant power: left^2 + right^2 = 1 at every position.
    for (unsigned p = 0; p < 16; ++p) {
      pan_left[p] = static_cast<float>(std::sqrt((15.0 - p) / 15.0));
      pan_right[p] = static_cast<float>(std::sqrt(p / 15.0));
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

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

}  // namespace

double volume_gain(unsigned volume12) {
  if (volume12 == 0) return 0.0;
  if (volume12 > 4095) volume12 = 4095;
  return std::pow(1.002709201, static_cast<double>(volume12) - 4095.0);
}

Card::Card(uint16_t base, uint32_t dram_bytes)
    : base_(base),
      dram_bytes_(dram_bytes),
      // Always the full 20-bit space plus guard bytes, all zero: bytes past
      // the installed memory are never written, so they read back as 0 and
      // the mixer needs no bounds checks.
      dram_(max_dram_bytes + 2, 0),
      acc_(2 * block_frames, 0.0f),
      voice_samples_(block_frames, 0),
      out_(2 * block_frames, 0) {
  if (base < 0x200 || base > 0x260 || (base & 0x0F) != 0)
    throw std::invalid_argument("gf1::Card: base must be 0x200, 0x210, ..., 0x260");
  if (dram_bytes > max_dram_bytes) throw std::invalid_argument("gf1::Card: at most 1 MB of sample memory");
  tables();
}

bool Card::claims(uint16_t port) const {
  if (port < base_) return false;
  const uint16_t off = static_cast<uint16_t>(port - base_);
  return off == port_mix_control || off == port_irq_status || (off >= port_voice_select && off <= port_dram);
}

unsigned Card::active_voices() const { return std::max<unsigned>((active_reg_ & 0x1F) + 1u, min_active_voices); }

VoiceView Card::voice(unsigned index) const {
  const Voice& v = voices_[index % voice_count];
  return VoiceView{v.control,  v.fc,     v.loop_start, v.loop_end, v.ramp_rate,   v.ramp_start,
                   v.ramp_end, v.volume, v.pos,        v.pan,      v.ramp_control};
}

bool Card::irq_line() const { return (reset_ & 0x04) != 0 && irq_status() != 0; }

uint8_t Card::irq_status() const {
  uint8_t s = 0;
  for (const Voice& v : voices_) {
    if (v.control & ctl_irq_pending) s |= 0x20;
    if (v.ramp_control & ctl_irq_pending) s |= 0x40;
  }
  return s;
}

// ---------------------------------------------------------------- ports

uint8_t Card::read8(uint16_t port) {
  if (!claims(port)) return 0xFF;
  switch (port - base_) {
    case port_irq_status:
      return irq_status();
    case port_voice_select:
      return voice_select_;
    case port_register_select:
      return register_select_;
    case port_data_low:
      return static_cast<uint8_t>(register_value(register_select_, false));
    case port_data_high:
      return static_cast<uint8_t>(register_value(register_select_, true) >> 8);
    case port_dram:
      // Past the installed memory the array is zero.
      return dram_[dram_address_];
    default:
      // Mix control is write-only and 3X6 drives nothing.
      return 0xFF;
  }
}

void Card::write8(uint16_t port, uint8_t value) {
  if (!claims(port)) return;
  switch (port - base_) {
    case port_mix_control:
      mix_control_ = value;
      break;
    case port_voice_select:
      voice_select_ = value & 0x1F;
      break;
    case port_register_select:
      register_select_ = value;
      break;
    case port_data_low:
      data_low_ = value;  // latched until the high byte arrives
      break;
    case port_data_high:
      execute_write(static_cast<uint16_t>((value << 8) | data_low_));
      break;
    case port_dram:
      if (dram_address_ < dram_bytes_) {
        dram_[dram_address_] = value;
        // The byte after the top of memory mirrors address 0, where the
        // 20-bit address wraps, so the mixer can fetch a sample pair with
        // one load.
        if (dram_address_ == 0) dram_[max_dram_bytes] = value;
      }
      break;
    default:
      break;
  }
}

void Card::write16(uint16_t port, uint16_t value) {
  if (claims(port) && port - base_ == port_data_low) {
    data_low_ = static_cast<uint8_t>(value);
    execute_write(value);
    return;
  }
  write8(port, static_cast<uint8_t>(value));
  write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

bool Card::write_changes_sound(uint16_t port, bool word) const {
  if (!claims(port)) return false;
  switch (port - base_) {
    case port_voice_select:
    case port_register_select:
      return false;
    case port_data_low:
      if (!word) return false;  // latched until the high byte arrives
      [[fallthrough]];
    case port_data_high:
      switch (register_select_) {
        case reg_dma_control:
        case reg_dram_address_low:
        case reg_dram_address_high:
        case reg_timer_control:
        case reg_timer1_count:
        case reg_timer2_count:
        case reg_sampling_control:
          return false;
        default:
          return true;
      }
    default:
      return true;  // mix control, sample memory
  }
}

// Executes the selected register. 16-bit registers take the whole value;
// 8-bit registers take the byte that arrived at 3X5 (the high byte).
void Card::execute_write(uint16_t value) {
  const uint8_t reg = register_select_;
  const uint8_t byte = static_cast<uint8_t>(value >> 8);
  if (reg <= reg_ramp_control) {
    write_voice_register(voices_[voice_select_], reg, value);
    return;
  }
  switch (reg) {
    case reg_active_voices:
      active_reg_ = byte;
      mixing_rate_ = mixing_rate_for(active_voices());
      break;
    case reg_dma_control:
      dma_control_ = byte;
      break;
    case reg_dram_address_low:
      dram_address_ = (dram_address_ & 0xF0000) | value;
      break;
    case reg_dram_address_high:
      dram_address_ = (dram_address_ & 0x0FFFF) | (static_cast<uint32_t>(byte & 0x0F) << 16);
      break;
    case reg_timer_control:
      timer_control_ = byte;
      break;
    case reg_timer1_count:
      timer1_count_ = byte;
      break;
    case reg_timer2_count:
      timer2_count_ = byte;
      break;
    case reg_sampling_control:
      sampling_control_ = byte;
      break;
    case reg_reset: {
      uint8_t r = byte & 0x07;
      // Coming out of reset the DAC and interrupt enables start cleared,
      // whatever was written; programs write 1 and then 7 (or 3).
      if (!(reset_ & reset_run) && (r & reset_run)) r = reset_run;
      reset_ = r;
      break;
    }
    default:
      break;  // read-only numbers (0x80 and up) and unused ones
  }
}

void Card::write_voice_register(Voice& v, uint8_t reg, uint16_t value) {
  const uint8_t byte = static_cast<uint8_t>(value >> 8);
  switch (reg) {
    case reg_voice_control:
    case reg_ramp_control: {
      uint8_t& ctl = reg == reg_voice_control ? v.control : v.ramp_control;
      // Bit 7 is status: it stays until the interrupt is taken (0x8F) or
      // the program disables the interrupt.
      uint8_t pending = (byte & ctl_irq_enable) ? (ctl & ctl_irq_pending) : 0;
      ctl = static_cast<uint8_t>((byte & 0x7F) | pending);
      if (reg == reg_ramp_control) v.ramp_count = 0;
      break;
    }
    case reg_frequency:
      v.fc = value;
      break;
    case reg_loop_start_high:
      v.loop_start = (v.loop_start & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16);
      break;
    case reg_loop_start_low:
      v.loop_start = (v.loop_start & ~0xFFFFu) | (value & 0xFFE0u);
      break;
    case reg_loop_end_high:
      v.loop_end = (v.loop_end & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16);
      break;
    case reg_loop_end_low:
      v.loop_end = (v.loop_end & ~0xFFFFu) | (value & 0xFFE0u);
      break;
    case reg_ramp_rate:
      v.ramp_rate = byte;
      break;
    case reg_ramp_start:
      v.ramp_start = byte;
      break;
    case reg_ramp_end:
      v.ramp_end = byte;
      break;
    case reg_volume:
      v.volume = value >> 4;
      break;
    case reg_position_high:
      v.pos = (v.pos & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16);
      break;
    case reg_position_low:
      v.pos = (v.pos & ~0xFFFFu) | value;
      break;
    case reg_pan:
      v.pan = byte & 0x0F;
      break;
    default:
      break;
  }
}

// The value a register read returns, as a 16-bit word: 16-bit registers in
// full (3X4 low byte, 3X5 high byte), 8-bit registers in the high byte (3X5).
// `consume` is set for a read of 3X5, which is what takes an interrupt.
uint16_t Card::register_value(uint8_t reg, bool consume) {
  auto hi = [](unsigned b) {
    return static_cast<uint16_t>((b & 0xFF) << 8);
  };
  const Voice& v = voices_[voice_select_];
  switch (reg) {
    case reg_read + reg_voice_control:
      return hi(v.control);
    case reg_read + reg_frequency:
      return v.fc;
    case reg_read + reg_loop_start_high:
      return static_cast<uint16_t>(v.loop_start >> 16);
    case reg_read + reg_loop_start_low:
      return static_cast<uint16_t>(v.loop_start);
    case reg_read + reg_loop_end_high:
      return static_cast<uint16_t>(v.loop_end >> 16);
    case reg_read + reg_loop_end_low:
      return static_cast<uint16_t>(v.loop_end);
    case reg_read + reg_ramp_rate:
      return hi(v.ramp_rate);
    case reg_read + reg_ramp_start:
      return hi(v.ramp_start);
    case reg_read + reg_ramp_end:
      return hi(v.ramp_end);
    case reg_read + reg_volume:
      return static_cast<uint16_t>(v.volume << 4);
    case reg_read + reg_position_high:
      return static_cast<uint16_t>(v.pos >> 16);
    case reg_read + reg_position_low:
      return static_cast<uint16_t>(v.pos);
    case reg_read + reg_pan:
      return hi(v.pan);
    case reg_read + reg_ramp_control:
      return hi(v.ramp_control);
    case reg_read + reg_active_voices:
      return hi(0xC0u | (active_reg_ & 0x1Fu));
    case reg_irq_source: {
      // The lowest voice with an interrupt pending; bit 7 clear = wave
      // interrupt, bit 6 clear = volume ramp interrupt. 0xC0: none.
      for (unsigned i = 0; i < voice_count; ++i) {
        Voice& w = voices_[i];
        const bool wave = w.control & ctl_irq_pending;
        const bool ramp = w.ramp_control & ctl_irq_pending;
        if (!wave && !ramp) continue;
        uint8_t r = static_cast<uint8_t>(0xC0 | i);
        if (wave) r &= 0x7F;
        if (ramp) r &= 0xBF;
        if (consume) {
          w.control &= static_cast<uint8_t>(~ctl_irq_pending);
          w.ramp_control &= static_cast<uint8_t>(~ctl_irq_pending);
        }
        return hi(r);
      }
      return hi(0xC0);
    }
    case reg_dma_control: {
      // No DMA is modelled, so bit 6 (the transfer-done interrupt) is only
      // what the program wrote; a read takes it.
      const uint8_t r = dma_control_;
      if (consume) dma_control_ &= 0xBF;
      return hi(r);
    }
    case reg_sampling_control: {
      const uint8_t r = sampling_control_;
      if (consume) sampling_control_ &= 0xBF;
      return hi(r);
    }
    case reg_dram_address_low:
      return static_cast<uint16_t>(dram_address_);
    case reg_dram_address_high:
      return hi(dram_address_ >> 16);
    case reg_timer_control:
      return hi(timer_control_);
    case reg_timer1_count:
      return hi(timer1_count_);
    case reg_timer2_count:
      return hi(timer2_count_);
    case reg_reset:
      return hi(reset_);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- time

void Card::set_sink(Sink sink, void* user) {
  sink_ = sink;
  sink_user_ = user;
}

void Card::run_until(uint64_t time_ns) {
  if (time_ns <= time_ns_) return;
  uint64_t dt = time_ns - time_ns_;
  time_ns_ = time_ns;
  constexpr uint64_t ns_per_s = 1'000'000'000;
  // Whole ticks = (carry + dt * rate) / 1e9, the remainder carried on. In
  // pieces of at most a second so the product stays far inside 64 bits.
  // The carry is a fraction of a tick, so it stays valid when the rate changes.
  while (dt > 0) {
    const uint64_t piece = std::min(dt, ns_per_s);
    dt -= piece;
    const uint64_t num = tick_carry_ + piece * mixing_rate_;
    uint64_t n = num / ns_per_s;
    tick_carry_ = num % ns_per_s;
    while (n > 0) {
      const size_t m = static_cast<size_t>(std::min<uint64_t>(n, block_frames));
      render_block(out_.data(), m);
      if (sink_) sink_(sink_user_, out_.data(), m);
      n -= m;
    }
  }
}

void Card::render(int16_t* stereo, size_t frames) {
  while (frames > 0) {
    const size_t m = std::min(frames, block_frames);
    render_block(stereo, m);
    stereo += 2 * m;
    frames -= m;
  }
}

// ---------------------------------------------------------------- mixing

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
  // Clip and round to nearest.
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  for (; i + 8 <= 2 * frames; i += 8) {
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i), lo), hi);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i + 4), lo), hi);
    const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < 2 * frames; ++i) out[i] = static_cast<int16_t>(std::lrint(std::clamp(acc[i], -32768.0f, 32767.0f)));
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
  const bool ramping = (v.ramp_control & ctl_halted) == 0;
  if (!ramping) {
    const float g = t.gain[v.volume];
    if ((v.control & ctl_halted) != 0) {
      // A stopped voice holds its sample at its volume.
      if (g == 0.0f) return;
      const float s = sample_at(v) * g;
      for (size_t i = 0; i < frames; ++i) {
        acc[2 * i] += s * pl;
        acc[2 * i + 1] += s * pr;
      }
      return;
    }
    // Fixed volume and running: the common case.
    const float gl = g * pl, gr = g * pr;
    const uint8_t c = v.control;
    const uint32_t step = v.fc >> 1;
    const uint32_t start = v.loop_start, end = v.loop_end;
    if ((c & (ctl_wide | ctl_loop | ctl_bidir | ctl_decreasing)) == ctl_loop && g != 0.0f && v.pos < end &&
        end > start && step < end - start) {
      // An 8-bit forward loop, the intro's case. Each tick moves less than
      // the loop's length, so the ticks up to the next wrap need no test.
      // The state lives in locals here: stores to the voice's bytes could
      // alias anything and would make the compiler reload every field each
      // tick. Two passes: the voice's samples first, then the gains, a loop
      // the compiler turns into vector code.
      const uint8_t* mem = dram_.data();
      int32_t* samples = voice_samples_.data();
      const bool rollover = (v.ramp_control & ramp_rollover) != 0;
      uint32_t pos = v.pos;
      uint8_t control = c;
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
      return;
    }
    size_t i = 0;
    if (g != 0.0f) {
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
    if (i < frames && g != 0.0f) {
      // Stopped inside the block: hold the last sample.
      const float s = sample_at(v);
      for (; i < frames; ++i) {
        acc[2 * i] += s * gl;
        acc[2 * i + 1] += s * gr;
      }
    }
    return;
  }
  // Volume ramp running: the gain changes from tick to tick.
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

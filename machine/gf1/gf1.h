// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A software model of the GF1 synthesizer: the wavetable chip of the
// Gravis UltraSound, with its on-card sample memory, seen through the card's
// I/O ports.
//
// The model is a plain object: no threads, no mutable globals. The caller
// owns the locking (the host drives it from the emulated CPU and from the
// audio thread under one mutex).
//
// What it models: the 32 voices (8- and 16-bit samples, looping forward and
// bidirectional, the volume ramps, pan), the active-voice count and the
// mixing rate it sets, the sample memory and its address registers, the
// voice and ramp interrupts as the status ports and register 0x8F report
// them, and the reset register.
//
// What it does not model:
// - DMA: register 0x41 holds what was written and reads it back; no transfer
//   takes place and its interrupt is never raised;
// - the timers: registers 0x45..0x47 hold what was written; they never count
//   or interrupt;
// - sampling (recording): register 0x49 holds what was written;
// - the mix control register at the base port (line in and out, microphone,
//   the IRQ and DMA latches) is kept but has no effect: the reset register's
//   output enable alone gates the output;
// - the IRQ and DMA channel selection (base + 0x00B), the MIDI port (base +
//   0x100, 0x101), the joystick and the board's mixer: those ports are not
//   claimed;
// - the analogue side: the output is the exact mix, with no DAC noise or
//   filtering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gf1 {

// Offsets of the ports from the card's base.
constexpr uint16_t port_mix_control = 0x000;
constexpr uint16_t port_irq_status = 0x006;
constexpr uint16_t port_voice_select = 0x102;
constexpr uint16_t port_register_select = 0x103;
constexpr uint16_t port_data_low = 0x104;
constexpr uint16_t port_data_high = 0x105;
constexpr uint16_t port_dram = 0x107;

// The synthesizer's registers, as the card's published map numbers them:
// selected on 3X3, written through 3X4 (16 bits) or 3X5 (8 bits, in the high
// byte). A voice register (0x00..0x0D) acts on the voice selected on 3X2 and
// reads back at its number + 0x80.
enum Register : uint8_t {
  reg_voice_control = 0x00,    // stopped, stop, 16-bit, loop, bidirectional, irq enable, direction, irq pending
  reg_frequency = 0x01,        // FC: position step of FC/1024 samples a tick
  reg_loop_start_high = 0x02,  // sample address bits 19..7
  reg_loop_start_low = 0x03,   // address bits 6..0 and 4 fraction bits
  reg_loop_end_high = 0x04,
  reg_loop_end_low = 0x05,
  reg_ramp_rate = 0x06,   // bits 5..0 step, bits 7..6 every 1, 8, 64 or 512 ticks
  reg_ramp_start = 0x07,  // top 8 bits of the 12-bit volume
  reg_ramp_end = 0x08,
  reg_volume = 0x09,             // 12-bit volume in bits 15..4
  reg_position_high = 0x0A,      // current position bits 19..7
  reg_position_low = 0x0B,       // bits 6..0 and 9 fraction bits
  reg_pan = 0x0C,                // 0..15
  reg_ramp_control = 0x0D,       // as voice control; bit 2 is rollover
  reg_active_voices = 0x0E,      // 0xC0 | (voices - 1)
  reg_dma_control = 0x41,        // read: takes the DMA interrupt
  reg_dram_address_low = 0x43,   // sample memory address bits 15..0
  reg_dram_address_high = 0x44,  // bits 19..16
  reg_timer_control = 0x45,
  reg_timer1_count = 0x46,
  reg_timer2_count = 0x47,
  reg_sampling_control = 0x49,  // read: takes the sampling interrupt
  reg_reset = 0x4C,             // bit 0 run, bit 1 output enable, bit 2 interrupt enable
  reg_read = 0x80,              // added to a voice register's number: read it
  reg_irq_source = 0x8F,        // read: the voice with an interrupt pending, taken
};

constexpr uint32_t default_dram_bytes = 1u << 20;  // 1 MB
constexpr uint32_t max_dram_bytes = 1u << 20;      // 20 address lines
constexpr unsigned voice_count = 32;
constexpr unsigned min_active_voices = 14;

// Mixing rate of the chip for a number of active voices: it visits one voice
// every 1.619695497 us, so the rate is 1e6 / (1.619695497 * voices),
// truncated. Fewer than 14 voices run as fast as 14.
constexpr unsigned mixing_rate_for(unsigned voices) {
  if (voices < min_active_voices) voices = min_active_voices;
  if (voices > voice_count) voices = voice_count;
  return static_cast<unsigned>(1'000'000.0 / (1.619695497 * voices));
}

// How a sample address is split over a pair of address registers
// (loop start 0x02/0x03, loop end 0x04/0x05, current position 0x0A/0x0B).
constexpr uint16_t address_high(uint32_t address) { return static_cast<uint16_t>((address >> 7) & 0x1FFF); }
constexpr uint16_t address_low(uint32_t address) { return static_cast<uint16_t>((address & 0x7F) << 9); }

// Linear gain of a 12-bit volume: 4,096 steps of a factor 1.002709201
// (about 0.0235 dB each), 4095 is full scale, 0 is silence.
double volume_gain(unsigned volume12);

// Read-only view of one voice. Addresses are 20.9 fixed point: the sample
// address in bits 28..9, the fraction in bits 8..0. Loop points hold only
// 4 fraction bits (bits 8..5); bits 4..0 are always zero.
struct VoiceView {
  uint8_t control;       // 0x00
  uint16_t frequency;    // 0x01
  uint32_t loop_start;   // 0x02/0x03, 20.9
  uint32_t loop_end;     // 0x04/0x05, 20.9
  uint8_t ramp_rate;     // 0x06
  uint8_t ramp_start;    // 0x07
  uint8_t ramp_end;      // 0x08
  uint16_t volume;       // 0x09 >> 4: the 12-bit volume
  uint32_t position;     // 0x0A/0x0B, 20.9
  uint8_t pan;           // 0x0C
  uint8_t ramp_control;  // 0x0D
};

// Where the card sits as it leaves the factory.
constexpr uint16_t factory_base = 0x220;

class Card {
 public:
  // base: 0x200, 0x210, ..., 0x260. dram_bytes: installed sample memory,
  // 0 .. 1 MB. Anything else throws std::invalid_argument.
  explicit Card(uint16_t base = factory_base, uint32_t dram_bytes = default_dram_bytes);

  uint16_t base() const { return base_; }

  // The ports the card answers: base+0x000 (mix control), base+0x006 (IRQ
  // status) and base+0x102..base+0x107. The rest of the card's range is
  // left to the bus, which reads 0xFF there.
  bool claims(uint16_t port) const;
  uint8_t read8(uint16_t port);
  void write8(uint16_t port, uint8_t value);
  // At base+0x104 both data bytes arrive together and the selected register
  // executes once as a 16-bit write; at any other port this is two byte
  // writes, low byte first.
  void write16(uint16_t port, uint16_t value);

  // Whether a write (8 or 16 bits) at `port` can change what the card plays
  // from now on. Selecting a voice or a register, latching a low byte, and
  // the registers of sample addressing, timers, DMA and sampling do not; a
  // driver need only bring the card's time up to date before the others.
  bool write_changes_sound(uint16_t port, bool word) const;

  // Time. The card keeps its own clock in nanoseconds since construction;
  // run_until(t) renders from the card's time up to t at the current mixing
  // rate into the sink (in blocks). Ticks are counted exactly: the fraction
  // of a tick left over is carried to the next call, across changes of the
  // mixing rate too. t before the card's time does nothing. Call it before
  // every port access so writes land on the right sample. The sink is
  // called from inside run_until and must not call back into the card.
  using Sink = void (*)(void* user, const int16_t* stereo, size_t frames);  // interleaved L,R
  void set_sink(Sink sink, void* user);
  void run_until(uint64_t time_ns);
  uint64_t time_ns() const { return time_ns_; }
  uint64_t ticks() const { return ticks_; }              // mixing ticks rendered so far
  unsigned mixing_rate() const { return mixing_rate_; }  // Hz

  // Renders `frames` ticks of interleaved stereo directly. Does not move the
  // clock that run_until keeps; meant for tests and benchmarks.
  void render(int16_t* stereo, size_t frames);

  // Inspection.
  VoiceView voice(unsigned index) const;
  std::span<const uint8_t> dram() const { return {dram_.data(), dram_bytes_}; }
  uint32_t dram_address() const { return dram_address_; }
  unsigned active_voices() const;
  uint8_t mix_control() const { return mix_control_; }
  uint8_t reset_register() const { return reset_; }
  // The card's interrupt line: master enable (0x4C bit 2) and a pending
  // wave or volume-ramp interrupt on some voice.
  bool irq_line() const;

 private:
  struct Voice {
    uint32_t pos = 0;         // 20.9
    uint32_t loop_start = 0;  // 20.9, bits 4..0 zero
    uint32_t loop_end = 0;    // 20.9, bits 4..0 zero
    uint16_t fc = 0;
    uint16_t volume = 0;      // 12-bit
    uint16_t ramp_count = 0;  // ticks since the last ramp step
    uint8_t control = 0x03;
    uint8_t ramp_control = 0x03;
    uint8_t ramp_rate = 0;
    uint8_t ramp_start = 0;
    uint8_t ramp_end = 0;
    uint8_t pan = 7;
  };

  // Ports and registers (ports.cpp).
  void execute_write(uint16_t value);
  void write_voice_register(Voice& v, uint8_t reg, uint16_t value);
  uint16_t register_value(uint8_t reg, bool consume);
  static uint16_t voice_register_value(const Voice& v, uint8_t reg);
  uint16_t irq_source(bool consume);
  uint16_t global_register_value(uint8_t reg, bool consume);
  uint8_t irq_status() const;

  // Mixing (mixing.cpp).
  void render_block(int16_t* out, size_t frames);
  void mix_voice(Voice& v, float* acc, size_t frames);
  void mix_held(const Voice& v, float g, float pl, float pr, float* acc, size_t frames) const;
  void mix_forward_loop8(Voice& v, float gl, float gr, float* acc, size_t frames);
  void mix_running(Voice& v, bool audible, float gl, float gr, float* acc, size_t frames);
  void mix_ramping(Voice& v, float pl, float pr, float* acc, size_t frames);
  bool step_position(Voice& v);  // returns true when the voice stopped
  void step_ramp(Voice& v);
  float sample_at(const Voice& v) const;

  uint16_t base_;
  uint32_t dram_bytes_;
  // Always 1 MB + 2 guard bytes. Zero beyond dram_bytes_, except that
  // dram_[1 MB] mirrors address 0 (see the mixer).
  std::vector<uint8_t> dram_;
  std::vector<float> acc_;              // mixing accumulator, one block
  std::vector<int32_t> voice_samples_;  // one voice's samples, one block
  std::vector<int16_t> out_;            // run_until's output block

  Voice voices_[voice_count];
  uint8_t voice_select_ = 0;
  uint8_t register_select_ = 0;
  uint8_t data_low_ = 0;
  uint8_t mix_control_ = 0;
  uint8_t reset_ = 0;
  uint8_t active_reg_ = min_active_voices - 1;
  uint8_t dma_control_ = 0;
  uint8_t timer_control_ = 0;
  uint8_t timer1_count_ = 0;
  uint8_t timer2_count_ = 0;
  uint8_t sampling_control_ = 0;
  uint32_t dram_address_ = 0;

  unsigned mixing_rate_ = mixing_rate_for(min_active_voices);
  uint64_t time_ns_ = 0;
  uint64_t tick_carry_ = 0;  // (ns * Hz) left over, always below 1e9
  uint64_t ticks_ = 0;
  Sink sink_ = nullptr;
  void* sink_user_ = nullptr;
};

}  // namespace gf1

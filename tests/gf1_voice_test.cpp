// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the voices play: pitch, loops, volume and pan laws, interpolation,
// clipping and volume ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/gf1_driver.h"

namespace gf1::test {
namespace {

constexpr uint16_t full_volume = 0xFFF0;  // 12-bit volume 4095

// Member order matters: d is initialised from card, so card must be constructed first. The
// constructor starts the card, so a test that needs the power-on state has to build its own Card
// and Driver, as the reset test below does.
struct Rig {
  Card card;
  Driver d{card};
  Rig() { d.start(); }
  std::vector<int16_t> render(size_t frames) {
    // Frames are interleaved left, right, so a frame takes two values and channel n of frame i
    // sits at 2 * i + n.
    std::vector<int16_t> out(2 * frames);
    card.render(out.data(), frames);
    return out;
  }
  // Output of one tick.
  std::pair<int, int> tick() {
    // This advances the card by a tick, so a second call sees whatever the voice has moved on to.
    const auto out = render(1);
    return {out[0], out[1]};
  }
};

TEST(Voice, Fc294LoopsAt46Point16PerSecond) {
  // The intro's drone: 15 voices, a 256-sample pulse wave looping, FC 294.
  Rig r;
  r.d.set_active_voices(15);
  std::vector<int8_t> pulse(256);
  // One positive half and one negative half give a single rising crossing per loop, at the jump
  // from the last sample back to the first.
  for (int i = 0; i < 256; ++i) pulse[i] = i < 128 ? 100 : -100;
  r.d.poke_bytes(0, pulse);
  setup_voice(r.d, 0, 0, 256, 0, 294, 60000, 8, 0x08);

  const unsigned rate = r.card.mixing_rate();
  ASSERT_EQ(rate, 41160u);
  const auto out = r.render(10 * rate);
  // Rising zero crossings of the left channel, one per loop.
  long first = -1, last = -1, count = 0;
  for (size_t i = 1; i < out.size() / 2; ++i) {
    // The pulse starts positive, so the first crossing comes only at the first wrap; about 461 are
    // expected in ten seconds.
    if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++count;
    }
  }
  ASSERT_GT(count, 400);
  // Dividing count - 1 whole loops by the time between the outer crossings keeps the partial loops
  // at either end out of the rate. Expected: a step of 294/1024 sample makes a loop 256 * 1024 /
  // 294 = 891.6 ticks, and 41160 / 891.6 = 46.16.
  const double loops_per_second = (count - 1) / (static_cast<double>(last - first) / rate);
  EXPECT_NEAR(loops_per_second, 46.16, 0.01);
}

struct StepCase {
  const char* what;
  // Bits as the cases use them: 0x01 stopped, 0x08 loop, 0x10 bidirectional, 0x20 interrupt
  // enable, 0x40 decreasing, 0x80 interrupt raised. The card itself changes 0x01, 0x40 and 0x80,
  // which is why the control value is compared after the run.
  uint8_t control;
  uint8_t ramp_control;
  uint32_t start, end;  // whole samples
  uint32_t pos;         // 20.9
  uint16_t fc;
  int ticks;
  uint32_t expected_pos;  // 20.9
  uint8_t expected_control;
};

// Nine fraction bits make 512 units a sample. FC 1024 is one sample per tick, so a tick adds FC /
// 2 units: 294 adds 147, and 1025 adds the same 512 as 1024.
constexpr uint32_t fx(double samples) { return static_cast<uint32_t>(samples * 512); }

// Two cases traced: 199.5 + 1280/1024 = 200.75 is 0.75 past the end, so a forward loop lands on
// 100.75. A bidirectional voice going 199 + 1.5 = 200.5 is reflected to 199.5 and gains the
// decreasing bit, 0x18 becoming 0x58.
TEST(Voice, PositionStepsAndLoopBoundaries) {
  const StepCase cases[] = {
      {"wrap carries the overshoot", 0x08, 0x03, 100, 200, fx(199.5), 1280, 1, fx(100.75), 0x08},
      {"reaching the end wraps", 0x08, 0x03, 100, 200, fx(199), 1024, 1, fx(100), 0x08},
      {"wrap with interrupt", 0x28, 0x03, 100, 200, fx(199.5), 1024, 1, fx(100.5), 0xA8},
      {"no interrupt before the wrap", 0x28, 0x03, 100, 200, fx(150), 1024, 49, fx(199), 0x28},
      {"loop 0..256 lasts 256 ticks", 0x08, 0x03, 0, 256, 0, 1024, 256, 0, 0x08},
      {"... and plays sample 255 last", 0x08, 0x03, 0, 256, 0, 1024, 255, fx(255), 0x08},
      {"overshoot longer than the loop", 0x08, 0x03, 10, 12, fx(11), 5 * 1024, 1, fx(10), 0x08},
      {"bit 0 of FC is not used", 0x08, 0x03, 0, 256, 0, 1025, 1, fx(1), 0x08},
      {"FC 294 steps 294/1024", 0x08, 0x03, 0, 1000, 0, 294, 1024, fx(294), 0x08},
      {"bidirectional turns at the end", 0x18, 0x03, 100, 200, fx(199), 1536, 1, fx(199.5), 0x58},
      {"bidirectional turns at the start", 0x58, 0x03, 100, 200, fx(101), 1536, 1, fx(100.5), 0x18},
      {"decreasing loop wraps to the end", 0x48, 0x03, 100, 200, fx(100.5), 1024, 1, fx(199.5), 0x48},
      {"decreasing moves down", 0x48, 0x03, 100, 200, fx(150), 1024, 10, fx(140), 0x48},
      {"one-shot stops at the end", 0x00, 0x03, 100, 200, fx(199.5), 1024, 5, fx(200), 0x01},
      {"one-shot with interrupt", 0x20, 0x03, 100, 200, fx(199.5), 1024, 1, fx(200), 0xA1},
      {"decreasing one-shot stops at start", 0x40, 0x03, 100, 200, fx(100.5), 1024, 1, fx(100), 0x41},
      {"rollover keeps going", 0x20, 0x07, 100, 200, fx(199.5), 1024, 2, fx(201.5), 0xA0},
      {"stopped voice stays", 0x03, 0x03, 100, 200, fx(150), 1024, 10, fx(150), 0x03},
  };
  // Silent and audible voices take different paths through the mixer.
  for (uint16_t volume : {uint16_t{0}, full_volume}) {
    for (const StepCase& c : cases) {
      Rig r;
      // The voice is set up stopped and its real control value is written last, so it starts with
      // position and ramp control already in place and moves for exactly c.ticks ticks.
      setup_voice(r.d, 0, c.start, c.end, 0, c.fc, volume, 0, 0x03);
      r.d.reg8(0x0D, c.ramp_control);
      r.d.set_position_fixed(c.pos);
      r.d.reg8(0x00, c.control);
      r.render(c.ticks);
      EXPECT_EQ(r.card.voice(0).position, c.expected_pos)
          << c.what << ", volume " << volume << ": " << r.card.voice(0).position / 512.0;
      EXPECT_EQ(r.card.voice(0).control, c.expected_control) << c.what << ", volume " << volume;
    }
  }
}

TEST(Voice, ForwardLoopPeriodIsExactAtAnyStep) {
  // With the overshoot carried, N loops of length L at step s take
  // N * L / s ticks exactly whenever that is whole.
  for (uint16_t volume : {uint16_t{0}, full_volume}) {
    // FC 3072 and 1536 do not divide the loop evenly: at 3 samples a tick the first wrap comes at
    // 258, so 2 must be carried over. Dropping it would leave the voice off position 0 at the end.
    for (uint16_t fc : {uint16_t{1024}, uint16_t{3 * 1024}, uint16_t{512}, uint16_t{1536}}) {
      Rig r;
      setup_voice(r.d, 0, 0, 256, 0, fc, volume, 0, 0x08);
      // Three loops are 768 samples, which takes 768, 256, 1536 and 512 ticks for the four FC
      // values, all whole.
      const int ticks = 3 * 256 * 1024 / fc;
      r.render(ticks);
      EXPECT_EQ(r.card.voice(0).position, 0u) << "FC " << fc << ", volume " << volume;
    }
  }
}

TEST(Voice, VolumeLaw) {
  // A stopped voice holding a full-scale sample, panned hard left.
  auto level = [](uint16_t volume) {
    Rig r;
    r.d.poke(0, 127);
    // A stopped voice still sounds the sample it holds, so a single tick measures the gain without
    // any movement.
    setup_voice(r.d, 0, 0, 16, 0, 0, volume, 0, 0x03);
    return r.tick();
  };
  EXPECT_EQ(level(0), std::make_pair(0, 0)) << "volume 0 is silent";
  EXPECT_EQ(level(0x000F), std::make_pair(0, 0)) << "the low 4 bits are not volume";
  // 8-bit samples are scaled by 256 to the 16-bit output, so full volume passes 127 as 32512.
  EXPECT_EQ(level(full_volume).first, 127 * 256);
  // 256 steps: a factor 1.002709201^256, about 6.02 dB.
  const double half = level(static_cast<uint16_t>((4095 - 256) << 4)).first / double(127 * 256);
  EXPECT_NEAR(20 * std::log10(half), -6.02, 0.01);
  // The intro's 60000 against 40000: 1250 steps, about 29.4 dB.
  const double ratio = double(level(60000).first) / level(40000).first;
  // The registers hold 12-bit volumes 3750 and 2500 above their low 4 bits. The quieter output is
  // only about 433, so half a unit of rounding shifts the ratio by some 0.03, within the
  // tolerance.
  EXPECT_NEAR(ratio, std::pow(1.002709201, 1250), 0.05);
  // The gain function is asked directly because at volume 1 the output would be about half a unit,
  // too small to measure as an integer.
  EXPECT_NEAR(20 * std::log10(volume_gain(4095) / volume_gain(1)), 96.3, 0.1);
}

// The gains are sqrt((15 - pan) / 15) and sqrt(pan / 15), whose squares add up to 1, so power
// stays constant across the positions. With 15 steps there is no exact centre: pan 8 leans
// slightly right.
TEST(Voice, PanLaw) {
  struct Case {
    uint8_t pan;
    double left, right;
  };
  const Case cases[] = {{0, 1.0, 0.0},
                        {15, 0.0, 1.0},
                        {8, std::sqrt(7.0 / 15), std::sqrt(8.0 / 15)},
                        {4, std::sqrt(11.0 / 15), std::sqrt(4.0 / 15)}};
  for (const Case& c : cases) {
    Rig r;
    r.d.poke(0, 127);
    setup_voice(r.d, 0, 0, 16, 0, 0, full_volume, c.pan, 0x03);
    const auto [l, rt] = r.tick();
    EXPECT_NEAR(l, 127 * 256 * c.left, 1.0) << "pan " << int{c.pan};
    EXPECT_NEAR(rt, 127 * 256 * c.right, 1.0) << "pan " << int{c.pan};
  }
}

TEST(Voice, InterpolatesWithTheNextByteInMemory) {
  struct Case {
    uint32_t pos;  // 20.9
    int expected;
  };
  // Memory: [10] = 0, [11] = 100, [12] = -100. At the loop's last sample the
  // partner is the byte after it in memory, not the loop start.
  const Case cases[] = {{fx(10), 0},           {fx(10) + 128, 6400}, {fx(10) + 256, 12800},
                        {fx(10) + 511, 25550}, {fx(11), 25600},      {fx(11.5), 0}};
  for (const Case& c : cases) {
    Rig r;
    r.d.poke_bytes(10, {0, 100, -100});
    // At 11.5 the right partner gives (100 - 100) / 2 = 0; mixing with this byte instead would
    // give 75 * 256 = 19200.
    r.d.poke(2, 50);  // the loop start, which must not take part
    setup_voice(r.d, 0, 2, 12, 0, 0, full_volume, 0, 0x03);
    r.d.set_position_fixed(c.pos);
    EXPECT_NEAR(r.tick().first, c.expected, 1) << c.pos / 512.0;
  }
}

TEST(Voice, InterpolationWrapsAtTheTopOfMemory) {
  // The partner of the last byte of the 20-bit space is address 0, for a
  // playing voice and a stopped one, whatever memory is installed.
  for (uint32_t size : {default_dram_bytes, 256u * 1024}) {
    for (uint8_t control : {uint8_t{0x08}, uint8_t{0x03}}) {
      Card card(0x220, size);
      Driver d{card};
      d.start();
      d.poke(0, 100);
      setup_voice(d, 0, 0xFFFF0, 0xFFFFF, 0, 0, full_volume, 0, control);
      // The position set next is half a sample past 0xFFFFF, so the end has to lie beyond it or
      // the looping voice would already be over its boundary.
      d.reg16(0x05, 0xFFE0);  // loop end 0xFFFFF + 15/16
      d.set_position_fixed((0xFFFFFu << 9) | 256);
      std::vector<int16_t> out(2);
      card.render(out.data(), 1);
      // The top byte contributes 0 and address 0 holds 100, so halfway between them is 50.
      EXPECT_NEAR(out[0], 50 * 256, 1) << size << " bytes, control " << int{control};
    }
  }
}

TEST(Voice, SixteenBitDataUsesTheCardsAddressTranslation) {
  Rig r;
  // Sample 0x40005 of a 16-bit voice is the word at byte 0x4000A of bank 1.
  r.d.poke_bytes(0x4000A, {0x34, 0x12, 0x34, 0x22});
  // This is a decoy at the untranslated address: a fetch that used the sample number as a byte
  // address would pick it up.
  r.d.poke(0x40005, 0x7F);
  setup_voice(r.d, 0, 0, 16, 0, 0, full_volume, 0, 0x07);
  r.d.set_position_fixed((0x40005u << 9) | 256);
  EXPECT_NEAR(r.tick().first, (0x1234 + 0x2234) / 2, 1);

  // A running 16-bit loop in bank 0.
  Rig s;
  const int16_t words[4] = {1000, -2000, 3000, -32000};
  for (int i = 0; i < 4; ++i) {
    // Words are stored low byte first.
    s.d.poke(2 * i, static_cast<uint8_t>(words[i]));
    s.d.poke(2 * i + 1, static_cast<uint8_t>(words[i] >> 8));
  }
  // Control 0x0C is loop plus the 16-bit flag 0x04. Start and end count words here, so 0 to 4
  // covers eight bytes, and at full volume the words come out unscaled.
  setup_voice(s.d, 0, 0, 4, 0, 1024, full_volume, 0, 0x0C);
  const auto out = s.render(8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], words[i % 4]) << i;
}

TEST(Voice, LoudVoicesClip) {
  struct Case {
    int8_t sample;
    int voices;
    int expected;
  };
  // Four voices at 127 add up to 130048 and are held at 32767, while two at 50 reach 25600
  // untouched. A single -128 gives exactly -32768, the lowest value that fits.
  const Case cases[] = {{127, 4, 32767}, {-128, 4, -32768}, {50, 2, 25600}, {-128, 1, -32768}};
  for (const Case& c : cases) {
    Rig r;
    r.d.poke(0, static_cast<uint8_t>(c.sample));
    for (int v = 0; v < c.voices; ++v) setup_voice(r.d, static_cast<uint8_t>(v), 0, 16, 0, 0, full_volume, 0, 0x03);
    const auto [l, rt] = r.tick();
    EXPECT_EQ(l, c.expected) << int{c.sample} << " x" << c.voices;
    EXPECT_EQ(rt, 0);
  }
}

TEST(Voice, OnlyActiveVoicesAreMixed) {
  Rig r;
  r.d.poke(0, 100);
  setup_voice(r.d, 20, 0, 16, 0, 0, full_volume, 0, 0x03);
  EXPECT_EQ(r.tick().first, 0) << "voice 20 with 14 active";
  // Voices 0 to 20 are now mixed, and voice 20 sounds with the settings it was given while
  // inactive.
  r.d.set_active_voices(21);
  EXPECT_EQ(r.tick().first, 100 * 256);
}

struct RampCase {
  const char* what;
  uint8_t control;
  // The low 6 bits are the step and the top 2 choose a period of 1, 8, 64 or 512 ticks. 0x4A is 10
  // every 8 ticks, so 80 ticks add 100.
  uint8_t rate;
  // These are the top 8 bits of a 12-bit volume: 0x10 means 0x100.
  uint8_t start, end;
  uint16_t volume;  // 12-bit
  int ticks;
  uint16_t expected_volume;
  uint8_t expected_control;
};

// In the looping case five steps of 63 take 0x100 to 571, which is 59 past the end at 0x200, so
// the ramp resumes at 0x100 + 59. The bidirectional one turns back to 0x200 - 59 and sets its
// decreasing bit.
TEST(Voice, VolumeRamps) {
  const RampCase cases[] = {
      {"up, every tick", 0x00, 0x3F, 0x10, 0x80, 0x100, 10, 0x100 + 630, 0x00},
      {"up to the end and stop", 0x00, 0x3F, 0x10, 0x80, 0x100, 40, 0x800, 0x01},
      {"up with interrupt", 0x20, 0x3F, 0x10, 0x80, 0x100, 40, 0x800, 0xA1},
      {"down to the start and stop", 0x40, 0x3F, 0x10, 0x80, 0x800, 40, 0x100, 0x41},
      {"every 8 ticks", 0x00, 0x4A, 0x10, 0xF0, 0x100, 80, 0x100 + 100, 0x00},
      {"every 64 ticks", 0x00, 0x85, 0x10, 0xF0, 0x100, 640, 0x100 + 50, 0x00},
      {"every 512 ticks", 0x00, 0xC1, 0x10, 0xF0, 0x100, 1024, 0x102, 0x00},
      {"looping", 0x08, 0x3F, 0x10, 0x20, 0x100, 5, 0x100 + 59, 0x08},
      {"bidirectional", 0x18, 0x3F, 0x10, 0x20, 0x100, 5, 0x200 - 59, 0x58},
      {"stopped ramp holds", 0x03, 0x3F, 0x10, 0x80, 0x100, 40, 0x100, 0x03},
  };
  for (const RampCase& c : cases) {
    Rig r;
    setup_voice(r.d, 0, 0, 16, 0, 0, static_cast<uint16_t>(c.volume << 4), 0, 0x03);
    r.d.reg8(0x06, c.rate);
    r.d.reg8(0x07, c.start);
    r.d.reg8(0x08, c.end);
    // Writing the ramp control last lets the ramp run with its rate and limits already set. The
    // voice itself is stopped, which does not stop its ramp.
    r.d.reg8(0x0D, c.control);
    r.render(c.ticks);
    EXPECT_EQ(r.card.voice(0).volume, c.expected_volume) << c.what;
    EXPECT_EQ(r.card.voice(0).ramp_control, c.expected_control) << c.what;
  }
}

TEST(Voice, RampChangesTheSoundTickByTick) {
  Rig r;
  r.d.poke(0, 127);
  setup_voice(r.d, 0, 0, 16, 0, 0, static_cast<uint16_t>(0xF00 << 4), 0, 0x03);
  r.d.reg8(0x06, 0x3F);
  r.d.reg8(0x07, 0x00);
  r.d.reg8(0x08, 0xFF);
  r.d.reg8(0x0D, 0x00);
  const auto out = r.render(8);
  for (int i = 0; i < 8; ++i) {
    // Frame 0 still has the starting volume, since each step is heard from the following tick. The
    // limit 0xFF stands for 0xFF0 = 4080, reached at frame 4, where 3840 + 4 * 63 = 4092 is cut
    // back.
    const double expected = 127 * 256 * volume_gain(std::min(0xF00 + 63 * i, 0xFF0));
    EXPECT_NEAR(out[2 * i], expected, 1.0) << i;
  }
}

TEST(Voice, ResetHoldsAndDacGatesTheOutput) {
  Card card;
  Driver d{card};
  d.poke(0, 100);
  // Both samples of the loop are equal, so the level checked at the end does not depend on where
  // the voice has got to.
  d.poke(1, 100);
  setup_voice(d, 0, 0, 2, 0, 1024, full_volume, 0, 0x08);
  std::vector<int16_t> out(2 * 100);
  auto silent = [&] {
    for (int16_t s : out)
      if (s != 0) return false;
    return true;
  };

  card.render(out.data(), 100);  // power-on: held in reset
  EXPECT_TRUE(silent());
  EXPECT_EQ(card.voice(0).position, 0u) << "voices do not move in reset";
  EXPECT_EQ(card.ticks(), 100u) << "time still passes";

  d.reg8(0x4C, 1);  // running, DAC off
  // An odd count is needed: the loop is two samples long at one per tick, so 100 ticks would end
  // on 0 and look like a voice that never moved. The last frame of the buffer keeps its zeros from
  // the render before.
  card.render(out.data(), 99);
  EXPECT_TRUE(silent());
  EXPECT_EQ(card.voice(0).position, fx(1)) << "voices move with the DAC off";

  // Bit 0 lets the card run and bit 1 opens the DAC; the voice settings written during reset are
  // still in force.
  d.reg8(0x4C, 3);
  card.render(out.data(), 10);
  EXPECT_EQ(out[0], 100 * 256);
}

}  // namespace
}  // namespace gf1::test

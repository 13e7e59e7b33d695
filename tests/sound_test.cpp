// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's side of the sound card: the probe, the set-up sequence, the
// voices and the pulse wave, seen as port traces and as the card's state.
#include <algorithm>

#include "tests/intro_fixture.h"

namespace {

bool in_card_range(uint16_t port) { return (port >= 0x200 && port <= 0x26F) || (port >= 0x300 && port <= 0x36F); }

struct NoCard : IntroFixture {};

TEST_F(NoCard, FourProbesThenNothing) {
  trace();
  sound_setup();
  EXPECT_EQ(sound_present, 0);
  EXPECT_EQ(port_base, 0x280);
  // Each probe: reset pulse (two register writes around eight delay reads),
  // one sample write and one sample read, at bases 0x200, 0x220, 0x240, 0x260.
  std::vector<uint16_t> dram_writes, dram_reads;
  size_t delay_reads = 0;
  for (const auto& a : accesses) {
    if (a.port == 0x300 && a.kind == pc::PortAccess::in8) ++delay_reads;
    if ((a.port & 0xF) == 0x7 && a.kind == pc::PortAccess::out8) dram_writes.push_back(a.port);
    if ((a.port & 0xF) == 0x7 && a.kind == pc::PortAccess::in8) dram_reads.push_back(a.port);
  }
  EXPECT_EQ(dram_writes, (std::vector<uint16_t>{0x307, 0x327, 0x347, 0x367}));
  EXPECT_EQ(dram_reads, dram_writes);
  EXPECT_EQ(delay_reads, 4u * 8);

  // The rest of a run touches neither the card's ports nor the delay port.
  accesses.clear();
  build_wave_tables();
  for (int f = 0; f < 600; ++f) update_pulse();
  voice_set_volume(1, 60000);
  card_init();
  EXPECT_TRUE(
      std::none_of(accesses.begin(), accesses.end(), [](const pc::PortAccess& a) { return in_card_range(a.port); }));
  EXPECT_EQ(pulse_width, 1);
}

TEST(CardBases, FoundOnlyAtTheBasesTheProbeTries) {
  for (uint16_t base = 0x200; base <= 0x260; base += 0x10) {
    SCOPED_TRACE(base);
    pc::Machine m(pc::MachineConfig{true, base, 0, nullptr});
    pc::Machine::Scope scope(m);
    intro_load();
    sound_detect();
    const bool tried = base % 0x20 == 0;
    EXPECT_EQ(sound_present, tried ? 1 : 0);
    EXPECT_EQ(port_base, tried ? base : 0x280);
    // The probe's test byte stays at sample address 0.
    if (tried) m.card()->inspect([](gf1::Card& c) { EXPECT_EQ(c.dram()[0], 0xAA); });
  }
}

struct WithCard : IntroFixture {
  WithCard() : IntroFixture(uint16_t(0x220)) {}
};

TEST_F(WithCard, InitialisationRunsInOrderWithInterruptsOff) {
  sound_detect();
  ASSERT_EQ(sound_present, 1);
  trace();
  card_init();
  ASSERT_FALSE(accesses.empty());
  for (const auto& a : accesses) EXPECT_FALSE(a.interrupts_enabled) << std::hex << a.port;
  EXPECT_TRUE(machine.bus().interrupts_enabled());

  // The register writes in order, as (register, value); voice selects as (0x100 | voice).
  std::vector<std::pair<int, int>> writes;
  int reg = -1;
  for (const auto& a : accesses) {
    if (a.kind == pc::PortAccess::out8 && a.port == 0x323)
      reg = a.value;
    else if (a.kind == pc::PortAccess::out8 && a.port == 0x322)
      writes.push_back({0x100 | a.value, 0});
    else if (a.kind == pc::PortAccess::out8 && a.port == 0x325)
      writes.push_back({reg, a.value});
    else if (a.kind == pc::PortAccess::out16 && a.port == 0x324)
      writes.push_back({reg, a.value});
    else if (a.kind == pc::PortAccess::out8 && a.port == 0x220)
      writes.push_back({0x1000, a.value});
  }
  std::vector<std::pair<int, int>> expected = {{0x4C, 0}, {0x4C, 1}, {0x41, 0}, {0x45, 0}, {0x49, 0}, {0x0E, 0xCE}};
  for (int v = 14; v >= 1; --v) expected.insert(expected.end(), {{0x100 | v, 0}, {0x00, 3}, {0x0D, 3}});
  expected.push_back({0x4C, 7});
  for (int v = 14; v >= 1; --v) expected.insert(expected.end(), {{0x100 | v, 0}, {0x06, 0x3F}, {0x09, 0}});
  expected.push_back({0x1000, 1});
  expected.push_back({0x4C, 3});
  EXPECT_EQ(writes, expected);

  // Reads: delays, the interrupt status port, and two rounds of clearing.
  size_t delay = 0, status = 0;
  std::vector<int> cleared;
  for (size_t i = 0; i < accesses.size(); ++i) {
    const auto& a = accesses[i];
    if (a.kind != pc::PortAccess::in8) continue;
    if (a.port == 0x300) ++delay;
    if (a.port == 0x226) ++status;
    if (a.port == 0x325) cleared.push_back(accesses[i - 1].value);
  }
  EXPECT_EQ(delay, 16u);  // card_reset's and card_init's own
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(cleared, (std::vector<int>{0x41, 0x49, 0x8F, 0x41, 0x49, 0x8F}));

  machine.card()->inspect([](gf1::Card& c) {
    EXPECT_EQ(c.active_voices(), 15u);
    EXPECT_EQ(c.mixing_rate(), 41160u);
    EXPECT_EQ(c.reset_register(), 3);
    for (unsigned v = 1; v <= 14; ++v) {
      EXPECT_EQ(c.voice(v).control & 3, 3) << v;
      EXPECT_EQ(c.voice(v).volume, 0) << v;
    }
  });
}

TEST_F(WithCard, VoiceStartLeavesTheVoiceLoopingAtVolumeZero) {
  sound_detect();
  trace();
  voice_start(1, 294);
  for (const auto& a : accesses) EXPECT_FALSE(a.interrupts_enabled);
  EXPECT_TRUE(machine.bus().interrupts_enabled());
  machine.card()->inspect([](gf1::Card& c) {
    const gf1::VoiceView v = c.voice(1);
    EXPECT_EQ(v.volume, 0);
    EXPECT_EQ(v.position, 0u);
    EXPECT_EQ(v.loop_start, 0u);
    EXPECT_EQ(v.loop_end, 256u << 9);
    EXPECT_EQ(v.pan, 8);
    EXPECT_EQ(v.frequency, 294);
    EXPECT_EQ(v.control, 8);
  });
}

TEST_F(WithCard, SampleMemoryPokeAndPeek) {
  sound_detect();
  for (uint32_t a : {0u, 255u, 0x12345u, 0xFFFFFu}) {
    dram_poke(a, uint8_t(a * 7));
    EXPECT_EQ(dram_peek(a), uint8_t(a * 7)) << a;
  }
}

// The pulse wave in sample memory after frame n.
std::vector<uint8_t> wave_after(pc::Machine& m, int n) {
  for (int f = 0; f < n; ++f) update_pulse();
  std::vector<uint8_t> w;
  m.card()->inspect([&](gf1::Card& c) { w.assign(c.dram().begin(), c.dram().begin() + 256); });
  return w;
}

TEST_F(WithCard, PulseWidthSweepsThroughTheWave) {
  sound_setup();
  struct Case {
    int frames, low;  // after this many frames, this many 0x80 samples lead
  };
  int done = 0;
  for (const Case c : {Case{1, 1}, {2, 2}, {254, 254}, {255, 255}, {256, 254}, {508, 2}, {509, 1}, {510, 2}}) {
    SCOPED_TRACE(c.frames);
    const std::vector<uint8_t> w = wave_after(machine, c.frames - done);
    done = c.frames;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(w[size_t(i)], i < c.low ? 0x80 : 0x7F) << i;
  }
}

}  // namespace

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole runs of the intro on a virtual clock: the phases, the palette the
// screen shows in each frame, the drone's volume and the credit.
#include <cstdio>
#include <map>
#include <string>

#include "tests/intro_fixture.h"
#include "tests/support/png_read.h"

namespace {

struct Frame {
  uint64_t retrace;
  std::vector<int> dac;  // colours 0..48 when the frame was presented
};

struct IntroRun {
  int exit_code = -1;
  std::vector<Frame> frames;
  std::vector<uint16_t> volumes;  // every value written to voice 1's volume register
  std::string console;
  size_t keys_left = 0;
};

IntroRun run_intro(uint64_t key_at, std::optional<uint16_t> card = std::nullopt, int keys_before = 0) {
  IntroRun r;
  std::FILE* out = std::tmpfile();
  pc::Machine m(pc::MachineConfig{true, card, key_at, out});
  for (int i = 0; i < keys_before; ++i) m.keyboard().push(0x1E61);
  m.vga().on_scanout([&](const pc::Scanout& s) {
    if (s.presented) r.frames.push_back({s.retraces, std::vector<int>(s.dac->begin(), s.dac->begin() + 147)});
  });
  uint8_t reg = 0, voice = 0;
  if (card) {
    const uint16_t base = *card;
    m.bus().set_tracer([&, base](const pc::PortAccess& a) {
      if (a.kind == pc::PortAccess::out8 && a.port == base + 0x102) voice = uint8_t(a.value);
      if (a.kind == pc::PortAccess::out8 && a.port == base + 0x103) reg = uint8_t(a.value);
      if (a.kind == pc::PortAccess::out16 && a.port == base + 0x104 && reg == 0x09 && voice == 1)
        r.volumes.push_back(a.value);
    });
  }
  r.exit_code = m.run(intro_program);
  r.keys_left = m.keyboard().size();
  std::fflush(out);
  std::rewind(out);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) r.console.append(buf, n);
  std::fclose(out);
  return r;
}

TEST(Sequencer, PhaseLengthsFollowTheKey) {
  for (const uint64_t n : {1ull, 10ull, 64ull, 65ull, 66ull, 100ull, 300ull}) {
    SCOPED_TRACE(n);
    const IntroRun r = run_intro(n);
    EXPECT_EQ(r.exit_code, 0);
    const uint64_t phase2 = std::max<uint64_t>(1, n > 64 ? n - 64 : 0);
    ASSERT_EQ(r.frames.size(), 64 + phase2 + 34);
    // One frame presented per retrace, frames counted from 1.
    for (size_t i = 0; i < r.frames.size(); ++i) ASSERT_EQ(r.frames[i].retrace, i + 1);
    EXPECT_EQ(r.keys_left, 0u);
  }
}

TEST(Sequencer, ThePaletteOfEveryFrame) {
  const IntroRun r = run_intro(80);
  ASSERT_EQ(r.frames.size(), 80u + 34);
  for (size_t f = 0; f < r.frames.size(); ++f) {
    const int k = int(f) + 1;
    for (int i = 0; i < 147; ++i) {
      int expected;
      if (k <= 64)
        expected = std::max<int>(target_palette[i], 63 - k);  // the fade-in step comes before the picture
      else if (k <= 80)
        expected = target_palette[i];
      else
        expected = std::max(0, target_palette[i] - 2 * (k - 80));
      ASSERT_EQ(r.frames[f].dac[size_t(i)], expected) << "frame " << k << " component " << i;
    }
  }
  // The first picture already carries one step: colour 0 is (62, 62, 62).
  EXPECT_EQ(r.frames[0].dac[0], 62);
}

TEST(Sequencer, KeysBeforeTheLoopWaitAndOnlyOneIsTaken) {
  // Keys already waiting at start-up end the loop after its first frame; the
  // shutdown removes one of them and leaves the rest in the buffer.
  const IntroRun r = run_intro(0, std::nullopt, 3);
  EXPECT_EQ(r.frames.size(), 64u + 1 + 34);
  EXPECT_EQ(r.keys_left, 2u);
}

TEST(Sequencer, DroneVolumeSwellsHoldsAndSinks) {
  const IntroRun r = run_intro(100, 0x220);
  // voice_start sets 0; 64 fade-in frames; 34 fade-out frames; card_init
  // zeroes it at shutdown (and at start-up before voice_start).
  std::vector<uint16_t> expected;
  expected.push_back(0);  // card_init at start-up
  expected.push_back(0);  // voice_start
  uint16_t v = 40000;
  for (int f = 0; f < 64; ++f) {
    v = uint16_t(std::min(60000, v + 1200));
    expected.push_back(v);
  }
  EXPECT_EQ(expected[2 + 15], 59200);
  EXPECT_EQ(expected[2 + 16], 60000);
  for (int f = 0; f < 34; ++f) {
    v = uint16_t(v - 600);
    expected.push_back(v);
  }
  EXPECT_EQ(v, 39600);
  expected.push_back(0);  // card_init at shutdown
  EXPECT_EQ(r.volumes, expected);
}

TEST(Sequencer, CreditMessageBytesAndTheirTranslation) {
  const std::string raw(credit_message);
  const std::string expected_raw = std::string("Intro by Glent & Zo'71\r\n\n") + "\xFE Pale Tern Productions \xFE " +
                                   telephone_number + " \xFE\n\r$";
  EXPECT_EQ(raw, expected_raw);
  EXPECT_EQ(raw.find('$'), raw.size() - 1);

  const IntroRun r = run_intro(70);
  const std::string square = "\xE2\x96\xA0";  // U+25A0
  EXPECT_EQ(r.console, std::string("Intro by Glent & Zo'71\r\n\n") + square + " Pale Tern Productions " + square +
                           " " + telephone_number + " " + square + "\n\r");
}

}  // namespace

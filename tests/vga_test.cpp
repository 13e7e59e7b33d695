// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The VGA model: its DAC, its screen memory and mode sets, and the vertical
// retrace the intro's wait_retrace sees, on a virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/pc/machine.h"
#include "machine/pc/vga.h"
#include "intro/display.h"
#include "platform/platform.h"

namespace {

TEST(Vga, DacTakesThreeComponentsPerColourAndKeepsSixBits) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  vga.out8(0x3C8, 254);
  for (uint8_t v : {1, 2, 3, 4, 5, 0xFF}) vga.out8(0x3C9, v);
  EXPECT_EQ(vga.dac()[254 * 3 + 0], 1);
  EXPECT_EQ(vga.dac()[254 * 3 + 2], 3);
  EXPECT_EQ(vga.dac()[255 * 3 + 0], 4);
  EXPECT_EQ(vga.dac()[255 * 3 + 2], 0x3F);
  vga.out8(0x3C9, 9);  // the index wraps to colour 0
  EXPECT_EQ(vga.dac()[0], 9);
  vga.out8(0x3C7, 254);
  EXPECT_EQ(vga.in8(0x3C9), 1);
  EXPECT_EQ(vga.in8(0x3C9), 2);
}

TEST(Vga, ModeSetClearsTheScreen) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  std::vector<uint8_t> src(64000, 7);
  vga.set_mode(vga_graphics_mode);
  vga.screen_copy(src.data());
  EXPECT_EQ(vga.screen()[63999], 7);
  vga.set_mode(vga_graphics_mode);
  EXPECT_EQ(vga.screen()[63999], 0);
}

// Given the places to write its pictures, the VGA writes each new one (a
// frame, the screen a mode set clears) into the next and shows it there,
// and leaves the one it showed before as it was.
TEST(Vga, WritesEachNewPictureWhereTheHostPlacesIt) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  std::vector<std::vector<uint8_t>> places(3, std::vector<uint8_t>(64000, 0xEE));
  size_t next = 0;
  vga.set_screen_memory([&] { return places[next++ % places.size()].data(); });
  std::vector<const uint8_t*> shown;
  vga.on_scanout([&](const pc::Scanout& s) { shown.push_back(s.pixels); });
  vga.set_mode(vga_graphics_mode);
  std::vector<uint8_t> src(64000, 7);
  vga.screen_copy(src.data());
  src.assign(64000, 9);
  vga.screen_copy(src.data());
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(shown[i], places[i].data()) << i;
  EXPECT_EQ(vga.screen(), places[2].data());
  EXPECT_EQ(places[0], std::vector<uint8_t>(64000, 0));
  EXPECT_EQ(places[1], std::vector<uint8_t>(64000, 7));
  EXPECT_EQ(places[2], std::vector<uint8_t>(64000, 9));
}

TEST(Vga, ModeSetLoadsTheBiosPalette) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  vga.out8(0x3C8, 0);
  for (int i = 0; i < 768; ++i) vga.out8(0x3C9, 0x15);
  vga.set_mode(vga_graphics_mode);
  // Spot checks across the table's parts: EGA colours, the grey ramp, the
  // three intensities of the hue wheels, the blacks at the end.
  struct Entry {
    int index, r, g, b;
  };
  for (const Entry e : {Entry{0, 0, 0, 0},
                        {1, 0, 0, 42},
                        {6, 42, 21, 0},
                        {15, 63, 63, 63},
                        {17, 5, 5, 5},
                        {31, 63, 63, 63},
                        {32, 0, 0, 63},
                        {49, 0, 63, 16},
                        {103, 45, 49, 63},
                        {104, 0, 0, 28},
                        {175, 20, 22, 28},
                        {176, 0, 0, 16},
                        {247, 11, 12, 16},
                        {248, 0, 0, 0},
                        {255, 0, 0, 0}}) {
    SCOPED_TRACE("colour " + std::to_string(e.index));
    EXPECT_EQ(vga.dac()[e.index * 3 + 0], e.r);
    EXPECT_EQ(vga.dac()[e.index * 3 + 1], e.g);
    EXPECT_EQ(vga.dac()[e.index * 3 + 2], e.b);
  }
  // Text mode leaves the DAC as it was.
  vga.out8(0x3C8, 200);
  vga.out8(0x3C9, 1);
  vga.set_mode(vga_text_mode);
  EXPECT_EQ(vga.dac()[200 * 3], 1);
}

// wait_retrace against the model, on a virtual clock.
struct Retrace : ::testing::Test {
  pc::Machine machine{pc::MachineConfig{true, std::nullopt, 0, nullptr}};
  pc::Machine::Scope scope{machine};
  uint64_t now() { return machine.clock().now_ns(); }
};

TEST_F(Retrace, FramesComeAtTheModesRefreshRate) {
  wait_retrace();
  const uint64_t first = now();
  EXPECT_TRUE(pc::Vga::in_retrace(first));
  EXPECT_EQ(first, pc::Vga::retrace_start_ns(1));
  EXPECT_NEAR(double(first), 412.0 * 800 / 25.175e6 * 1e9, 1.0);
  for (int i = 0; i < 7008; ++i) wait_retrace();  // about 100 s
  const double rate = 7008.0 / (double(now() - first) / 1e9);
  EXPECT_NEAR(rate, 70.086, 0.0005);
  EXPECT_EQ(machine.vga().retraces(), 7009u);
}

TEST_F(Retrace, CalledDuringARetraceItWaitsForTheNext) {
  wait_retrace();
  const uint64_t t1 = now();
  wait_retrace();  // the retrace is still on: wait for its end, then the next one
  const uint64_t t2 = now();
  EXPECT_NEAR(double(t2 - t1), 1e9 / 70.086, 1000.0);
  EXPECT_EQ(machine.vga().retraces(), 2u);
}

TEST_F(Retrace, RetraceLastsTwoLines) {
  wait_retrace();
  const uint64_t start = now();
  // Poll as a program would: the bit stays set for 64 us and then clears.
  while (port_in8(0x3DA) & 8) {
  }
  EXPECT_NEAR(double(now() - start), 2 * 800 / 25.175e6 * 1e9, 1.0);
}

}  // namespace

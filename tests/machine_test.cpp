// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The PC model's parts: the port bus, the keyboard BIOS's buffer, the
// console's code page, and the machine run on a host's own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "machine/pc/bus.h"
#include "machine/pc/console.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/machine.h"
#include "machine/pc/vga.h"
#include "tests/intro_fixture.h"

namespace {

TEST(Bus, UnclaimedPortsReadAsAnEmptyBus) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  pc::Bus bus;
  bus.attach(&vga);
  for (uint16_t p : {0x000, 0x220, 0x300, 0x3C6, 0xFFFF}) EXPECT_EQ(bus.in8(p), 0xFF) << p;
  EXPECT_TRUE(bus.interrupts_enabled());
  const uint16_t was = bus.interrupts_off();
  EXPECT_EQ(was, 1);
  EXPECT_EQ(bus.interrupts_off(), 0);
  bus.interrupts_restore(was);
  EXPECT_TRUE(bus.interrupts_enabled());
}

TEST(Keyboard, BufferHoldsFifteenKeystrokesOldestFirst) {
  pc::Keyboard k;
  EXPECT_FALSE(k.waiting());
  for (uint16_t i = 1; i <= 16; ++i) EXPECT_EQ(k.push(i), i <= 15) << i;
  EXPECT_TRUE(k.waiting());
  EXPECT_EQ(k.read(), 1);
  EXPECT_EQ(k.size(), 14u);
}

// A host whose intro cannot block (a browser page) waits its own way.
TEST(Keyboard, ReadCallsTheWaiterUntilAKeystrokeComes) {
  pc::Keyboard k;
  int waits = 0;
  k.set_waiter([&] {
    if (++waits == 3) k.push(0x1C0D);
  });
  EXPECT_EQ(k.read(), 0x1C0D);
  EXPECT_EQ(waits, 3);
  k.push(0x3920);
  EXPECT_EQ(k.read(), 0x3920);  // one was there: no wait
  EXPECT_EQ(waits, 3);
}

// A host's own clock in place of the machine's: the intro waits on it alone.
TEST(Machine, RunsOnAClockOfTheHostsOwn) {
  struct Stepping final : pc::Clock {
    uint64_t now = 0, sleeps = 0;
    uint64_t now_ns() const override { return now; }
    void sleep_until(uint64_t t) override {
      ++sleeps;
      now = std::max(now, t);
    }
  } clock;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  pc::MachineConfig config{false, std::nullopt, 1, out};
  config.clock = &clock;
  pc::Machine m(config);
  EXPECT_EQ(&m.clock(), &clock);
  EXPECT_EQ(m.run(intro_program), 0);
  std::fclose(out);
  EXPECT_EQ(m.vga().retraces(), 99u);  // the key at frame 1: 65 + 34 frames
  EXPECT_EQ(clock.now, pc::Vga::retrace_start_ns(99));
  // Each wait: to the end of the retrace the last frame began in, then to the
  // next one's start; the first finds no retrace under way.
  EXPECT_EQ(clock.sleeps, 2u * 99 - 1);
}

TEST(Console, CodePage437ComesOutAsUtf8) {
  EXPECT_EQ(pc::cp437_to_utf8(0xFE), "\xE2\x96\xA0");  // ■
  EXPECT_EQ(pc::cp437_to_utf8(0x82), "\xC3\xA9");      // é
  EXPECT_EQ(pc::cp437_to_utf8(0xB0), "\xE2\x96\x91");  // ░
  EXPECT_EQ(pc::cp437_to_utf8(0xFF), "\xC2\xA0");
  EXPECT_EQ(pc::cp437_to_utf8(0x01), "\xE2\x98\xBA");  // ☺
  EXPECT_EQ(pc::cp437_to_utf8('\r'), "\r");
  EXPECT_EQ(pc::cp437_to_utf8('\n'), "\n");
  EXPECT_EQ(pc::cp437_to_utf8('A'), "A");
  std::FILE* f = std::tmpfile();
  pc::Console c(f);
  EXPECT_TRUE(c.print("ab$cd"));
  std::rewind(f);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 2u);
  EXPECT_STREQ(buf, "ab");
  std::fclose(f);
}

}  // namespace

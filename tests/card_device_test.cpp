// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card on the PC's bus: what it records, and the log of port accesses
// the live sound takes from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "machine/pc/bus.h"
#include "machine/pc/card_device.h"
#include "machine/pc/clock.h"

namespace {

TEST(CardDevice, AWriteIsHeardFromTheSampleItWasMadeAt) {
  pc::VirtualClock clock;
  pc::CardDevice card(clock, 0x220);
  card.enable_recording(41160 * 2);
  auto reg8 = [&](uint8_t r, uint8_t v) {
    card.out8(0x323, r);
    card.out8(0x325, v);
  };
  auto reg16 = [&](uint8_t r, uint16_t v) {
    card.out8(0x323, r);
    card.out16(0x324, v);
  };
  reg8(0x4C, 0);
  reg8(0x4C, 1);
  reg8(0x0E, 0xCE);  // 15 voices: 41,160 Hz
  for (uint32_t a = 0; a < 257; ++a) {
    reg16(0x43, uint16_t(a));
    reg8(0x44, 0);
    card.out8(0x327, 0x7F);
  }
  card.out8(0x322, 1);
  reg16(0x0A, 0);
  reg16(0x0B, 0);
  reg16(0x02, 0);
  reg16(0x03, 0);
  reg16(0x04, 2);
  reg16(0x05, 0);
  reg16(0x09, 0);
  reg8(0x0C, 8);
  reg8(0x00, 8);
  reg16(0x01, 294);
  reg8(0x4C, 3);
  // 100 ms in, the volume goes up; 200 ms in the recording ends.
  clock.sleep_until(100'000'000);
  reg16(0x09, 60000);
  card.run_until(200'000'000);
  std::vector<int16_t> s(41160 * 4);
  const size_t n = card.take_recorded(s.data(), s.size() / 2);
  ASSERT_EQ(n, 8232u);  // 0.2 s at 41,160 Hz
  size_t first = n;
  for (size_t i = 0; i < n; ++i)
    if (s[i * 2] != 0) {
      first = i;
      break;
    }
  EXPECT_EQ(first, 4116u);  // exactly 0.1 s
  EXPECT_NE(s[(n - 1) * 2], 0);
}

// The bus's thread keeps the card over a run of accesses; the audio thread's
// take of the log never waits for it, and once the bus turns to another port
// the next take has the card render up to the present moment, and brings
// every access in order with the position it was made at.
TEST(CardDevice, TakingTheLogNeverWaitsForARunOfAccessesAndBringsThemInPlace) {
  pc::VirtualClock clock;
  pc::CardDevice card(clock, 0x220);
  pc::Bus bus;
  bus.attach(&card);
  card.start_log();
  const unsigned rate = card.mixing_rate();
  std::vector<pc::CardAccess> log;
  uint64_t now = 0;
  const auto take_elsewhere = [&] {
    std::atomic<bool> done{false};
    bool took = false;
    std::thread audio([&] {
      took = card.take_log(log, &now);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      ADD_FAILURE() << "the take waited for the bus's thread";
      bus.release();
    }
    audio.join();
    return took;
  };
  bus.out8(0x323, 0x4C);  // a run of accesses begins
  clock.sleep_until(1'000'000);
  bus.out8(0x325, 0x01);  // heard: made at the first millisecond
  EXPECT_FALSE(take_elsewhere());
  bus.in8(0x300);  // the bus turns to a port nobody answers
  ASSERT_TRUE(take_elsewhere());
  EXPECT_NEAR(double(now), rate / 1000.0, 1.0);  // the card rendered to the present moment
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].port, 0x323);
  EXPECT_EQ(log[0].tick, 0u);  // not heard: the card was not brought up to date for it
  EXPECT_EQ(log[1].port, 0x325);
  EXPECT_EQ(log[1].value, 0x01);
  EXPECT_EQ(log[1].kind, pc::CardAccess::write8);
  EXPECT_EQ(log[1].tick, now);
  // What was taken is gone from the log; a take with nothing new brings nothing.
  log.clear();
  ASSERT_TRUE(take_elsewhere());
  EXPECT_TRUE(log.empty());
}

}  // namespace

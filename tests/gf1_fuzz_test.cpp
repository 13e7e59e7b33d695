// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A program that does everything wrong: random reads and writes at every
// port of the card's range and every register number, interleaved with
// time passing. The card must stay within its own state and memory (run
// this under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "machine/gf1/gf1.h"

namespace gf1 {
namespace {

// Counts audible frames, to show that the traffic reaches the mixer.
void counting_sink(void* user, const int16_t* stereo, size_t frames) {
  for (size_t i = 0; i < 2 * frames; ++i) *static_cast<uint64_t*>(user) += stereo[i] != 0;
}

void check_invariants(const Card& card) {
  ASSERT_LT(card.dram_address(), 1u << 20);
  ASSERT_GE(card.mixing_rate(), 19293u);
  ASSERT_LE(card.mixing_rate(), 44100u);
  ASSERT_GE(card.active_voices(), 14u);
  ASSERT_LE(card.active_voices(), 32u);
  for (unsigned i = 0; i < voice_count; ++i) {
    const VoiceView v = card.voice(i);
    ASSERT_LT(v.position, 1u << 29) << "voice " << i;
    ASSERT_LE(v.volume, 4095u) << "voice " << i;
    ASSERT_LE(v.pan, 15u) << "voice " << i;
  }
}

TEST(Fuzz, RandomPortTrafficStaysInBounds) {
  const uint32_t sizes[] = {default_dram_bytes, 256 * 1024, 0};
  const uint16_t own[] = {0x000, 0x006, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107};
  std::mt19937 rng(0x6F1);
  std::vector<int16_t> buffer(2 * 64);
  for (uint32_t size : sizes) {
    Card card(0x220, size);
    uint64_t audible = 0;
    card.set_sink(&counting_sink, &audible);
    uint64_t t = 0;
    uint64_t reads = 0;
    for (int op = 0; op < 1'500'000; ++op) {
      const uint32_t r = rng();
      // Mostly the card's own ports, so that register numbers get
      // selected and executed; otherwise anywhere in 2X0-2XF / 3X0-3XF.
      const uint16_t port = (r & 3) ? static_cast<uint16_t>(0x220 + own[(r >> 2) % 8])
                                    : static_cast<uint16_t>(0x200 + (r >> 2) % 0x200);
      const uint32_t value = rng();
      switch ((r >> 12) % 16) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
          card.write8(port, static_cast<uint8_t>(value));
          break;
        case 5:
        case 6:
        case 7:
          card.write16(port, static_cast<uint16_t>(value));
          break;
        case 8:
        case 9:
        case 10:
        case 11:
          reads += card.read8(port);
          break;
        case 12:
        case 13:
          t += value % 200'000;  // up to 0.2 ms
          card.run_until(t);
          break;
        case 14:
          card.render(buffer.data(), value % 64);
          break;
        case 15:
          if (op % 1024 == 15) check_invariants(card);
          break;
      }
    }
    check_invariants(card);
    EXPECT_GT(reads, 0u);
    EXPECT_GT(card.ticks(), 0u);
    if (size > 0) {
      EXPECT_GT(audible, 0u) << size << " bytes";
    }
  }
}

}  // namespace
}  // namespace gf1

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card's clock: run_until turns nanoseconds into mixing ticks exactly.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/gf1_driver.h"

namespace gf1::test {
namespace {

struct Capture {
  uint64_t frames = 0;
  std::vector<int16_t> left;
  bool keep = false;
  static void sink(void* user, const int16_t* stereo, size_t frames) {
    auto* self = static_cast<Capture*>(user);
    self->frames += frames;
    if (self->keep)
      for (size_t i = 0; i < frames; ++i) self->left.push_back(stereo[2 * i]);
  }
};

constexpr uint64_t ns_per_s = 1'000'000'000;

TEST(Timing, IrregularCallsRenderExactlyTheTicksElapsed) {
  Card card;
  Capture cap;
  card.set_sink(&Capture::sink, &cap);
  std::mt19937 rng(20240601);
  uint64_t t = 0;
  for (int i = 0; i < 20000; ++i) {
    switch (rng() % 8) {
      case 0:
        card.run_until(t - std::min<uint64_t>(t, rng() % 1'000'000));  // the past: nothing
        break;
      case 1:
        t += 3 * ns_per_s + rng() % ns_per_s;  // a long gap
        card.run_until(t);
        break;
      default:
        t += rng() % 2'000'000;  // up to 2 ms, sometimes less than a tick
        card.run_until(t);
    }
    ASSERT_EQ(cap.frames, t * 44100 / ns_per_s) << "call " << i << " at " << t << " ns";
  }
  EXPECT_EQ(card.ticks(), cap.frames);
  EXPECT_EQ(card.time_ns(), t);
}

TEST(Timing, FractionCarriesAcrossMixingRateChanges) {
  Card card;
  Driver d{card};
  Capture cap;
  card.set_sink(&Capture::sink, &cap);
  std::mt19937 rng(7);
  // Segments at different voice counts; the exact total is the sum of
  // time x rate over the segments, divided once.
  const unsigned voices[] = {14, 15, 32, 16, 15};
  uint64_t t = 0;
  uint64_t tick_ns = 0;  // sum of duration * rate
  for (unsigned v : voices) {
    card.run_until(t);
    d.set_active_voices(v);
    const unsigned rate = card.mixing_rate();
    const uint64_t end = t + 1'000'000'007 + rng() % 500'000'000;
    while (t < end) {
      const uint64_t next = std::min(end, t + rng() % 100'000);
      card.run_until(next);
      tick_ns += (next - t) * rate;
      t = next;
      ASSERT_EQ(cap.frames, tick_ns / ns_per_s) << v << " voices at " << t;
    }
  }
}

TEST(Timing, WriteIsHeardFromItsOwnSample) {
  Card card;
  Driver d{card};
  d.start();
  d.set_active_voices(15);
  d.poke(0, 100);
  setup_voice(d, 0, 0, 16, 0, 0, 0, 0, 0x03);  // holding sample 100, silent
  Capture cap;
  cap.keep = true;
  card.set_sink(&Capture::sink, &cap);
  const uint64_t rate = card.mixing_rate();

  uint64_t t = 0;
  bool loud = false;
  std::mt19937 rng(99);
  for (int i = 0; i < 50; ++i) {
    t += 1'000'000 + rng() % 20'000'000;
    card.run_until(t);
    loud = !loud;
    d.select_voice(0);
    d.reg16(0x09, loud ? 0xFFF0 : 0);
    card.run_until(t + 500'000);  // half a millisecond more
    const uint64_t at = t * rate / ns_per_s;
    ASSERT_GT(cap.left.size(), at + 1);
    EXPECT_EQ(cap.left[at - 1] != 0, !loud) << "before the write, change " << i;
    EXPECT_EQ(cap.left[at] != 0, loud) << "from the write on, change " << i;
    t += 500'000;
  }
}

}  // namespace
}  // namespace gf1::test

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The player against the card it replays: a headless run of the intro,
// recorded at the card and logged a frame at a time, then played back.
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "intro/intro.h"
#include "machine/pc/card_device.h"
#include "machine/pc/card_recording.h"
#include "machine/pc/machine.h"
#include "machine/pc/vga.h"

namespace {

constexpr unsigned card_rate = pc::CardRecording::rate;

struct Batch {
  std::vector<pc::CardAccess> log;
  uint64_t now;  // the card's position when it was taken
};

// One headless run with the key at `key_at`: the card's own output, the card
// as it stood before the intro started, and the log as taken once a frame.
struct Logged {
  std::vector<int16_t> recorded;
  gf1::Card start;
  std::vector<Batch> batches;
};

Logged run_intro(uint64_t key_at) {
  std::FILE* quiet = std::fopen("/dev/null", "w");  // the credit
  pc::Machine m(pc::MachineConfig{true, uint16_t(0x220), key_at, quiet});
  pc::CardDevice* card = m.card();
  const size_t most = size_t((key_at + 200) * card_rate / 70);
  card->enable_recording(most);
  Logged r{{}, card->start_log(), {}};
  m.on_frame([&](uint64_t) {
    Batch b;
    EXPECT_TRUE(card->take_log(b.log, &b.now));  // the machine's own thread: never refused
    r.batches.push_back(std::move(b));
  });
  m.run(pc::Program{intro_load, intro_main});
  card->run_until(pc::Vga::run_end_ns(m.vga().retraces()));
  Batch last;
  card->take_log(last.log, &last.now);
  r.batches.push_back(std::move(last));
  r.recorded.resize(most * 2);
  r.recorded.resize(card->take_recorded(r.recorded.data(), most) * 2);
  EXPECT_EQ(card->recording_lost(), 0u);
  std::fclose(quiet);
  return r;
}

const Logged& intro_run() {
  static const Logged r = run_intro(300);
  return r;
}

// The strongest frequency of one channel of `stereo` from `from` (in frames,
// `length` long) between `low` and `high` Hz: a direct Fourier sum on a grid
// of 0.25 Hz, refined by halving the step around the best.
double strongest_hz(const std::vector<int16_t>& stereo, size_t from, size_t length, double rate, double low,
                    double high) {
  const auto amplitude = [&](double hz) {
    double re = 0, im = 0;
    const double w = 2 * std::numbers::pi * hz / rate;
    for (size_t i = 0; i < length; ++i) {
      const double x = stereo[2 * (from + i)];
      re += x * std::cos(w * double(i));
      im += x * std::sin(w * double(i));
    }
    return std::hypot(re, im);
  };
  double best = low, best_a = -1;
  for (double hz = low; hz <= high; hz += 0.25) {
    const double a = amplitude(hz);
    if (a > best_a) best = hz, best_a = a;
  }
  for (double step = 0.125; step > 0.0005; step /= 2) {
    for (const double hz : {best - step, best + step}) {
      const double a = amplitude(hz);
      if (a > best_a) best = hz, best_a = a;
    }
  }
  return best;
}

TEST(Player, ReplaysTheLogOfARunSampleForSampleAtTheCardsRate) {
  const Logged& r = intro_run();
  const size_t ticks = r.recorded.size() / 2;
  ASSERT_GT(ticks, size_t(4 * card_rate));
  ASSERT_TRUE(std::any_of(r.recorded.begin(), r.recorded.end(), [](int16_t s) { return s != 0; }));

  // Fed the way the worker feeds it, a frame's log at a time, and rendered
  // up to each frame's position.
  player::Player p(r.start);
  std::vector<int16_t> played(r.recorded.size());
  size_t at = 0;
  for (const Batch& b : r.batches) {
    p.feed(b.log, b.now);
    const size_t n = size_t(b.now - p.position());
    ASSERT_LE(at + n, ticks);
    p.render_card(played.data() + 2 * at, n);
    at += n;
  }
  ASSERT_EQ(at, ticks);
  size_t first_difference = ticks;
  for (size_t i = 0; i < ticks && first_difference == ticks; ++i)
    if (played[2 * i] != r.recorded[2 * i] || played[2 * i + 1] != r.recorded[2 * i + 1]) first_difference = i;
  EXPECT_EQ(first_difference, ticks) << "the first sample that differs, of " << ticks;
  EXPECT_EQ(p.stats().late, 0u);
}

// As a device plays it: a 256-frame callback at a time, each taking the log
// the machine wrote up to that moment, and the card's tones at the device's
// rate, the lead and the resampler's delay later.
TEST(Player, PlaysTheRunsTonesAtTheDevicesRateALeadBehind) {
  const Logged& r = intro_run();
  const size_t ticks = r.recorded.size() / 2;
  for (const unsigned device_rate : {48000u, 44100u}) {
    SCOPED_TRACE(device_rate);
    constexpr double lead = 0.010;
    player::Player p(r.start, card_rate, device_rate, lead);
    constexpr size_t buffer = 256;
    const size_t frames = size_t(double(ticks) * device_rate / card_rate);
    std::vector<int16_t> played(frames * 2 + buffer * 2);
    std::vector<pc::CardAccess> all;
    for (const Batch& b : r.batches) all.insert(all.end(), b.log.begin(), b.log.end());
    size_t next = 0;
    for (size_t done = 0; done < frames; done += buffer) {
      // Where the machine's card stands as this callback comes, and what it has done up to then.
      const auto machine = uint64_t(double(done) * card_rate / device_rate);
      const size_t from = next;
      while (next < all.size() && all[next].tick <= machine) ++next;
      p.feed(std::span(all).subspan(from, next - from), machine);
      p.play(played.data() + 2 * done, buffer);
    }
    EXPECT_EQ(p.stats().late, 0u);
    EXPECT_EQ(p.stats().moves, 0u);
    EXPECT_LE(p.stats().max_margin_s, lead + 0.006);

    const double shift = lead + p.resampler_delay() / device_rate;  // seconds
    for (const double at_s : {1.0, 2.5, 3.5}) {
      SCOPED_TRACE(at_s);
      const double length_s = 0.4;
      const double card_hz =
          strongest_hz(r.recorded, size_t(at_s * card_rate), size_t(length_s * card_rate), card_rate, 30, 400);
      const double played_hz = strongest_hz(played, size_t((at_s + shift) * device_rate),
                                            size_t(length_s * device_rate), device_rate, 30, 400);
      EXPECT_NEAR(played_hz, card_hz, 0.02);
    }
  }
}

}  // namespace

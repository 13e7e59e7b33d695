// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The underrun watch against callback patterns of real devices: a steady device, one slow to start, a
// sound server that takes several buffers at once, a device whose clock runs a little slow, and
// callbacks that come too late for a device that held one buffer or several.
#include "frontends/sdl/underrun_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = sdl::UnderrunWatch::Clock;
constexpr unsigned rate = 48000;
constexpr size_t buffer = 256;
constexpr double buffer_s = double(buffer) / rate;

struct Pattern {
  std::string name;
  // The moment (s from the start) of callback `i`, or a negative number once the pattern is over.
  std::function<double(int)> at;
  uint64_t underruns;
};

TEST(UnderrunWatch, CountsTheTimesTheDeviceMustHaveRunDry) {
  const std::vector<Pattern> patterns = {
      {"steady, 30 s", [](int i) { return i < 30 / buffer_s ? i * buffer_s : -1; }, 0},
      // A server whose sink was idle holds the first buffer for two seconds before it starts.
      {"a slow start", [](int i) { return i < 30 / buffer_s ? (i > 0) * 2 + i * buffer_s : -1; }, 0},
      // A server that asks for four buffers at once, then for none while it plays them: each gap is
      // three buffers long and more.
      {"four at once", [](int i) { return i < 30 / buffer_s ? (i / 4) * 4 * buffer_s + (i % 4) * 1e-5 : -1; }, 0},
      // The device's clock 0.05% slow: over ten minutes it takes 0.3 s less than the wall clock says.
      {"a slow clock, 10 min", [](int i) { return i < 600 / buffer_s ? i * buffer_s * 1.0005 : -1; }, 0},
      // A device that plays one buffer while the next is made rides over a callback late by half a
      // buffer; late by four, the callback finds it dry. Twice, a minute apart.
      {"late by half a buffer",
       [](int i) { return i < 30 / buffer_s ? i * buffer_s + (i >= 1000 ? 0.5 * buffer_s : 0) : -1; }, 0},
      {"late by 4 buffers, twice",
       [](int i) {
         if (i >= 120 / buffer_s) return -1.0;
         return i * buffer_s + (i >= 1000 ? 4 * buffer_s : 0) + (i >= 12000 ? 4 * buffer_s : 0);
       },
       2},
      // A server that keeps four buffers in hand rides over a callback late by three.
      {"four in hand, late by 3 buffers",
       [](int i) {
         if (i >= 30 / buffer_s) return -1.0;
         if (i < 4) return i * 1e-5;
         return (i - 4) * buffer_s + (i >= 1000 ? 3 * buffer_s : 0);
       },
       0},
  };
  for (const Pattern& p : patterns) {
    sdl::UnderrunWatch watch(rate, buffer);
    const Clock::time_point start{};
    for (int i = 0;; ++i) {
      const double t = p.at(i);
      if (t < 0) break;
      watch.callback(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)), buffer);
    }
    EXPECT_EQ(watch.underruns(), p.underruns) << p.name;
  }
}

}  // namespace

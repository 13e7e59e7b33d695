// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Whether the sound device ran dry, told from the wall clock: a device plays its rate's frames a second,
// so by any moment it can have played at most that many since a moment it was known to hold nothing.
// When the frames delivered since then fall short of that by more than a buffer, it must have run out
// and played silence: an underrun. The second callback is taken as such a moment: a device or server
// may hold the first buffer for as long as it takes to start (a sound server's idle sink, seconds),
// and the second call says it has. So is an underrun (it played all it had).
//
// A callback's gap alone does not tell: a sound server takes a few buffers at once and then none for a
// while, and a device that holds more than it needs rides over a late one. Nor does the device's clock
// keep exactly the wall clock's pace: to keep their drift out of the sum, the reckoning starts again
// every few seconds from the lowest the device can have held in the seconds before, as if it held
// nothing then. A device plays one buffer while the next is made: that buffer is the slack.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sdl {

class UnderrunWatch {
 public:
  using Clock = std::chrono::steady_clock;

  UnderrunWatch(unsigned rate, size_t buffer_frames);

  // A callback at `now`, about to deliver `frames`: true if the device ran dry before it.
  bool callback(Clock::time_point now, size_t frames);
  uint64_t underruns() const { return underruns_; }

  // How often the reckoning starts again from the lowest point of the seconds before.
  static constexpr std::chrono::seconds window{5};

 private:
  struct Point {
    Clock::time_point at;
    uint64_t delivered;  // frames delivered before that callback
  };
  // What the device held before a callback at `now` with `delivered` frames given before it, at most,
  // if it held nothing at `anchor_`.
  double held(Clock::time_point now, uint64_t delivered) const;
  void restart(Point at);

  double rate_;
  double slack_;       // frames
  int callbacks_ = 0;  // up to two
  uint64_t delivered_ = 0;
  uint64_t underruns_ = 0;
  Point anchor_{};
  Point lowest_{};  // the callback this window at which the device held least
  double lowest_held_ = 0;
  bool lowest_set_ = false;
  Clock::time_point window_start_{};
};

}  // namespace sdl

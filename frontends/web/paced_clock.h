// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The machine's clock in a browser. The intro's time follows
// performance.now(), but like the headless clock it moves only while the
// intro waits: everything the intro does within a frame happens at the moment
// the frame began, exactly as in a headless run, and the sound it makes is
// the headless run's sound.
//
// Waiting gives the thread back to the browser's event loop (through
// Asyncify), so that keys come in meanwhile: once for the whole wait, which
// the browser's timer ends. Every wait first runs `idle` with the time
// reached (the intro's sound leaves then, once a frame).
//
// When the intro falls behind (a tab in the background, a busy machine), the
// waits that are already over return at once: the intro catches up frame by
// frame and keeps its count of frames in step with the time that has passed,
// giving the thread back now and then so that it never freezes.
#pragma once

#include <cstdint>
#include <functional>

#include "machine/pc/clock.h"

namespace web {

class PacedClock final : public pc::Clock {
 public:
  // How often the intro looks for a key while it waits for one.
  static constexpr uint64_t key_poll_ns = 2'000'000;
  // A wait shorter than this does not give the thread back: the intro runs on
  // that little ahead of the browser's time.
  static constexpr uint64_t least_wait_ns = 1'000'000;
  // Catching up, the intro gives the thread back at least this often.
  static constexpr uint64_t busy_limit_ns = 40'000'000;

  explicit PacedClock(std::function<void(uint64_t now_ns)> idle);

  uint64_t now_ns() const override { return now_; }
  void sleep_until(uint64_t t) override;

  // Nanoseconds of the browser's time (performance.now()) since the clock
  // was made.
  uint64_t browser_ns() const;
  // performance.now() at the clock's zero, in milliseconds.
  double origin_ms() const { return origin_ms_; }

 private:
  void yield(uint64_t ns);

  std::function<void(uint64_t)> idle_;
  double origin_ms_;
  uint64_t now_ = 0;
  uint64_t last_yield_ = 0;  // browser time of the last return from a yield
};

}  // namespace web

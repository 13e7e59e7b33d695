// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/clock.h"


namespace pc {

// Measures real time from construction on the steady clock, and sleeps on a condition variable so
// that another thread can cut the wait short.
RealClock::RealClock() : start_(std::chrono::steady_clock::now()) {}

uint64_t RealClock::now_ns() const {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
}

void RealClock::sleep_until(uint64_t t) {
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, start_ + std::chrono::nanoseconds(t), [this] { return stopped_; });
}

void RealClock::stop_sleeping() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a sleeper about to block cannot miss the wake-up.
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace pc

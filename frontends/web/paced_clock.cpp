// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/web/paced_clock.h"

#include <emscripten.h>

#include <algorithm>

namespace web {

PacedClock::PacedClock(std::function<void(uint64_t)> idle)
    : idle_(std::move(idle)), origin_ms_(emscripten_get_now()) {}

uint64_t PacedClock::browser_ns() const {
  const double ms = emscripten_get_now() - origin_ms_;
  return ms > 0 ? uint64_t(ms * 1e6) : 0;
}

void PacedClock::yield(uint64_t ns) {
  emscripten_sleep(unsigned((ns + 999'999) / 1'000'000));
  last_yield_ = browser_ns();
}

void PacedClock::sleep_until(uint64_t t) {
  while (now_ < t) {
    const uint64_t real = browser_ns();
    if (real + least_wait_ns >= t) {
      // Due, or so nearly that waiting is not worth it.
      now_ = t;
      idle_(now_);
      if (real - std::min(real, last_yield_) > busy_limit_ns) yield(0);
      return;
    }
    // Nothing happens on the machine while the intro waits, so its time may
    // follow the browser's up to the moment waited for.
    now_ = std::max(now_, real);
    idle_(now_);
    yield(t - real);
  }
}

}  // namespace web

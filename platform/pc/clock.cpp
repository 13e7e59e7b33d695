/*
 * Time counts in nanoseconds from the clock's construction, on the steady clock, so changing the
 * system time moves neither readings nor wake-ups.
 */
#include "platform/pc/clock.h"

#include <thread>

namespace pc {

RealClock::RealClock() : start_(std::chrono::steady_clock::now()) {}

uint64_t RealClock::now_ns() const {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
}

void RealClock::sleep_until(uint64_t t) {
  std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(t));
}

}  // namespace pc

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Time for the device models: real time for a live run, or a virtual clock
// that moves only when the intro waits, for headless runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pc {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since the clock was made.
  virtual uint64_t now_ns() const = 0;
  // Returns once now_ns() >= t, or once sleeps are stopped.
  virtual void sleep_until(uint64_t t) = 0;
  // From now on (callable from any thread) sleep_until returns at once, and
  // one under way on another thread returns now. The machine calls it when
  // its run is asked to stop. A clock whose sleeps are short steps on the
  // sleeper's own thread need not do anything.
  virtual void stop_sleeping() {}
};

class RealClock final : public Clock {
 public:
  RealClock();
  uint64_t now_ns() const override;
  void sleep_until(uint64_t t) override;
  void stop_sleeping() override;

 private:
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

// Waiting costs no time: the clock jumps to the moment waited for.
class VirtualClock final : public Clock {
 public:
  uint64_t now_ns() const override { return now_; }
  void sleep_until(uint64_t t) override {
    if (t > now_) now_ = t;
  }

 private:
  uint64_t now_ = 0;
};

}  // namespace pc

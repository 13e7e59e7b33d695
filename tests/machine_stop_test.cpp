// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A run asked to stop: the intro hurries to its end without waiting, run()
// returns, and nothing after the request is shown, printed or counted.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tests/intro_fixture.h"

namespace {

using namespace std::chrono_literals;

// What a run reports after its stop was asked for.
struct Watch {
  std::atomic<uint64_t> frames{0}, late_frames{0}, late_pictures{0};

  // `then` is called after the count, with the frame's number.
  void attach(pc::Machine& m, std::function<void(uint64_t)> then) {
    m.on_frame([this, &m, then = std::move(then)](uint64_t n) {
      if (m.stop_requested()) ++late_frames;
      ++frames;
      then(n);
    });
    m.vga().on_scanout([this, &m](const pc::Scanout&) {
      if (m.stop_requested()) ++late_pictures;
    });
  }
};

long console_bytes(std::FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  return std::ftell(f);
}

// Headless: the request comes from the frame hook, in each phase of the run.
TEST(MachineStop, FromAFrameHookTheRunEndsAtThatFrame) {
  constexpr uint64_t key_at = 300;
  for (const uint64_t stop_at : {1ull, 10ull, 100ull, 310ull}) {
    SCOPED_TRACE(stop_at);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    pc::Machine m(pc::MachineConfig{true, uint16_t(0x220), key_at, out});
    Watch w;
    w.attach(m, [&](uint64_t n) {
      if (n == stop_at) m.request_stop();
    });
    EXPECT_EQ(m.run(intro_program), 0);
    EXPECT_TRUE(m.stop_requested());
    EXPECT_EQ(w.frames, stop_at);
    EXPECT_EQ(w.late_frames, 0u);
    EXPECT_EQ(w.late_pictures, 0u);
    // The machine's time and its count of retraces stand where the request
    // found them, and the credit is not printed.
    EXPECT_EQ(m.vga().retraces(), stop_at);
    EXPECT_EQ(m.clock().now_ns(), pc::Vga::retrace_start_ns(stop_at));
    EXPECT_EQ(console_bytes(out), 0);
    std::fclose(out);
  }
}

// Live: the request comes from another thread while the intro sleeps on the
// real clock waiting for a retrace. No key ever comes, so without the stop
// the intro would wait in its loop, and for its last key, for ever.
TEST(MachineStop, FromAnotherThreadALiveRunReturnsPromptly) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  pc::Machine m(pc::MachineConfig{false, uint16_t(0x220), 0, out});
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t seen = 0;
  Watch w;
  w.attach(m, [&](uint64_t n) {
    std::lock_guard lock(mutex);
    seen = n;
    cv.notify_all();
  });
  auto run = std::async(std::launch::async, [&] { return m.run(intro_program); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen >= 3; }));
  }
  // Frame 3's work takes a fraction of the 14.3 ms frame; then the intro
  // sleeps until the next retrace.
  std::this_thread::sleep_for(5ms);
  const uint64_t before = w.frames;
  m.request_stop();
  // What is left of the intro is a few dozen frames' work, without waits.
  const bool returned = run.wait_for(30s) == std::future_status::ready;
  if (!returned) m.keyboard().push(pc::Machine::scripted_keystroke);  // let the thread end
  ASSERT_TRUE(returned);
  EXPECT_EQ(run.get(), 0);
  EXPECT_EQ(w.late_frames, 0u);
  EXPECT_EQ(w.late_pictures, 0u);
  EXPECT_EQ(w.frames, before);
  EXPECT_EQ(m.vga().retraces(), before);
  EXPECT_EQ(console_bytes(out), 0);
  std::fclose(out);
}

// A sleep on the real clock under way on another thread ends at the stop.
TEST(MachineStop, StoppingTheRealClockWakesASleep) {
  pc::RealClock clock;
  constexpr uint64_t long_sleep = 30'000'000'000;  // ns
  auto sleeper = std::async(std::launch::async, [&] { clock.sleep_until(clock.now_ns() + long_sleep); });
  std::this_thread::sleep_for(20ms);
  clock.stop_sleeping();
  ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready);
  const auto later = std::chrono::steady_clock::now();
  clock.sleep_until(clock.now_ns() + long_sleep);  // and later ones do not sleep
  EXPECT_LT(std::chrono::steady_clock::now() - later, 10s);
}

// A key wait under way on another thread ends at the stop, with no keystroke,
// and from then on a key is always seen waiting.
TEST(MachineStop, StoppingTheKeyboardEndsAKeyWait) {
  pc::Keyboard k;
  EXPECT_FALSE(k.waiting());
  auto reader = std::async(std::launch::async, [&] { return k.read(); });
  std::this_thread::sleep_for(20ms);
  k.stop();
  const bool returned = reader.wait_for(10s) == std::future_status::ready;
  if (!returned) k.push(0x1E61);  // let the thread end
  ASSERT_TRUE(returned);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_TRUE(k.waiting());
  k.push(0x1E61);
  EXPECT_EQ(k.read(), 0x1E61);  // what is in the buffer is still read
  EXPECT_EQ(k.read(), 0);
}

}  // namespace

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/audio_out.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr unsigned card_rate = 41160;
constexpr double left_hz = 1000, right_hz = 1500, amplitude = 10000;

// Stands in for the card: renders a steady tone in real time, as many frames as the time since start()
// calls for, under a short lock. It can be silent (not started) at first, or stop delivering later.
class Tone {
 public:
  explicit Tone(double silent_s = 0, double stop_s = std::numeric_limits<double>::infinity())
      : silent_s_(silent_s), stop_s_(stop_s) {}

  void start() {
    std::lock_guard lock(mutex_);
    start_ = std::chrono::steady_clock::now();
  }

  static size_t pull(void* user, int16_t* stereo, size_t max_frames) {
    return static_cast<Tone*>(user)->render(stereo, max_frames);
  }

  // The rate at which the device took frames in real time, by its own thread's clock: one pull for each
  // buffer of `buffer_frames`, the buffers after the first over the time from the first pull to the last.
  double device_rate(unsigned buffer_frames) {
    std::lock_guard lock(mutex_);
    return pulls_ > 1 ? double(pulls_ - 1) * buffer_frames / (last_pull_s_ - first_pull_s_) : 0;
  }

 private:
  size_t render(int16_t* stereo, size_t max_frames) {
    std::lock_guard lock(mutex_);
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (pulls_++ == 0) first_pull_s_ = now;
    last_pull_s_ = now;
    const auto due = uint64_t(now * card_rate);
    if (now < silent_s_ || now >= stop_s_) {
      rendered_ = due;
      return 0;
    }
    const size_t n = size_t(std::min<uint64_t>(due - rendered_, max_frames));
    for (size_t i = 0; i < n; ++i, ++rendered_) {
      const double t = double(rendered_) / card_rate;
      stereo[2 * i] = int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * left_hz * t)));
      stereo[2 * i + 1] = int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * right_hz * t)));
    }
    return n;
  }

  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  uint64_t rendered_ = 0;
  double silent_s_, stop_s_;
  uint64_t pulls_ = 0;
  double first_pull_s_ = 0, last_pull_s_ = 0;
};

void use_driver(const char* name) { ASSERT_EQ(setenv("SDL_AUDIODRIVER", name, 1), 0); }

// SDL's test drivers have no clock of their own: their audio thread sleeps for a buffer's time between
// callbacks, so on a busy machine it wakes late by as much as the scheduler makes it wait, and the "device"
// takes frames as unevenly as the load (from one quarter of a second to the next between 35,000 and 49,000
// frames a second, seen with every core busy), which no sound card does. The thread that opens the device
// takes a real-time policy for the moment of open(), where the system allows it, so that the audio thread
// SDL starts there inherits it and keeps time whatever else runs; the opening thread goes back to its own
// policy at once. Without the privilege the drivers keep time only on a quiet machine (the tests run alone).
class RealTimeThreadsStarted {
 public:
  RealTimeThreadsStarted() {
    pthread_getschedparam(pthread_self(), &policy_, &param_);
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_RR);
    on_ = pthread_setschedparam(pthread_self(), SCHED_RR, &rt) == 0;
  }
  ~RealTimeThreadsStarted() {
    if (on_) pthread_setschedparam(pthread_self(), policy_, &param_);
  }
  RealTimeThreadsStarted(const RealTimeThreadsStarted&) = delete;
  RealTimeThreadsStarted& operator=(const RealTimeThreadsStarted&) = delete;
  bool on() const { return on_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool on_ = false;
};

struct Played {
  sdl::AudioOut::Stats stats;  // read while the device was still running
  double seconds;              // from open() to close()
  bool real_time;              // the audio thread ran under a real-time policy
};

Played play(Tone& tone, std::chrono::milliseconds length) {
  sdl::AudioOut out;
  host::Failure failure;
  const std::string& why = failure.message();
  tone.start();
  bool real_time = false;
  {
    const RealTimeThreadsStarted rt;
    real_time = rt.on();
    if (!out.open(card_rate, &Tone::pull, &tone, &failure)) {
      ADD_FAILURE() << why;
      return {};
    }
  }
  const auto opened = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(length);
  const sdl::AudioOut::Stats s = out.stats();
  out.close();
  return {s, std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count(), real_time};
}

TEST(AudioOutTest, SteadyToneFromARealTimeCardPlaysWithoutUnderrunsWithinTheLatency) {
  for (const char* driver : {"dummy", "disk"}) {
    SCOPED_TRACE(driver);
    use_driver(driver);
    const fs::path sink = fs::temp_directory_path() / ("audio_out_test." + std::to_string(getpid()) + ".raw");
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", sink.c_str(), 1), 0);

    Tone tone;
    const sdl::AudioOut::Stats s = play(tone, 2s).stats;
    fs::remove(sink);
    std::printf("[ %s ] device %u Hz, buffer %u frames, %llu callbacks, %llu underruns, latency %.2f ms\n", driver,
                s.device_rate, s.device_buffer_frames, (unsigned long long)s.callbacks,
                (unsigned long long)s.underruns, s.latency_ms);
    EXPECT_GT(s.device_rate, 0u);
    EXPECT_GT(s.device_buffer_frames, 0u);
    EXPECT_GT(s.callbacks, 0u);
    EXPECT_EQ(s.underruns, 0u);
    EXPECT_GT(s.latency_ms, 0.0);
    EXPECT_LE(s.latency_ms, 30.0);
  }
}

// Zero crossings upwards in [begin, end) of one channel, as a frequency.
double frequency(const std::vector<int16_t>& stereo, int channel, size_t begin, size_t end, double rate) {
  unsigned ups = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    ups += stereo[2 * (i - 1) + channel] < 0 && stereo[2 * i + channel] >= 0;
  }
  return ups * rate / double(end - begin);
}

TEST(AudioOutTest, ToneArrivesResampledAtItsPitchWithoutSilentGaps) {
  use_driver("disk");
  const fs::path sink = fs::temp_directory_path() / ("audio_out_test." + std::to_string(getpid()) + ".raw");
  ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", sink.c_str(), 1), 0);
  Tone tone;
  const Played p = play(tone, 2s);
  ASSERT_GT(p.stats.device_rate, 0u);

  std::ifstream in(sink, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(sink);
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  const size_t frames = played.size() / 2;
  // The test drivers' clocks are off by some percent: the real rate is what the device took in real time,
  // timed on the audio thread (the test's own thread may wake late from its sleep, or take long to close).
  const unsigned rate = p.stats.device_rate;
  const double real_rate = tone.device_rate(p.stats.device_buffer_frames);
  std::printf("[ disk ] %zu frames in %.3f s, taken at %.0f frames/s for a nominal %u (audio thread %s)\n", frames,
              p.seconds, real_rate, rate, p.real_time ? "real-time" : "time-shared");
  ASSERT_GT(real_rate, 0.0);

  // Past the silence the queue starts with, the tone plays on: no frame pair near zero on both channels
  // for longer than the tone itself ever is.
  const size_t begin = rate / 10;
  ASSERT_GT(frames, begin + rate) << "the device played less than a second";
  size_t quiet = 0, longest_quiet = 0;
  for (size_t i = begin; i < frames; ++i) {
    const bool near_zero = std::abs(played[2 * i]) < 500 && std::abs(played[2 * i + 1]) < 500;
    quiet = near_zero ? quiet + 1 : 0;
    longest_quiet = std::max(longest_quiet, quiet);
  }
  EXPECT_LE(longest_quiet, 2u);

  // The tone keeps its pitch in real time: played unresampled, 41,160 Hz frames at the device rate would
  // come out a sixth sharp.
  EXPECT_NEAR(frequency(played, 0, begin, frames, real_rate), left_hz, left_hz * 0.03);
  EXPECT_NEAR(frequency(played, 1, begin, frames, real_rate), right_hz, right_hz * 0.03);
  // And it plays on, each channel in its place, in every 50 ms: a gap or a jump would upset the count of
  // zero crossings (one more or less is 20 Hz). The test drivers take frames unevenly, so the pitch may
  // wander a little from one window to the next as the resampler follows them.
  const size_t window = rate / 20;
  for (size_t at = begin; at + window <= frames; at += window) {
    SCOPED_TRACE("at frame " + std::to_string(at));
    const double left = frequency(played, 0, at, at + window, real_rate);
    const double right = frequency(played, 1, at, at + window, real_rate);
    EXPECT_NEAR(left, left_hz, left_hz * 0.08);
    EXPECT_NEAR(right / left, right_hz / left_hz, 0.06);
  }
}

TEST(AudioOutTest, UnderrunsCountOnlyOnceTheCardHasDelivered) {
  use_driver("dummy");
  const struct {
    const char* what;
    double silent_s, stop_s;
    bool underruns;
  } cases[] = {
      {"card starts late", 0.4, std::numeric_limits<double>::infinity(), false},
      {"card stops", 0, 0.4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tone tone(c.silent_s, c.stop_s);
    const sdl::AudioOut::Stats s = play(tone, 1s).stats;
    EXPECT_EQ(s.underruns > 0, c.underruns) << s.underruns << " underruns";
  }
}

TEST(AudioOutTest, OpenFailsWithAReasonWhenThereIsNoDevice) {
  use_driver("no-such-audio-driver");
  Tone tone;
  sdl::AudioOut out;
  host::Failure failure;
  const std::string& why = failure.message();
  EXPECT_FALSE(out.open(card_rate, &Tone::pull, &tone, &failure));
  EXPECT_EQ(why.rfind("no audio device: ", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("no audio device: ").size()) << "SDL's reason is missing";
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  EXPECT_EQ(out.stats().callbacks, 0u);

  // The failure leaves nothing behind: with a driver that exists, the same object opens.
  use_driver("dummy");
  EXPECT_TRUE(out.open(card_rate, &Tone::pull, &tone, &failure)) << why;
}

}  // namespace

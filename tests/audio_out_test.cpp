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

#include "machine/pc/card_device.h"
#include "machine/pc/clock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double amplitude = 10000;

// A card on the real clock playing two steady tones, one on each side: a sine of 256 samples in its
// memory, looped by voice 0 on the left and voice 1 on the right, each at its own frequency control.
class ToneCard {
 public:
  static constexpr uint16_t left_fc = 6400, right_fc = 9600;

  ToneCard() : card_(clock_, 0x220) {
    reg8(0x4C, 0);
    reg8(0x4C, 1);
    reg8(0x0E, 0xCE);  // 15 voices: 41,160 Hz
    for (uint32_t a = 0; a < 257; ++a) {
      reg16(0x43, uint16_t(a));
      reg8(0x44, 0);
      const double x = std::sin(2 * std::numbers::pi * double(a % 256) / 256);
      card_.out8(0x327, uint8_t(int8_t(std::lround(100 * x))));
    }
    voice(0, 0, left_fc);
    voice(1, 15, right_fc);
    reg8(0x4C, 3);
    card_.release();
  }
  // The tones' frequencies: a step of fc/1024 samples a tick through 256 samples.
  static double hz(uint16_t fc) { return fc / 1024.0 * 41160 / 256; }
  pc::CardDevice& card() { return card_; }

 private:
  void reg8(uint8_t r, uint8_t v) {
    card_.out8(0x323, r);
    card_.out8(0x325, v);
  }
  void reg16(uint8_t r, uint16_t v) {
    card_.out8(0x323, r);
    card_.out16(0x324, v);
  }
  void voice(uint8_t v, uint8_t pan, uint16_t fc) {
    card_.out8(0x322, v);
    for (const uint8_t r : {0x0A, 0x0B, 0x02, 0x03, 0x05}) reg16(r, 0);
    reg16(0x04, 2);  // the loop's end: sample 256
    reg16(0x09, 0xF000);
    reg8(0x0C, pan);
    reg16(0x01, fc);
    reg8(0x00, 8);  // 8-bit, looping, running
  }

  pc::RealClock clock_;
  pc::CardDevice card_;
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
  bool real_time;              // the audio thread ran under a real-time policy
};

Played play(ToneCard& tone, std::chrono::milliseconds length) {
  sdl::AudioOut out;
  host::Failure failure;
  const std::string& why = failure.message();
  out.attach(tone.card());
  bool real_time = false;
  {
    const RealTimeThreadsStarted rt;
    real_time = rt.on();
    if (!out.open(&failure)) {
      ADD_FAILURE() << why;
      return {};
    }
  }
  std::this_thread::sleep_for(length);
  const sdl::AudioOut::Stats s = out.stats();
  out.close();
  return {s, real_time};
}

TEST(AudioOutTest, SteadyToneFromARealTimeCardPlaysWithoutUnderrunsWithinTheLatency) {
  for (const char* driver : {"dummy", "disk"}) {
    SCOPED_TRACE(driver);
    use_driver(driver);
    const fs::path sink = fs::temp_directory_path() / ("audio_out_test." + std::to_string(getpid()) + ".raw");
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", sink.c_str(), 1), 0);

    ToneCard tone;
    const sdl::AudioOut::Stats s = play(tone, 2s).stats;
    fs::remove(sink);
    std::printf("[ %s ] device %u Hz, buffer %u frames, %llu callbacks, %llu underruns, %llu late, latency %.2f ms\n",
                driver, s.device_rate, s.device_buffer_frames, (unsigned long long)s.callbacks,
                (unsigned long long)s.underruns, (unsigned long long)s.late, s.latency_ms);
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

// The card's tones at their pitch at the device's own rate, however unevenly the test driver takes its
// buffers: the player's ratio is fixed, and the clocks' drift never reaches the pitch.
TEST(AudioOutTest, ToneArrivesResampledAtItsPitchWithoutSilentGaps) {
  use_driver("disk");
  const fs::path sink = fs::temp_directory_path() / ("audio_out_test." + std::to_string(getpid()) + ".raw");
  ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", sink.c_str(), 1), 0);
  ToneCard tone;
  const Played p = play(tone, 2s);
  ASSERT_GT(p.stats.device_rate, 0u);

  std::ifstream in(sink, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(sink);
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  const size_t frames = played.size() / 2;
  const unsigned rate = p.stats.device_rate;
  std::printf("[ disk ] %zu frames at %u Hz (audio thread %s)\n", frames, rate,
              p.real_time ? "real-time" : "time-shared");

  // Past the start (SDL plays silence while the device is still paused after opening), the tones play
  // on: no frame pair near zero on both channels for longer than the tones ever are.
  const size_t begin = rate / 10;
  ASSERT_GT(frames, begin + rate) << "the device played less than a second";
  size_t quiet = 0, longest_quiet = 0;
  for (size_t i = begin; i < frames; ++i) {
    const bool near_zero = std::abs(played[2 * i]) < 500 && std::abs(played[2 * i + 1]) < 500;
    quiet = near_zero ? quiet + 1 : 0;
    longest_quiet = std::max(longest_quiet, quiet);
  }
  EXPECT_LE(longest_quiet, 2u);

  // Each tone on its side at its pitch, counted at the device's nominal rate, in every 50 ms: a gap, a
  // jump or a ratio that wandered would upset the count of zero crossings (one more or less is 20 Hz).
  // Played unresampled, 41,160 Hz frames at 48,000 Hz would come out a sixth sharp.
  const size_t window = rate / 20;
  for (size_t at = begin; at + window <= frames; at += window) {
    SCOPED_TRACE("at frame " + std::to_string(at));
    EXPECT_NEAR(frequency(played, 0, at, at + window, rate), ToneCard::hz(ToneCard::left_fc), 21.0);
    EXPECT_NEAR(frequency(played, 1, at, at + window, rate), ToneCard::hz(ToneCard::right_fc), 21.0);
  }
  EXPECT_NEAR(frequency(played, 0, begin, frames, rate), ToneCard::hz(ToneCard::left_fc), 1.0);
  EXPECT_NEAR(frequency(played, 1, begin, frames, rate), ToneCard::hz(ToneCard::right_fc), 1.0);
}

TEST(AudioOutTest, OpenFailsWithAReasonWhenThereIsNoDevice) {
  ToneCard tone;  // outlives the output, which stops the card's log as it closes
  sdl::AudioOut out;
  host::Failure failure;
  const std::string& why = failure.message();
  use_driver("dummy");
  EXPECT_FALSE(out.open(&failure)) << "opened with no card to play";
  EXPECT_EQ(why, "no audio: no card to play");

  use_driver("no-such-audio-driver");
  out.attach(tone.card());
  failure.clear();
  EXPECT_FALSE(out.open(&failure));
  EXPECT_EQ(why.rfind("no audio device: ", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("no audio device: ").size()) << "SDL's reason is missing";
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  EXPECT_EQ(out.stats().callbacks, 0u);

  // The failure leaves nothing behind: with a driver that exists, the same object opens.
  use_driver("dummy");
  EXPECT_TRUE(out.open(&failure)) << why;
}

}  // namespace

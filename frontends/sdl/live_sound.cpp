// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/live_sound.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

namespace sdl {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// What the window's thread and the sound's share, under `mutex`. It lives as
// long as either of them holds it, so that a thread the sound server never
// lets go of finds it whole.
struct LiveSound::Shared {
  host::Say say;
  AudioOut audio;
  bool has_card = false;

  std::mutex mutex;
  std::condition_variable wake;
  // Asked of the sound's thread.
  bool closing = false;
  uint32_t gone = 0;    // a device SDL found gone
  bool added = false;   // SDL found a new device
  bool closed = false;  // the thread is done with the device

  // The device as the sound's thread found it.
  uint32_t device = 0;
  bool sound = false, had_sound = false;
  bool gone_now = false;
  int times_gone = 0;
  Clock::time_point gone_since{}, tried{};
  double silent_s = 0;
  // The device's pace: its callbacks when last looked at, and when.
  Clock::time_point paced_at{};
  uint64_t paced_callbacks = 0;
  bool too_fast = false;  // the last look found the device far ahead of its rate

  // The sound's thread, under the lock.
  void opened(bool open);
  void lose(std::unique_lock<std::mutex>& lock);
  void look_again(std::unique_lock<std::mutex>& lock);
  void watch_pace(std::unique_lock<std::mutex>& lock);
};

LiveSound::LiveSound(host::Say say) : shared_(std::make_shared<Shared>()) { shared_->say = std::move(say); }

LiveSound::~LiveSound() {
  close();
  if (!thread_.joinable()) return;
  if (wait_closed(Clock::now()))
    thread_.join();
  else
    thread_.detach();  // held by the server: it keeps what it shares
}

void LiveSound::attach(pc::CardDevice& card) {
  shared_->audio.attach(card);
  shared_->has_card = true;
}

bool LiveSound::open(host::Failure* error) {
  if (!shared_->has_card || thread_.joinable()) return true;
  try {
    thread_ = std::thread(&LiveSound::serve, shared_);
  } catch (const std::system_error& e) {
    return error->set("cannot start a thread for the sound: " + e.code().message());
  }
  return true;
}

void LiveSound::device_event(uint32_t gone) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (gone == 0)
    shared_->added = true;
  else
    shared_->gone = gone;
  shared_->wake.notify_all();
}

void LiveSound::close() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->closing = true;
  shared_->wake.notify_all();
}

bool LiveSound::wait_closed(Clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->wake.wait_until(lock, deadline, [&] { return shared_->closed; });
}

namespace {

// Runs `f` with `lock` let go: for a call that may wait on the sound server,
// or that says something.
template <typename F>
auto unlocked(std::unique_lock<std::mutex>& lock, F f) {
  lock.unlock();
  struct Again {
    std::unique_lock<std::mutex>& lock;
    ~Again() { lock.lock(); }
  } again{lock};
  return f();
}

// How often the device's pace is looked at, and how far ahead of its rate
// it may take the sound: a device that takes it many times faster than it
// could play it (ALSA's null device, say) would have the audio thread spin.
constexpr auto pace_period = std::chrono::milliseconds(100);
constexpr double pace_ratio = 4;

}  // namespace

// The sound's thread: opens the device, follows it as it goes and comes
// back, and closes it when asked. The lock is never held across a call that
// may wait on the server.
void LiveSound::serve(const std::shared_ptr<Shared>& s) {
  pthread_setname_np(pthread_self(), "sound");
  std::unique_lock<std::mutex> lock(s->mutex);
  host::Failure why;
  const bool opened = unlocked(lock, [&] { return s->audio.open(&why); });
  s->opened(opened);
  s->had_sound = opened;
  if (!opened && !s->closing) unlocked(lock, [&] { s->say(why.message() + "; the intro plays without sound"); });
  while (!s->closing) {
    const auto retry_at = s->tried + std::chrono::seconds(1);
    auto until = Clock::now() + std::chrono::hours(1);
    if (s->gone_now) until = retry_at;
    if (s->sound) until = std::min(until, s->paced_at + pace_period);
    s->wake.wait_until(lock, until, [&] { return s->closing || s->gone != 0 || s->added; });
    if (s->closing) break;
    const uint32_t gone = std::exchange(s->gone, 0);
    const bool added = std::exchange(s->added, false);
    if (gone != 0 && s->sound && gone == s->device)
      s->lose(lock);
    else if (s->gone_now && (added || Clock::now() >= retry_at))
      s->look_again(lock);
    else if (s->sound && Clock::now() >= s->paced_at + pace_period)
      s->watch_pace(lock);
  }
  unlocked(lock, [&] { s->audio.close(); });
  if (s->gone_now) s->silent_s += seconds(Clock::now() - s->gone_since);
  s->closed = true;
  s->wake.notify_all();
}

void LiveSound::Shared::opened(bool open) {
  sound = open;
  device = audio.device_id();
  paced_at = Clock::now();
  paced_callbacks = audio.stats().callbacks;
  too_fast = false;
}

void LiveSound::Shared::lose(std::unique_lock<std::mutex>& lock) {
  unlocked(lock, [&] { audio.close(); });
  opened(false);
  gone_now = true;
  ++times_gone;
  gone_since = tried = Clock::now();
  unlocked(lock, [&] { say("the sound device went away: the intro goes on without sound until one is back"); });
}

void LiveSound::Shared::look_again(std::unique_lock<std::mutex>& lock) {
  const bool back = unlocked(lock, [&] { return audio.open(nullptr); });
  tried = Clock::now();
  if (!back) return;
  opened(true);
  gone_now = false;
  silent_s += seconds(Clock::now() - gone_since);
  unlocked(lock, [&] { say("a sound device is back: the sound plays again"); });
}

void LiveSound::Shared::watch_pace(std::unique_lock<std::mutex>& lock) {
  const auto now = Clock::now();
  const AudioOut::Stats st = audio.stats();
  const double taken = double(st.callbacks - paced_callbacks) * st.device_buffer_frames;
  const double playable = seconds(now - paced_at) * st.device_rate;
  paced_at = now;
  paced_callbacks = st.callbacks;
  // A server that catches up after a pause of its own takes a burst at
  // once: only a device too fast at two looks in a row is let go of.
  const bool was_too_fast = std::exchange(too_fast, taken > pace_ratio * playable + 4.0 * st.device_buffer_frames);
  if (!too_fast || !was_too_fast) return;
  unlocked(lock, [&] { audio.close(); });
  opened(false);
  unlocked(lock, [&] {
    say("the sound device takes the sound far faster than it can play it (a null device?): the intro goes on "
        "without sound");
  });
}

std::string LiveSound::figures() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const Shared& s = *shared_;
  if (!s.had_sound) return "";
  // The counts go on over every device opened; the figures are those of
  // now, whether or not the server has let go of the last one.
  const AudioOut::Stats as = s.audio.stats();
  std::string away;
  if (s.times_gone > 0) {
    const double silent = s.silent_s + (s.gone_now && !s.closed ? seconds(Clock::now() - s.gone_since) : 0);
    char text[160];
    std::snprintf(text, sizeof text, "; the device went away %s, %.1f s without sound%s",
                  s.times_gone == 1 ? "once" : (std::to_string(s.times_gone) + " times").c_str(), silent,
                  s.gone_now ? ", and none came back" : "");
    away = text;
  }
  char line[320];
  std::snprintf(line, sizeof line,
                "sound: %u Hz, %u-frame buffer, latency %.1f ms, %llu underruns in %llu callbacks%s", as.device_rate,
                as.device_buffer_frames, as.latency_ms, static_cast<unsigned long long>(as.underruns),
                static_cast<unsigned long long>(as.callbacks), away.c_str());
  return line;
}

}  // namespace sdl

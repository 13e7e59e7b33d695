// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/live_sound.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>

namespace sdl {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// What the window's thread and the sound's share, under `mutex`. It lives as
// long as either of them holds it, so that a thread the sound server never
// lets go of finds it whole.
struct LiveSound::Shared {
  std::function<void(const std::string&)> say;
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
};

LiveSound::LiveSound(std::function<void(const std::string&)> say) : shared_(std::make_shared<Shared>()) {
  shared_->say = std::move(say);
}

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

bool LiveSound::open(host::Failure* why) {
  if (!shared_->has_card || thread_.joinable()) return true;
  try {
    thread_ = std::thread(&LiveSound::serve, shared_);
  } catch (const std::system_error& e) {
    return why->set("cannot start a thread for the sound: " + e.code().message());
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

// The sound's thread: opens the device, follows it as it goes and comes
// back, and closes it when asked. The lock is never held across a call that
// may wait on the server.
void LiveSound::serve(const std::shared_ptr<Shared>& s) {
  pthread_setname_np(pthread_self(), "sound");
  host::Failure why;
  const bool opened = s->audio.open(&why);
  std::unique_lock<std::mutex> lock(s->mutex);
  s->sound = s->had_sound = opened;
  s->device = s->audio.device_id();
  if (!opened && !s->closing) {
    lock.unlock();
    s->say(why.message() + "; the intro plays without sound");
    lock.lock();
  }
  for (;;) {
    const auto retry_at = s->tried + std::chrono::seconds(1);
    s->wake.wait_until(lock, s->gone_now ? retry_at : Clock::now() + std::chrono::hours(1),
                       [&] { return s->closing || s->gone != 0 || s->added; });
    if (s->closing) break;
    const uint32_t gone = s->gone;
    const bool added = s->added;
    s->gone = 0;
    s->added = false;
    if (gone != 0 && s->sound && gone == s->device) {
      lock.unlock();
      s->audio.close();
      lock.lock();
      s->sound = false;
      s->device = 0;
      s->gone_now = true;
      ++s->times_gone;
      s->gone_since = s->tried = Clock::now();
      lock.unlock();
      s->say("the sound device went away: the intro goes on without sound until one is back");
      lock.lock();
    } else if (s->gone_now && (added || Clock::now() >= retry_at)) {
      lock.unlock();
      const bool back = s->audio.open(nullptr);
      lock.lock();
      s->tried = Clock::now();
      if (!back) continue;
      s->sound = true;
      s->device = s->audio.device_id();
      s->gone_now = false;
      s->silent_s += seconds(Clock::now() - s->gone_since);
      lock.unlock();
      s->say("a sound device is back: the sound plays again");
      lock.lock();
    }
  }
  lock.unlock();
  s->audio.close();
  lock.lock();
  if (s->gone_now) s->silent_s += seconds(Clock::now() - s->gone_since);
  s->closed = true;
  s->wake.notify_all();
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
  std::snprintf(line, sizeof line, "sound: %u Hz, %u-frame buffer, latency %.1f ms, %llu underruns in %llu callbacks%s",
                as.device_rate, as.device_buffer_frames, as.latency_ms, static_cast<unsigned long long>(as.underruns),
                static_cast<unsigned long long>(as.callbacks), away.c_str());
  return line;
}

}  // namespace sdl

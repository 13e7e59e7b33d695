// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/audio_out.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "machine/pc/card_device.h"
#include "machine/pc/card_recording.h"

namespace sdl {

namespace {

// What we ask the device for: its usual rate and a buffer of about 5 ms (a power of two, which every
// driver takes as it is). The device may choose another rate and buffer size; both are taken as given.
constexpr int wanted_rate = 48000;
constexpr uint16_t wanted_buffer_frames = 256;
// The player's lead: how far behind the intro the card plays. A callback takes the log every buffer
// (5.3 ms); the lead covers that and the callbacks' jitter, so that the intro's accesses land in their
// place.
constexpr double lead_seconds = 0.010;
// The log's first storage: a second of the intro's accesses.
constexpr size_t log_reserve = 1 << 17;

// ALSA's library prints its own complaints to standard error when it finds
// no card, before SDL reports the failure in one line of ours. Its error
// handler is taken over (where SDL will find the library) so that only that
// line is seen.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// libpulse, when it cannot make its folders (HOME or XDG_RUNTIME_DIR not
// usable), says so on standard error again and again before SDL's line:
// unless the user chose where it logs, it logs to the journal instead.
void quiet_pulse() {
  if (!std::getenv("PULSE_LOG_SYSLOG") && !std::getenv("PULSE_LOG_JOURNAL")) setenv("PULSE_LOG_JOURNAL", "1", 1);
}

void quiet_alsa() {
  static const bool done = [] {
    void* lib = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"));
    if (!set) return false;
    set(&ignore_alsa_error);
    return true;  // the library stays loaded, with its handler
  }();
  (void)done;
}

}  // namespace

AudioOut::~AudioOut() { close(); }

void AudioOut::attach(pc::CardDevice& card) { card_ = &card; }

bool AudioOut::open(host::Failure* error) {
  close();
  auto refuse = [&](const std::string& reason) {
    close();
    if (error) error->set(reason);
    return false;
  };
  if (!card_) return refuse("no audio: no card to play");

  quiet_alsa();
  quiet_pulse();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return refuse(std::string("no audio device: ") + SDL_GetError());
  }
  sdl_audio_ = true;

  SDL_AudioSpec want{}, have{};
  want.freq = wanted_rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = wanted_buffer_frames;
  want.callback = &AudioOut::callback;
  want.userdata = this;
  // The device starts paused: nothing calls back until the player is ready.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device_ == 0) return refuse(std::string("no audio device: ") + SDL_GetError());
  if (have.freq <= 0 || have.samples == 0) return refuse("no audio device: unusable device format");

  const unsigned device_rate = unsigned(have.freq);
  log_.clear();
  log_.reserve(log_reserve);
  latency_ms_.store(0, std::memory_order_relaxed);
  player_.emplace(card_->start_log(), pc::CardRecording::rate, device_rate, lead_seconds);
  logging_ = true;
  watch_.emplace(device_rate, have.samples);

  device_rate_.store(device_rate, std::memory_order_relaxed);
  device_buffer_frames_.store(have.samples, std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOut::close() {
  // The log stops first: a device whose server holds on to it may keep this thread in the close for as
  // long as it likes, and the card is not touched after it. A callback meanwhile finds the log empty.
  if (logging_ && card_) {
    card_->stop_log();
    logging_ = false;
  }
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);  // joins the audio thread
    device_ = 0;
  }
  running_.store(false, std::memory_order_relaxed);
  if (player_) {
    late_before_ += player_->stats().late;
    player_.reset();
  }
  if (sdl_audio_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio_ = false;
  }
}

AudioOut::Stats AudioOut::stats() const {
  Stats s{};
  s.callbacks = callbacks_.load(std::memory_order_relaxed);
  s.underruns = underruns_.load(std::memory_order_relaxed);
  s.late = late_.load(std::memory_order_relaxed);
  s.device_rate = device_rate_.load(std::memory_order_relaxed);
  s.device_buffer_frames = device_buffer_frames_.load(std::memory_order_relaxed);
  s.latency_ms = latency_ms_.load(std::memory_order_relaxed);
  return s;
}

void AudioOut::callback(void* self, uint8_t* stream, int len) {
  auto* out = static_cast<AudioOut*>(self);
  if (!out->running_.load(std::memory_order_acquire)) {
    std::memset(stream, 0, size_t(len));
    return;
  }
  out->fill(reinterpret_cast<int16_t*>(stream), size_t(len) / 4);
}

void AudioOut::fill(int16_t* out, size_t frames) {
  if (watch_->callback(UnderrunWatch::Clock::now(), frames)) underruns_.fetch_add(1, std::memory_order_relaxed);
  callbacks_.fetch_add(1, std::memory_order_relaxed);

  // While the intro's thread holds the card, its accesses come with the next callback.
  uint64_t position = 0;
  if (card_->take_log(log_, &position)) {
    player_->feed(log_, position);
    log_.clear();
  }
  player_->play(out, frames);

  const player::Player::Stats& p = player_->stats();
  late_.store(late_before_ + p.late, std::memory_order_relaxed);
  const double rate = device_rate_.load(std::memory_order_relaxed);
  const double latency =
      1000 *
      (p.max_margin_s + (player_->resampler_delay() + device_buffer_frames_.load(std::memory_order_relaxed)) / rate);
  if (latency > latency_ms_.load(std::memory_order_relaxed)) latency_ms_.store(latency, std::memory_order_relaxed);
}

}  // namespace sdl

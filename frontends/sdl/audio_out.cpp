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
// Held queued after each callback: enough to ride out the jitter of callback times. Beyond target plus
// slack the clocks have drifted apart and the excess goes.
constexpr unsigned target_ms = 10;
constexpr unsigned slack_ms = 10;
// The longest stretch of card output one pull takes, for a callback that comes very late.
constexpr unsigned pull_ms = 125;
// What the attached card keeps queued for the device, from the intro's start: the device opens a little
// later (after the first picture) and takes what it needs of it.
constexpr unsigned card_queue_ms = 500;
// Drift following: how far the ratio may stray from nominal (a bound against nonsense, real clocks are
// within a fraction of that), how long the rate measurement remembers, and the pull towards the target
// level: the level's error is corrected over about a tenth of a second, by at most 3% of the rate.
constexpr double max_drift = 0.10;
constexpr double rate_memory_seconds = 0.5;
constexpr double level_seconds = 0.1, max_level_correction = 0.03;

size_t ms_to_frames(unsigned ms, unsigned rate) { return size_t(uint64_t(ms) * rate / 1000); }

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

void AudioOut::attach(pc::CardDevice& card) {
  card.enable_live(ms_to_frames(card_queue_ms, pc::CardRecording::rate));
  card_ = &card;
}

bool AudioOut::open(host::Failure* why_not) {
  if (!card_) return open(0, nullptr, nullptr, why_not);
  const auto pull = [](void* user, int16_t* stereo, size_t max) -> size_t {
    return static_cast<pc::CardDevice*>(user)->pull_live(stereo, max);
  };
  return open(pc::CardRecording::rate, pull, card_, why_not);
}

bool AudioOut::open(unsigned source_rate, Pull pull, void* user, host::Failure* why_not) {
  close();
  auto refuse = [&](const std::string& reason) {
    close();
    if (why_not) why_not->set(reason);
    return false;
  };
  if (source_rate == 0 || pull == nullptr) return refuse("no audio: no card rate or no puller");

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
  // The device starts paused: nothing calls back until the buffers below are ready.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device_ == 0) return refuse(std::string("no audio device: ") + SDL_GetError());
  if (have.freq <= 0 || have.samples == 0) return refuse("no audio device: unusable device format");

  const unsigned device_rate = unsigned(have.freq);
  device_rate_.store(device_rate, std::memory_order_relaxed);
  source_rate_ = source_rate;
  pull_ = pull;
  user_ = user;
  ratio_ = double(device_rate) / source_rate;
  buffer_frames_ = have.samples;
  target_ = std::max<size_t>(ms_to_frames(target_ms, device_rate), 1);
  slack_ = std::max<size_t>(ms_to_frames(slack_ms, device_rate), 1);
  pull_capacity_ = std::max(ms_to_frames(pull_ms, source_rate), size_t(std::ceil(8.0 * buffer_frames_ / ratio_)));
  pulled_.assign(pull_capacity_ * 2, 0);
  // Room for the most held after a callback, a full pull resampled, and the resampler's rounding.
  const double fastest = ratio_ * (1 + max_drift + max_level_correction);
  const size_t queue_frames = target_ + slack_ + buffer_frames_ + size_t(std::ceil(pull_capacity_ * fastest)) + 64;
  queue_.assign(queue_frames * 2, 0);

  // Its buffers are made here, once: no ratio makes it allocate on the audio thread.
  resampler_ = Resampler(ratio_, ratio_ * (1 - max_drift) * (1 - max_level_correction));

  // Prime the resampler with silence. What it keeps back of that, and the delay of its filter, are the
  // delay it adds to every frame.
  const size_t prime_in = std::min(pull_capacity_, size_t(std::ceil((target_ + 64) / ratio_)));
  std::fill_n(pulled_.begin(), prime_in * 2, int16_t(0));
  level_ = 0;
  const size_t primed = resample(pulled_.data(), prime_in);
  resampler_held_ =
      size_t(std::lround(std::max(0.0, prime_in * ratio_ - double(primed)) + resampler_.output_latency()));
  // Then the queue itself holds exactly its target of silence.
  level_ = target_;
  std::fill_n(queue_.begin(), level_ * 2, int16_t(0));
  started_ = false;
  leak_ = std::exp(-double(buffer_frames_) / device_rate / rate_memory_seconds);
  consumed_ = delivered_ = 0;
  held_average_ = double(target_);
  last_got_ = 0;

  // The counts go on from a device before; the most held is this device's.
  held_max_.store(target_ + resampler_held_, std::memory_order_relaxed);
  device_rate_.store(device_rate, std::memory_order_relaxed);
  device_buffer_frames_.store(have.samples, std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOut::close() {
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);  // joins the audio thread
    device_ = 0;
  }
  running_.store(false, std::memory_order_relaxed);
  if (sdl_audio_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio_ = false;
  }
}

AudioOut::Stats AudioOut::stats() const {
  Stats s{};
  s.callbacks = callbacks_.load(std::memory_order_relaxed);
  s.underruns = underruns_.load(std::memory_order_relaxed);
  s.device_rate = device_rate_.load(std::memory_order_relaxed);
  s.device_buffer_frames = device_buffer_frames_.load(std::memory_order_relaxed);
  const size_t held = held_max_.load(std::memory_order_relaxed);
  s.latency_ms = s.device_rate == 0 ? 0.0 : (s.device_buffer_frames + held) * 1000.0 / s.device_rate;
  return s;
}

void AudioOut::callback(void* self, uint8_t* stream, int len) {
  auto* out = static_cast<AudioOut*>(self);
  auto* samples = reinterpret_cast<int16_t*>(stream);
  size_t frames = size_t(len) / 4;
  if (!out->running_.load(std::memory_order_acquire)) {
    std::memset(stream, 0, size_t(len));
    return;
  }
  out->callbacks_.fetch_add(1, std::memory_order_relaxed);
  // SDL asks for one buffer at a time; should it ask for more, it gets them in buffer-sized steps.
  while (frames > 0) {
    const size_t n = std::min(frames, out->buffer_frames_);
    out->fill(samples, n);
    samples += n * 2;
    frames -= n;
  }
}

// Resamples `frames` card frames onto the tail of the queue; returns the device frames added.
size_t AudioOut::resample(const int16_t* in, size_t frames) {
  const size_t capacity = queue_.size() / 2;
  size_t added = 0;
  while (frames > 0 && level_ < capacity) {
    size_t in_len = frames, out_len = capacity - level_;
    resampler_.process(in, &in_len, queue_.data() + level_ * 2, &out_len);
    in += in_len * 2;
    frames -= in_len;
    level_ += out_len;
    added += out_len;
    if (in_len == 0 && out_len == 0) break;
  }
  return added;
}

// The ratio for the frames pulled now: the measured device-to-card rate once there is enough of a
// measurement (some 20 ms of card frames), nudged towards the target level.
double AudioOut::steered_ratio() const {
  const double device_rate = device_rate_.load(std::memory_order_relaxed);
  double ratio = ratio_;
  if (delivered_ * ratio_ * 50 >= device_rate) ratio = consumed_ / delivered_;
  ratio = std::clamp(ratio, ratio_ * (1 - max_drift), ratio_ * (1 + max_drift));
  const double level_error = (held_average_ - double(target_)) / (level_seconds * device_rate);
  return ratio * (1 - std::clamp(level_error, -max_level_correction, max_level_correction));
}

void AudioOut::fill(int16_t* out, size_t frames) {
  const size_t got = std::min(pull_(user_, pulled_.data(), pull_capacity_), pull_capacity_);
  if (got > 0) {
    // A pull covers the time since the previous one, in which the device took one buffer. The first pull
    // after a pause covers an unknown time and is left out, as is one that hit the pull limit.
    if (last_got_ > 0 && got < pull_capacity_) {
      consumed_ = consumed_ * leak_ + double(frames);
      delivered_ = delivered_ * leak_ + double(got);
    }
    // A new ratio costs the resampler nothing: it follows at every callback.
    resampler_.set_ratio(steered_ratio());
    const size_t before = level_;
    const size_t added = resample(pulled_.data(), got);
    if (!started_) {
      // The card's first frames, after however long it took to start: the silence in front of them is
      // made just enough to leave the target held after this callback.
      started_ = true;
      const size_t want = frames + target_ > added ? frames + target_ - added : 0;
      if (want != before) {
        std::memmove(queue_.data() + want * 2, queue_.data() + before * 2, added * 2 * sizeof(int16_t));
        std::fill_n(queue_.begin(), want * 2, int16_t(0));
      }
      level_ = want + added;
      if (level_ > frames + target_) {
        const size_t drop = level_ - (frames + target_);
        std::memmove(queue_.data(), queue_.data() + drop * 2, (level_ - drop) * 2 * sizeof(int16_t));
        level_ -= drop;
      }
    }
  }
  last_got_ = got;

  // More than the drift following could take up (the device stalled, say): drop the oldest excess, back to
  // the target. What was dropped never reached the device, so the rate measurement forgets it too.
  if (level_ > frames + target_ + slack_) {
    const size_t drop = level_ - (frames + target_);
    std::memmove(queue_.data(), queue_.data() + drop * 2, (level_ - drop) * 2 * sizeof(int16_t));
    level_ -= drop;
    delivered_ = std::max(0.0, delivered_ - double(drop) / ratio_);
  }

  const size_t take = std::min(level_, frames);
  std::memcpy(out, queue_.data(), take * 2 * sizeof(int16_t));
  std::memmove(queue_.data(), queue_.data() + take * 2, (level_ - take) * 2 * sizeof(int16_t));
  level_ -= take;
  if (take < frames) {
    // Ran dry: silence for the rest, and the queue primed again so that the next callback has its margin.
    std::memset(out + take * 2, 0, (frames - take) * 2 * sizeof(int16_t));
    if (started_) underruns_.fetch_add(1, std::memory_order_relaxed);
    std::fill_n(queue_.begin(), target_ * 2, int16_t(0));
    level_ = target_;
  }

  held_average_ += 0.05 * (double(level_) - held_average_);
  const size_t held = level_ + resampler_held_;
  if (held > held_max_.load(std::memory_order_relaxed)) held_max_.store(held, std::memory_order_relaxed);
}

}  // namespace sdl

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Live sound: the machine's card played on the default SDL audio device. The card is not streamed: at
// every callback the audio thread takes the log of what the intro did to the card since the last one, and
// the player (player/player.h) renders exactly the buffer the device asks for on a card of its own, each
// access a fixed lead behind the intro, resampled at a fixed ratio to the device's rate. Nothing is queued
// in front of the device, so nothing can run dry or pile up: a late log moves its accesses, and the clocks'
// drift moves the mapping from the intro's positions to the device's, never the pitch.
//
// An underrun is a moment the device must have run dry, told from the wall clock (underrun_watch.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "frontends/sdl/underrun_watch.h"
#include "host/failure.h"
#include "machine/pc/card_log.h"
#include "player/player.h"

namespace pc {
class CardDevice;
}

namespace sdl {

class AudioOut {
 public:
  AudioOut() = default;
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;
  ~AudioOut();  // closes

  // The machine's card as the sound to play: attach() names it (before the intro runs or after), and
  // open(error) starts the default output device on it, from the card's state at that moment.
  // open() initialises SDL's audio subsystem itself (SDL_InitSubSystem(SDL_INIT_AUDIO), reference-counted
  // by SDL, so a caller's own initialisation is not disturbed) and close() releases it; SDL_AUDIODRIVER is
  // read at that moment. Returns false and a one-line reason ("no audio device: ...") if no device can be
  // opened. Opening again closes first.
  void attach(pc::CardDevice& card);
  bool open(host::Failure* error);
  // Stops the device and joins the audio thread; after it the card's log is no longer kept. Stats stay,
  // and a device opened again adds to them.
  void close();
  // SDL's id of the open device, 0 when closed: the device SDL_AUDIODEVICEREMOVED names when it goes.
  uint32_t device_id() const { return device_; }

  struct Stats {
    uint64_t callbacks, underruns;
    uint64_t late;  // the intro's accesses that reached the player after their place, applied at once
    unsigned device_rate, device_buffer_frames;
    double latency_ms;  // the longest from the intro's access to the card to its being heard: the player's
                        // longest lead over a run, its resampler's delay and the device's buffer
  };
  Stats stats() const;  // thread-safe

 private:
  static void callback(void* self, uint8_t* stream, int len);
  void fill(int16_t* out, size_t frames);

  uint32_t device_ = 0;             // SDL_AudioDeviceID, 0 when closed
  bool sdl_audio_ = false;          // holds a reference on SDL's audio subsystem
  pc::CardDevice* card_ = nullptr;  // attached
  bool logging_ = false;            // the card keeps its log for us

  // Set up by open() before the device starts; the audio thread alone touches them afterwards.
  std::optional<player::Player> player_;
  std::vector<pc::CardAccess> log_;  // what the last take brought, its storage kept
  std::optional<UnderrunWatch> watch_;
  uint64_t late_before_ = 0;  // the late accesses of devices opened before

  std::atomic<bool> running_{false};
  std::atomic<uint64_t> callbacks_{0}, underruns_{0}, late_{0};
  std::atomic<unsigned> device_rate_{0}, device_buffer_frames_{0};
  std::atomic<double> latency_ms_{0};
};

}  // namespace sdl

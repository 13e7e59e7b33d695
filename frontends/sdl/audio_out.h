// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Live sound: plays the card's 16-bit stereo output on the default SDL audio device, resampled from the
// card's mixing rate to the device's rate (frontends/sdl/resampler.h).
//
// The audio thread pulls the frames the card has rendered since the last callback, resamples them into a
// short queue in front of the device and plays from its head. The queue is primed with a few milliseconds
// of silence and held near that level. The card runs on the host's clock and the device on its own, and the
// two drift apart: the resampling ratio follows the measured rate at which the device takes frames against
// the rate the card delivers them (which keeps the pitch right in real time), with a gentle pull towards the
// target level. Should the queue still grow past its target plus some slack (after a stall, say), the oldest
// excess is dropped; when it runs dry, the missing part is played as silence and the queue is primed again.
//
// An underrun is a callback that had to play silence for part of its buffer after the card had delivered its
// first frame. Silence before that first frame (the card not started yet) is not counted; a puller that stops
// delivering afterwards (the card stopped) counts one underrun per callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/failure.h"
#include "frontends/sdl/resampler.h"

namespace pc {
class CardDevice;
}

namespace sdl {

class AudioOut {
 public:
  // Called on the audio thread at every callback: copies into `stereo` all card frames rendered up to the
  // present moment, at most `max_frames`, and returns how many. It may take a short lock, nothing longer.
  using Pull = size_t (*)(void* user, int16_t* stereo, size_t max_frames);

  AudioOut() = default;
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;
  ~AudioOut();  // closes

  // Opens the default output device and starts playing. open() initialises SDL's audio subsystem itself
  // (SDL_InitSubSystem(SDL_INIT_AUDIO), reference-counted by SDL, so a caller's own initialisation is not
  // disturbed) and close() releases it; SDL_AUDIODRIVER is read at that moment. Returns false and a one-line
  // reason ("no audio device: ...") if no device can be opened. Opening again closes first.
  bool open(unsigned source_rate, Pull pull, void* user, host::Failure* why_not);
  // The machine's card as the sound to play: attach() has the card queue its output for the device from now
  // on (call it before the intro runs, so that nothing it plays is missed), and open(why_not) then starts the
  // device on that queue, at the rate the intro sets the card to.
  void attach(pc::CardDevice& card);
  bool open(host::Failure* why_not);
  // Stops the device and joins the audio thread; after it the puller is never called again. Stats stay,
  // and a device opened again adds to them.
  void close();
  // SDL's id of the open device, 0 when closed: the device SDL_AUDIODEVICEREMOVED names when it goes.
  uint32_t device_id() const { return device_; }

  struct Stats {
    uint64_t callbacks, underruns;  // underrun: a callback that could not fill its buffer from real data
    unsigned device_rate, device_buffer_frames;
    double latency_ms;  // worst-case time from a card sample being rendered to it leaving the
                        // device: device buffer + the most ever held queued in front of it
  };
  Stats stats() const;  // thread-safe

 private:
  static void callback(void* self, uint8_t* stream, int len);
  void fill(int16_t* out, size_t frames);
  size_t resample(const int16_t* in, size_t frames);
  double steered_ratio() const;

  uint32_t device_ = 0;     // SDL_AudioDeviceID, 0 when closed
  bool sdl_audio_ = false;  // holds a reference on SDL's audio subsystem
  Resampler resampler_;
  unsigned source_rate_ = 0;
  Pull pull_ = nullptr;
  void* user_ = nullptr;
  pc::CardDevice* card_ = nullptr;  // attached

  // Set up by open() before the device starts; the audio thread alone touches them afterwards.
  double ratio_ = 1;                     // device rate / card rate, nominal
  double leak_ = 1;                      // per callback, for the rate measurement's memory of about 0.5 s
  double consumed_ = 0, delivered_ = 0;  // decaying sums: device frames played, card frames pulled
  double held_average_ = 0;              // device frames held after a callback, smoothed
  size_t last_got_ = 0;                  // card frames the previous pull returned
  size_t pull_capacity_ = 0;             // card frames one pull may return
  size_t buffer_frames_ = 0;             // device frames one fill() produces at most
  size_t target_ = 0, slack_ = 0;        // device frames held queued after a callback, and the drift allowance
  size_t level_ = 0;                     // device frames in queue_
  bool started_ = false;                 // the card has delivered a frame
  std::vector<int16_t> pulled_;
  std::vector<int16_t> queue_;  // interleaved stereo at the device rate, head first

  std::atomic<bool> running_{false};
  std::atomic<uint64_t> callbacks_{0}, underruns_{0};
  std::atomic<unsigned> device_rate_{0}, device_buffer_frames_{0};
  std::atomic<size_t> held_max_{0};  // the most device frames ever held queued, the resampler's included
  size_t resampler_held_ = 0;        // device frames the resampler keeps back for its filter
};

}  // namespace sdl

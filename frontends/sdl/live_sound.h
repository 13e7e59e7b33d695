// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live run's sound device, kept on a thread of its own: every call that
// may wait on the sound server (starting SDL's audio, opening the device,
// closing it, looking for it again) is made there, so that a server that is
// slow, stopped or gone never holds up the window or the exit.
//
// A device that goes away mid-run (the sound server ended, say) is said
// once; the intro goes on, and a device is looked for every second, and at
// once when SDL finds a new one, until the sound plays again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "frontends/sdl/audio_out.h"

namespace pc {
class CardDevice;
}

namespace sdl {

class LiveSound {
 public:
  // `say` tells what happens to the device, one line, from the sound's thread.
  explicit LiveSound(host::Say say);
  // Lets go of the device as close(); a thread still held by the server is
  // left to it.
  ~LiveSound();
  LiveSound(const LiveSound&) = delete;
  LiveSound& operator=(const LiveSound&) = delete;

  // Before the intro runs: the card whose sound is played, queued from now on.
  void attach(pc::CardDevice& card);
  // Starts the device on the sound's thread and returns at once. False with
  // the reason only if that thread cannot be started.
  bool open(host::Failure* error);
  // What SDL says of the output devices, passed on from the window: one gone
  // (with its id), or a new one there (0).
  void device_event(uint32_t gone);
  // Stops the device, from any thread, without waiting for it.
  void close();
  // Waits until the device is closed, at most until `deadline`; false if the
  // sound server still holds it then (SDL's audio must then never be shut
  // down: the process ends as it is).
  bool wait_closed(std::chrono::steady_clock::time_point deadline);

  // The figures of the sound for --stats, one line; "" if it never played.
  std::string figures() const;

 private:
  struct Shared;
  static void serve(const std::shared_ptr<Shared>& s);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace sdl

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The sound card model on the port bus, kept in step with the machine's clock:
// before every access the card renders its output up to the present moment,
// so each register write is heard from the sample it was made at. What the
// card renders goes to the live output (taken by the audio thread) and to the
// recording (taken by the WAV writer).
//
// The card is shared by the machine's thread, which accesses its ports, and
// the audio thread, which has it render up to the present moment at each
// callback. The machine's thread takes the card's lock at the first access
// of a run of them and keeps it until the bus turns to another device (the
// next retrace wait, a palette write) or the run ends: the intro's sound
// routines make over a thousand accesses a frame in a few runs, so the lock
// is taken a few times a frame instead of at every access. The audio thread
// only tries the lock: while the machine's thread holds it, which is for
// microseconds, the callback takes what has been rendered (the card renders
// at every write that is heard) and the rest comes with the next one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "machine/gf1/gf1.h"
#include "machine/pc/bus.h"
#include "machine/pc/clock.h"

namespace pc {

// A bounded queue of stereo frames.
class StereoRing {
 public:
  explicit StereoRing(size_t frames = 0) : buf_(frames * 2) {}
  // Appends what fits; returns the number of frames that did not.
  size_t push(const int16_t* stereo, size_t frames);
  size_t pop(int16_t* stereo, size_t max_frames);
  size_t size() const { return size_; }
  size_t capacity() const { return buf_.size() / 2; }

 private:
  std::vector<int16_t> buf_;
  size_t head_ = 0, size_ = 0;  // in frames
};

// A bounded queue of stereo frames from one producer at a time to one
// consumer, without a lock between the two.
class LiveQueue {
 public:
  // Empties it and sets its size; neither side may be using it.
  void reset(size_t frames);
  // Appends what fits; returns the number of frames that did not.
  size_t push(const int16_t* stereo, size_t frames);
  size_t pop(int16_t* stereo, size_t max_frames);

 private:
  std::vector<int16_t> buf_;
  std::atomic<uint64_t> pushed_{0}, popped_{0};  // frames ever
};

class CardDevice final : public PortDevice {
 public:
  CardDevice(Clock& clock, uint16_t base);
  ~CardDevice() override { release(); }

  // Port accesses come from one thread, the bus's, which keeps the lock
  // from the first of a run of them until release().
  bool claims(uint16_t port) const override { return card_.claims(port); }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  void out16(uint16_t port, uint16_t value) override;
  void release() override;

  unsigned mixing_rate();

  // Renders the card's output up to `time_ns` of the machine's clock.
  void run_until(uint64_t time_ns);

  // Live output: from now on the card's output is queued for pull_live, which
  // the audio thread calls to take everything played up to the present moment
  // (it never waits for the lock). Enabled before anything pulls.
  void enable_live(size_t queue_frames);
  size_t pull_live(int16_t* stereo, size_t max_frames);

  // Recording: every frame the card renders from now on, kept until taken.
  // Frames that find the queue full are lost and counted.
  void enable_recording(size_t queue_frames);
  size_t take_recorded(int16_t* stereo, size_t max_frames);
  uint64_t recording_lost();

  // Runs `f` on the card with the lock held (for tests and inspection).
  void inspect(const std::function<void(gf1::Card&)>& f);

 private:
  static void sink(void* user, const int16_t* stereo, size_t frames);
  void hold() {
    if (!held_) {
      mutex_.lock();
      held_ = true;
    }
  }

  Clock& clock_;
  // Recursive: the bus's thread may call the other functions while it holds
  // the lock over a run of accesses.
  std::recursive_mutex mutex_;
  bool held_ = false;  // by the bus's thread over its accesses; only that thread touches it
  gf1::Card card_;
  bool live_ = false, recording_ = false;
  LiveQueue live_queue_;
  StereoRing recorded_;
  uint64_t recording_lost_ = 0;
};

}  // namespace pc

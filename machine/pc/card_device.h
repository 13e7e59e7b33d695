// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The sound card model on the port bus, kept in step with the machine's clock:
// before every access the card renders its output up to the present moment,
// so each register write is heard from the sample it was made at. The card
// answers what the intro reads back and makes the recording (taken by the WAV
// writer). The live sound is not made here: the accesses go to a log, with
// the card's sample position at each (card_log.h), and the player at the
// sound device replays them on a card of its own.
//
// The card is shared by the machine's thread, which accesses its ports, and
// the thread that takes the log (the audio thread). The machine's thread
// takes the card's lock at the first access of a run of them and keeps it
// until the bus turns to another device (the next retrace wait, a palette
// write) or the run ends: the intro's sound routines make over a thousand
// accesses a frame in a few runs, so the lock is taken a few times a frame
// instead of at every access. The audio thread only tries the lock: while the
// machine's thread holds it, which is for microseconds, what is logged comes
// with its next try.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "machine/gf1/gf1.h"
#include "machine/pc/bus.h"
#include "machine/pc/card_log.h"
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

  uint16_t base() const { return card_.base(); }
  unsigned mixing_rate();

  // Renders the card's output up to `time_ns` of the machine's clock.
  void run_until(uint64_t time_ns);

  // The log: start_log() returns the card as it stands (its state, its
  // sample position) and from then on keeps every access that changes its
  // state until taken, so that the copy fed the log plays what the card
  // plays; stop_log() ends it. take_log() never waits for the lock: when the
  // machine's thread holds it, it takes nothing and returns false. Otherwise
  // it renders the card up to the present moment, swaps what was logged into
  // `into` (whose storage the log goes on in, so that a taker that keeps
  // clearing and handing back the same vector allocates nothing once it has
  // grown), sets `*now` to the card's sample position and returns true.
  gf1::Card start_log();
  void stop_log();
  bool take_log(std::vector<CardAccess>& into, uint64_t* now);

  // Recording: every frame the card renders from now on, kept until taken.
  // Frames that find the queue full are lost and counted.
  void enable_recording(size_t queue_frames);
  size_t take_recorded(int16_t* stereo, size_t max_frames);
  uint64_t recording_lost();

  // Runs `f` on the card with the lock held (for tests and inspection).
  void inspect(const std::function<void(gf1::Card&)>& f);

 private:
  static void sink(void* user, const int16_t* stereo, size_t frames);
  void log(CardAccess::Kind kind, uint16_t port, uint16_t value) {
    if (logging_) log_.push_back({card_.ticks(), port, value, kind});
  }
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
  bool logging_ = false, recording_ = false;
  std::vector<CardAccess> log_;
  StereoRing recorded_;
  uint64_t recording_lost_ = 0;
};

}  // namespace pc

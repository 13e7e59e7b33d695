// The sound card model on the port bus, kept in step with the machine's clock:
// before every access the card renders its output up to the present moment,
// so each register write is heard from the sample it was made at. What the
// card renders goes to the live output (taken by the audio thread) and to the
// recording (taken by the WAV writer).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/gf1/gf1.h"
#include "platform/pc/bus.h"
#include "platform/pc/clock.h"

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
  size_t head_ = 0, size_ = 0;   // in frames
};

class CardDevice final : public PortDevice {
 public:
  CardDevice(Clock& clock, uint16_t base);

  bool claims(uint16_t port) const override { return card_.claims(port); }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  void out16(uint16_t port, uint16_t value) override;

  unsigned mixing_rate();

  // Renders the card's output up to `time_ns` of the machine's clock.
  void run_until(uint64_t time_ns);

  // Live output: from now on the card's output is queued for pull_live, which
  // the audio thread calls to take everything played up to the present moment.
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

  Clock& clock_;
  std::mutex mutex_;
  gf1::Card card_;
  bool live_ = false, recording_ = false;
  StereoRing live_queue_, recorded_;
  uint64_t recording_lost_ = 0;
};

}  // namespace pc

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/card_recording.h"

#include <algorithm>

namespace pc {

void CardRecording::attach(CardDevice* card) {
  card_ = card;
  if (card_) card_->enable_recording(rate * 4);  // four seconds in hand
}

// Keeps only the first reason, and returns false so that a caller can return its result directly.
bool CardRecording::failed(const std::string& why) {
  if (!error_.failed()) error_.set(why);
  return false;
}

bool CardRecording::pass(const Sink& sink, const int16_t* stereo, size_t frames) {
  if (!sink(stereo, frames)) return false;
  // Counted only once the sink has taken them, so a refused block leaves frames() unchanged.
  frames_ += frames;
  return true;
}

bool CardRecording::drain(const Sink& sink) {
  if (error_.failed()) return false;
  if (!card_) {
    source_ = Source::silence;
    return true;
  }
  if (source_ == Source::unknown) {
    // The first look, at the first retrace, when the intro has set the card
    // up if it found it.
    bool held = false;
    card_->inspect([&](gf1::Card& c) { held = (c.reset_register() & 1) == 0; });
    // The rate is tested before the reset bit, so a card at the right rate is recorded even while
    // held in reset.
    if (card_->mixing_rate() == rate)
      source_ = Source::card;
    else if (held)
      source_ = Source::silence;
    else
      return failed("the card plays at " + std::to_string(card_->mixing_rate()) + " Hz, not the recording's " +
                    std::to_string(rate) + " Hz");
  }
  if (source_ == Source::card && card_->mixing_rate() != rate)
    return failed("the card changed its mixing rate during the recording");
  for (;;) {
    // The buffer's 32768 samples hold 16384 stereo frames. With a silent source the frames are
    // taken but dropped, and finish() passes zeros instead.
    const size_t n = card_->take_recorded(buffer_.data(), buffer_.size() / 2);
    if (n == 0) break;
    if (source_ == Source::card && !pass(sink, buffer_.data(), n)) return false;
  }
  if (card_->recording_lost() != 0) return failed("the recording could not keep up with the card");
  return true;
}

bool CardRecording::finish(uint64_t end_ns, const Sink& sink) {
  // Comes before the drain, which takes only what the card has already rendered.
  if (card_) card_->run_until(end_ns);
  if (!drain(sink)) return false;
  if (source_ != Source::card) {
    const uint64_t frames = frames_by(end_ns);
    std::fill(buffer_.begin(), buffer_.end(), int16_t(0));
    while (frames_ < frames) {
      // If 40000 frames are missing, they go out as 16384, 16384 and 7232; pass() advances
      // frames_, which ends the loop.
      const size_t n = size_t(std::min<uint64_t>(frames - frames_, buffer_.size() / 2));
      if (!pass(sink, buffer_.data(), n)) return false;
    }
  }
  return true;
}

}  // namespace pc

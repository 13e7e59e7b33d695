// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card's output over a whole run, as a recording takes it: from the card
// once a frame, at the rate the intro sets the card to. A card that is
// absent, or that the intro never found and so never set running, gives
// silence at that rate for as long as the run, so that every recording of a
// run has the same length. Where the sound goes (a file, memory, a video) is
// the sink's business.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/failure.h"
#include "machine/gf1/gf1.h"
#include "machine/pc/card_device.h"
#include "platform/platform.h"

namespace pc {

class CardRecording {
 public:
  // The rate the intro sets the card to.
  static constexpr unsigned rate = gf1::mixing_rate_for(card_active_voices);
  // The frames a recording holds by `ns` of the machine's clock: those that
  // end at or before it. Whole seconds apart, so no time a run can reach
  // overflows.
  static constexpr uint64_t frames_by(uint64_t ns) {
    constexpr uint64_t second = 1000000000;
    return ns / second * rate + ns % second * rate / second;
  }
  // Takes frames of interleaved stereo in order; false stops the recording.
  using Sink = std::function<bool(const int16_t* stereo, size_t frames)>;

  CardRecording() : buffer_(16384 * 2) {}

  // Records `card` (none: silence) from now on.
  void attach(CardDevice* card);
  // Passes what the card has rendered so far to `sink`. False if the sink
  // refused, or if the card is not playing at the recording's rate (error()
  // says so).
  bool drain(const Sink& sink);
  // Renders the card up to `end_ns` of the machine's clock and passes the
  // rest, silence included, to `sink`.
  bool finish(uint64_t end_ns, const Sink& sink);

  const host::Failure& error() const { return error_; }
  uint64_t frames() const { return frames_; }  // passed to the sink so far

 private:
  enum class Source { unknown, card, silence };
  bool pass(const Sink& sink, const int16_t* stereo, size_t frames);
  bool failed(const std::string& why);

  CardDevice* card_ = nullptr;
  Source source_ = Source::unknown;
  std::vector<int16_t> buffer_;
  uint64_t frames_ = 0;
  host::Failure error_;
};

}  // namespace pc

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card's output over a whole run as the bytes of a WAV file in memory,
// taken on the same terms as the native recording (pc::CardRecording).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/pc/card_device.h"
#include "machine/pc/card_recording.h"

namespace web {

class Recording {
 public:
  // Records `card` (none: silence) from now on.
  explicit Recording(pc::CardDevice* card);

  // Takes what the card has rendered so far. False once the recording has
  // failed; error() says why.
  bool drain();
  // Renders the card up to `end_ns` of the machine's clock and completes the
  // file.
  bool finish(uint64_t end_ns);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const host::Failure& error() const { return error_.failed() ? error_ : card_.error(); }

 private:
  bool append(const int16_t* stereo, size_t frames);

  pc::CardRecording card_;
  std::vector<uint8_t> bytes_;  // header, then the samples
  host::Failure error_;
};

}  // namespace web

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The recording of a run: the card's output, taken from the card once a frame
// and written to a WAV file, handed to a tap (a video's sound), or both. A
// card that is absent, or that the intro never found and so never set
// running, gives silence at the rate the intro sets, for as long as the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/failure.h"
#include "capture/wav_file.h"
#include "machine/pc/card_device.h"
#include "machine/pc/card_recording.h"

namespace capture {

class Recorder {
 public:
  explicit Recorder(TempFiles& temps) : wav_(&temps) {}

  bool open(const std::string& path);
  // Also hands every block of sound recorded, in order, to `tap`; a tap that
  // returns false fails the recording with the message it gave.
  using Tap = std::function<bool(const int16_t* stereo, size_t frames, host::Failure* error)>;
  void tap(Tap tap) { tap_ = std::move(tap); }
  bool active() const { return open_ || tap_; }

  // Records `card` (none: silence) from now on.
  void attach(pc::CardDevice* card);

  // Moves what the card has rendered so far into the file. On failure the
  // unfinished file is removed and error() says why.
  bool drain();

  // Renders the card up to `end_ns` and closes the file.
  bool finish(uint64_t end_ns);

  const host::Failure& error() const { return error_; }
  // Set once the recording reached the most a WAV file holds (about seven
  // hours at the card's rate): it was finished there and kept, and the rest
  // of the run is not in it (a tap still gets it).
  const std::string& notice() const { return notice_; }

 private:
  bool write(const int16_t* stereo, size_t frames);
  bool write_failed();
  bool failed(const std::string& why);
  bool failed(const host::Failure& why);

  WavFile wav_;
  bool open_ = false;  // the WAV file is being written
  Tap tap_;
  pc::CardRecording card_;
  host::Failure error_;
  std::string notice_;
};

}  // namespace capture

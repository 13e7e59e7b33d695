// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/recorder.h"

namespace capture {

// Hands the sound to the tap, and writes what still fits the file; at the
// limit the file is finished there.
bool Recorder::write(const int16_t* stereo, size_t frames) {
  if (tap_) {
    host::Failure why;
    if (!tap_(stereo, frames, &why)) return failed(why);
  }
  if (!open_) return true;
  const uint64_t room = WavFile::max_frames - wav_.frames_written();
  const bool fits = frames <= room;
  if (!wav_.write(stereo, fits ? frames : size_t(room))) return write_failed();
  if (fits) return true;
  open_ = false;
  host::Failure why;
  if (!wav_.finish(&why)) return failed(why);
  notice_ = "the recording stopped after " + std::to_string(wav_.frames_written() / pc::CardRecording::rate) +
            " s, the most a WAV file holds; it was kept";
  return true;
}

bool Recorder::open(const std::string& path) {
  open_ = wav_.open(path, pc::CardRecording::rate, &error_);
  return open_;
}

void Recorder::attach(pc::CardDevice* card) { card_.attach(card); }

bool Recorder::drain() {
  if (!active()) return !error_.failed();
  const auto sink = [this](const int16_t* stereo, size_t frames) {
    return !active() || write(stereo, frames);
  };
  if (card_.drain(sink)) return true;
  return card_.error().failed() ? failed(card_.error()) : false;
}

bool Recorder::finish(uint64_t end_ns) {
  if (!active()) return !error_.failed();
  // Past a WAV file's limit, without a tap, the rest is not wanted.
  const auto sink = [this](const int16_t* stereo, size_t frames) {
    return !active() || write(stereo, frames);
  };
  if (!card_.finish(end_ns, sink)) return card_.error().failed() ? failed(card_.error()) : false;
  tap_ = nullptr;
  if (!open_) return true;  // finished at the limit, or no file
  host::Failure why;
  open_ = false;
  if (!wav_.finish(&why)) return failed(why);
  return true;
}

bool Recorder::write_failed() {
  host::Failure why;
  wav_.finish(&why);  // reports the write's failure and removes the file
  return failed(why.failed() ? why.message() : "cannot write the recording");
}

bool Recorder::failed(const host::Failure& why) { return failed(why.message()); }

bool Recorder::failed(const std::string& why) {
  error_.set(why);
  open_ = false;
  tap_ = nullptr;
  wav_.abandon();  // never leaves a half-written file
  return false;
}

}  // namespace capture

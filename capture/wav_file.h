// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Writes the card's output as a 16-bit signed stereo PCM WAV file.
//
// A regular file is never left half-written: the samples go to a temporary
// file beside it (see safe_file.h), which only a successful finish() renames
// over the path. A path that already exists and is not a regular file (a
// character device such as /dev/null or /dev/full, a FIFO) is written
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/failure.h"
#include "capture/safe_file.h"
#include "capture/wav_header.h"

namespace capture {

class WavFile {
 public:
  // Temporaries are listed in `temps`, or in a registry of the file's own.
  explicit WavFile(TempFiles* temps = nullptr) : file_(temps ? *temps : own_temps_) {}
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;
  // A file not finished is removed (never left half-written at the path).
  ~WavFile() = default;

  // Opens `path` for a 16-bit signed stereo PCM WAV at `rate` Hz. Returns
  // false with a message naming the path and the system's reason if it
  // cannot be created. Opening again abandons the file being written.
  bool open(const std::string& path, unsigned rate, host::Failure* error);
  // Appends frames (interleaved L,R). Buffered. Returns false once any write
  // has failed (disk full, or the data would no longer fit a RIFF size
  // field); the failure sticks and is reported again by finish().
  bool write(const int16_t* stereo, size_t frames);
  // Writes the final sizes into the header, flushes, fsyncs, closes and
  // renames. Returns false with a message on any failure, in which case
  // nothing is left at the path (the temporary is removed).
  bool finish(host::Failure* error);
  uint64_t frames_written() const { return frames_; }
  // Removes what was written; the path is left as it was.
  void abandon() { file_.abandon(); }

  static constexpr uint64_t max_frames = wav_max_frames;

 private:
  bool flush();
  bool fail(const std::string& message);
  bool fail(const host::Failure& why);

  TempFiles own_temps_;
  SafeFile file_;
  bool seekable_ = false;  // the header can be rewritten with the final sizes
  unsigned rate_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t frames_ = 0;
  bool failed_ = false;
  host::Failure error_;
};

}  // namespace capture

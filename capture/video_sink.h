// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A run's video as the program sees it. The encoder, and the FFmpeg libraries
// it needs (a hundred and more shared libraries, some 40 ms to load), live in
// a module of their own beside the program, loaded only for a run that asks
// for a video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/failure.h"
#include "capture/safe_file.h"
#include "capture/video_formats.h"
#include "machine/pc/vga.h"

namespace capture {

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // Starts the video for `path` in `format`, written beside it until
  // finish(). The first frame is shown `first_frame_dot` dots into the
  // sound. False with a message naming the path.
  virtual bool open(const std::string& path, const VideoFormat& format, uint64_t first_frame_dot,
                    host::Failure* error) = 0;
  // The next frame (320x200 colour indices and the DAC's 6-bit colours) or
  // the next stereo sound at the card's rate. False once the encoding or a
  // write has failed; error() says why.
  // A frame is shown from frame time `shown_at` (frames from the first one's start) for `lasting` frames.
  virtual bool add_frame(const uint8_t* pixels, const pc::Dac& dac, uint64_t shown_at, uint64_t lasting) = 0;
  virtual bool add_audio(const int16_t* stereo, size_t frames) = 0;
  // Finishes the file and renames it into place; false with a message, and
  // nothing left at the path, on any failure.
  virtual bool finish(host::Failure* error) = 0;
  virtual host::Failure error() const = 0;
};

// The video module beside the running program; null with a reason if it
// cannot be loaded.
std::unique_ptr<VideoSink> load_video_sink(TempFiles& temps, host::Failure* error);

// What the module exports for load_video_sink.
extern "C" VideoSink* sunbriar_make_video_sink(TempFiles* temps);

}  // namespace capture

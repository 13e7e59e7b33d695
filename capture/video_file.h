// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The run as one video file with its sound, encoded in process with FFmpeg's libraries.
//
// In one of the forms of video_formats.h, chosen by the file's extension: today .mkv, lossless (FFV1 of
// the 320x200 frames as RGB, with a sample aspect ratio of 5:6 so that players show them at 4:3, and FLAC
// of the card's 16-bit stereo at its 41,160 Hz: decoded, each frame is the DAC's colours of its indices,
// bit for bit, and the sound is the samples given), and .mp4, for sharing (H.264, yuv420p, BT.709, of the
// frames enlarged by whole numbers to 1600x1200, five pixels across and six down for each pixel, and AAC
// at 48 kHz).
// A frame lasts one frame of mode 0x13: 800 x 449 = 359,200 dots of the 25.175 MHz dot clock, and the sound
// starts with the run, before the first frame is shown. Timestamps come from counts of dots, frames and
// samples, never from floating point: exact in the MP4, which counts on a grid that every frame and the AAC
// encoder's priming fall on (377,625 ticks a second), and rounded to the nearest millisecond in Matroska,
// which counts in nothing finer (its nominal frame length is 14,268,123 ns). Where the sound's encoder
// puts priming in front of it, the priming is played and the picture starts that much later. The same
// input gives the same bytes: no clock or version goes into the file.
//
// The caller hands each frame and each block of sound over once, copied into the writer's one queue; one
// thread of the writer's own takes them in turn, draws and encodes the pictures, encodes the sound and
// muxes, so that the run waits only while the queue is full.
//
// The file descriptor is the caller's: it opens the file (a temporary beside the target, renamed into place
// once finish() succeeds) and closes it. Nothing here closes, syncs or removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/failure.h"
#include "capture/video_formats.h"
#include "machine/pc/vga.h"

namespace capture {

class VideoFile {
 public:
  VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;
  // A file not finished is left as it is: the caller removes it.
  ~VideoFile();

  // Starts a video in `format` on `fd`, which must be open for writing and empty. A seekable one (a regular
  // file) gets an index and its durations; one open for reading too gets its index at the front where the
  // format has that (the MP4), where a browser needs it to start playing before it has the whole file. Returns false with a message if an encoder or the container
  // cannot be set up, or if the header cannot be written.
  // `first_frame_dot` is when the first frame begins to be shown, in dots from the start of the sound.
  bool open(int fd, const VideoFormat& format, uint64_t first_frame_dot, host::Failure* error);
  // The next frame: 320x200 colour indices, row by row, and the DAC's 256 colours as 6-bit red, green, blue.
  // It was shown from frame time `shown_at` (frames from the first one's start; by default right after the
  // frame before) for `lasting` frame times: a display that missed retraces shows a picture longer.
  static constexpr uint64_t next = ~uint64_t(0);
  bool add_frame(const uint8_t* pixels, const pc::Dac& dac, uint64_t shown_at = next, uint64_t lasting = 1);
  // The next `frames` stereo frames of sound (interleaved left, right) at the card's recording rate (pc::CardRecording::rate).
  bool add_audio(const int16_t* stereo, size_t frames);
  // Encodes what the encoders hold back, writes the index and the trailer and flushes to the descriptor.
  // Returns false with a message on any failure, including any earlier one.
  bool finish(host::Failure* error);

  // Stops the encoding at once (the thread that does it ends), leaving the descriptor as it is, to be closed
  // and removed by the caller. Nothing more can be added or finished.
  void abandon();

  // add_frame and add_audio return false once anything has failed (a write, an encoder); the failure sticks
  // and error() says what it was, to follow the file's name: the system's reason for a failed write, else
  // what failed in the encoding.
  host::Failure error() const;
  uint64_t frames() const;
  uint64_t audio_frames() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace capture

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The sound on its way to the video's audio encoder: the card's 16-bit
// stereo, as it is where the encoder takes that (.mkv), else resampled to
// the encoder's rate and format (.mp4: 48 kHz, planar float), held until a
// whole encoder frame of it is there.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

#include "capture/ffmpeg_errors.h"

struct SwrContext;
struct AVAudioFifo;

namespace capture {

class VideoSound {
 public:
  VideoSound() = default;
  VideoSound(const VideoSound&) = delete;
  VideoSound& operator=(const VideoSound&) = delete;
  ~VideoSound();

  // Ready to feed `enc`, the opened audio encoder.
  bool setup(const AVCodecContext* enc, host::Failure* error);
  // Takes `n` stereo frames (interleaved left, right) at the card's rate.
  bool add(const int16_t* stereo, int n, host::Failure* error);
  // At the end: takes what the resampler's filter still holds.
  bool drain(host::Failure* error);
  // The next frame for the encoder, its timestamp in the encoder's samples:
  // a whole one, or when `last` also what is left (padded with silence where
  // the encoder takes only whole frames). *frame is null when there is none.
  bool next(bool last, AVFrame** frame, host::Failure* error);

 private:
  bool queue(uint8_t** planes, int n, host::Failure* error);
  // The resampler's output planes, with room for `samples`.
  uint8_t** room_for(int samples);

  AVSampleFormat sample_format_ = AV_SAMPLE_FMT_S16;
  bool small_last_frame_ = false;  // the encoder takes a short last frame
  int frame_size_ = 0;
  SwrContext* swr_ = nullptr;    // where the encoder takes another rate or format
  AVAudioFifo* fifo_ = nullptr;  // sound waiting for a whole encoder frame, in the encoder's format
  AVFrame* sound_ = nullptr;     // the audio encoder's input
  std::vector<uint8_t> resampled_[2];
  uint8_t* planes_[2] = {};
  int64_t pts_ = 0;  // in the audio encoder's samples
};

}  // namespace capture

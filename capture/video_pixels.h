// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture as the video encoder's frame: the VGA's colour indices through
// the DAC's colours to RGB (.mkv), or on to limited-range BT.709 YUV 4:2:0,
// enlarged with each pixel a sharp block (.mp4).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <vector>

#include "capture/ffmpeg_errors.h"
#include "capture/video_formats.h"
#include "machine/pc/vga.h"

struct SwsContext;

namespace capture {

class VideoPixels {
 public:
  VideoPixels() = default;
  VideoPixels(const VideoPixels&) = delete;
  VideoPixels& operator=(const VideoPixels&) = delete;
  ~VideoPixels();

  // Ready to make frames for `enc`, the opened video encoder of `format`.
  bool setup(const VideoFormat& format, const AVCodecContext* enc, host::Failure* error);
  // Draws 320x200 colour indices in the DAC's colours into `target`, the
  // encoder's frame.
  bool convert(const uint8_t* pixels, const pc::Dac& dac, AVFrame* target, host::Failure* error);

 private:
  void enlarge(AVFrame* target) const;

  bool blocks_ = false;  // YUV in blocks, else RGB as it is
  int scale_x_ = 1, scale_y_ = 1;
  std::vector<int> left_, right_;  // by chroma sample across: the pixels under its two columns
  AVFrame* rgb_ = nullptr;         // blocks: the frame as RGB, then as YUV, before it is enlarged
  AVFrame* yuv444_ = nullptr;
  SwsContext* sws_ = nullptr;
};

}  // namespace capture

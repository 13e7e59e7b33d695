// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_pixels.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstring>

#include "capture/video_file.h"

namespace capture {

VideoPixels::~VideoPixels() {
  av_frame_free(&rgb_);
  av_frame_free(&yuv444_);
  sws_freeContext(sws_);
}

bool VideoPixels::setup(VideoFormat format, Failure* failure) {
  format_ = format;
  if (format == VideoFormat::mkv) return true;
  // The frame is converted at its own size to limited-range BT.709 with full chroma (4:4:4), then
  // enlarged with each pixel a sharp 5x6 block. Six rows a pixel keep each 2x2 chroma sample of 4:2:0
  // within one row of pixels; across, one chroma sample in five straddles two pixels and takes the mean
  // of their colours.
  constexpr int width = VideoFile::width, height = VideoFile::height;
  if (!(rgb_ = av_frame_alloc()) || !(yuv444_ = av_frame_alloc())) return failure->set("out of memory");
  rgb_->format = AV_PIX_FMT_BGR0;
  yuv444_->format = AV_PIX_FMT_YUV444P;
  rgb_->width = yuv444_->width = width;
  rgb_->height = yuv444_->height = height;
  int err;
  if ((err = av_frame_get_buffer(rgb_, 0)) < 0 || (err = av_frame_get_buffer(yuv444_, 0)) < 0)
    return failure->set("cannot allocate a frame", err);
  sws_ = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV444P,
                        SWS_POINT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
  if (!sws_) return failure->set("cannot set up the conversion to YUV");
  sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                           1 << 16, 1 << 16);
  return true;
}

bool VideoPixels::convert(const uint8_t* pixels, const pc::Dac& dac, AVFrame* target, Failure* failure) {
  constexpr int width = VideoFile::width, height = VideoFile::height;
  // The DAC's 6-bit components as 8-bit channels (of the low 6 bits of what is given).
  uint32_t bgr0[256];
  for (int i = 0; i < 256; ++i) {
    const auto expand = [](uint8_t v) {
      return uint32_t(pc::expand6(v & 63));
    };
    bgr0[i] = expand(dac[i * 3]) << 16 | expand(dac[i * 3 + 1]) << 8 | expand(dac[i * 3 + 2]);
  }
  AVFrame* rgb = format_ == VideoFormat::mkv ? target : rgb_;
  int err = av_frame_make_writable(rgb);
  if (err < 0) return failure->set("cannot allocate a frame", err);
  for (int y = 0; y < height; ++y) {
    // BGR0 in memory is one little-endian word 0x00RRGGBB a pixel.
    uint8_t* row = rgb->data[0] + ptrdiff_t(y) * rgb->linesize[0];
    const uint8_t* src = pixels + y * width;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = bgr0[src[x]];
      row[x * 4 + 0] = uint8_t(v);
      row[x * 4 + 1] = uint8_t(v >> 8);
      row[x * 4 + 2] = uint8_t(v >> 16);
      row[x * 4 + 3] = 0;
    }
  }
  if (format_ == VideoFormat::mp4) {
    err = sws_scale(sws_, rgb_->data, rgb_->linesize, 0, height, yuv444_->data, yuv444_->linesize);
    if (err != height) return failure->set("cannot convert the frame to YUV", err < 0 ? err : 0);
    if ((err = av_frame_make_writable(target)) < 0) return failure->set("cannot allocate a frame", err);
    enlarge(target);
  }
  return true;
}

// From the 4:4:4 frame at 320x200 to the encoder's 4:2:0 at 1600x1200.
void VideoPixels::enlarge(AVFrame* picture) const {
  constexpr int width = VideoFile::width, height = VideoFile::height;
  constexpr int sx = VideoFile::mp4_scale_x, sy = VideoFile::mp4_scale_y;
  // Luma: each pixel repeated five times across, each row six times down.
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = yuv444_->data[0] + ptrdiff_t(y) * yuv444_->linesize[0];
    uint8_t* row = picture->data[0] + ptrdiff_t(y) * sy * picture->linesize[0];
    for (int x = 0; x < width; ++x) std::memset(row + x * sx, src[x], sx);
    for (int k = 1; k < sy; ++k) std::memcpy(row + ptrdiff_t(k) * picture->linesize[0], row, size_t(width * sx));
  }
  // Chroma: sample j covers columns 2j and 2j + 1 of the enlarged frame, which may fall in two pixels.
  int left[width * sx / 2], right[width * sx / 2];
  for (int j = 0; j < width * sx / 2; ++j) {
    left[j] = 2 * j / sx;
    right[j] = (2 * j + 1) / sx;
  }
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = yuv444_->data[plane] + ptrdiff_t(y) * yuv444_->linesize[plane];
      uint8_t* row = picture->data[plane] + ptrdiff_t(y) * (sy / 2) * picture->linesize[plane];
      for (int j = 0; j < width * sx / 2; ++j) row[j] = uint8_t((src[left[j]] + src[right[j]] + 1) / 2);
      for (int k = 1; k < sy / 2; ++k)
        std::memcpy(row + ptrdiff_t(k) * picture->linesize[plane], row, size_t(width * sx / 2));
    }
}

}  // namespace capture

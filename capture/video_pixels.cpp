// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_pixels.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace capture {

VideoPixels::~VideoPixels() {
  av_frame_free(&rgb_);
  av_frame_free(&yuv444_);
  sws_freeContext(sws_);
}

bool VideoPixels::setup(const VideoFormat& format, const AVCodecContext* enc, host::Failure* error) {
  scale_x_ = format.scale_x;
  scale_y_ = format.scale_y;
  if (enc->pix_fmt == AV_PIX_FMT_BGR0 && scale_x_ == 1 && scale_y_ == 1) return true;
  if (enc->pix_fmt != AV_PIX_FMT_YUV420P || scale_x_ < 1 || scale_y_ < 2 || scale_y_ % 2)
    return error->set(std::string("cannot draw the picture as ") + format.pixel_format + " in blocks of " +
                      std::to_string(scale_x_) + "x" + std::to_string(scale_y_));
  blocks_ = true;
  // The frame is converted at its own size to limited-range BT.709 with full chroma (4:4:4), then
  // enlarged with each pixel a sharp block (5x6 in the MP4). An even number of rows a pixel keeps each 2x2
  // chroma sample of 4:2:0 within one row of pixels; across, a chroma sample whose two columns fall in two
  // pixels (one in five at 5 across) takes the mean of their colours.
  constexpr int width = screen_width, height = screen_height;
  for (int j = 0; j < width * scale_x_ / 2; ++j) {
    left_.push_back(2 * j / scale_x_);
    right_.push_back((2 * j + 1) / scale_x_);
  }
  if (!(rgb_ = av_frame_alloc()) || !(yuv444_ = av_frame_alloc())) return error->set("out of memory");
  rgb_->format = AV_PIX_FMT_BGR0;
  yuv444_->format = AV_PIX_FMT_YUV444P;
  rgb_->width = yuv444_->width = width;
  rgb_->height = yuv444_->height = height;
  int err;
  if ((err = av_frame_get_buffer(rgb_, 0)) < 0 || (err = av_frame_get_buffer(yuv444_, 0)) < 0)
    return error->set("cannot allocate a frame", err);
  sws_ = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV444P,
                        SWS_POINT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
  if (!sws_) return error->set("cannot set up the conversion to YUV");
  sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                           1 << 16, 1 << 16);
  return true;
}

namespace {

// A frame to be drawn over whole: a buffer of its own, not one an encoder still holds (FFV1 keeps the frame
// before), whose pixels are not copied over first as av_frame_make_writable would.
int writable(AVFrame* frame) {
  if (av_frame_is_writable(frame)) return 0;
  const int format = frame->format, width = frame->width, height = frame->height;
  av_frame_unref(frame);
  frame->format = format;
  frame->width = width;
  frame->height = height;
  return av_frame_get_buffer(frame, 0);
}

}  // namespace

bool VideoPixels::convert(const uint8_t* pixels, const pc::Dac& dac, AVFrame* target, host::Failure* error) {
  constexpr int width = screen_width, height = screen_height;
  // The DAC's 6-bit components as 8-bit channels (of the low 6 bits of what is given).
  uint32_t bgr0[256];
  for (int i = 0; i < 256; ++i) {
    const auto expand = [](uint8_t v) {
      return uint32_t(pc::expand6(v & 63));
    };
    bgr0[i] = expand(dac[i * 3]) << 16 | expand(dac[i * 3 + 1]) << 8 | expand(dac[i * 3 + 2]);
  }
  AVFrame* rgb = blocks_ ? rgb_ : target;
  int err = writable(rgb);
  if (err < 0) return error->set("cannot allocate a frame", err);
  for (int y = 0; y < height; ++y) {
    // BGR0 in memory is one little-endian word 0x00RRGGBB a pixel.
    uint8_t* row = rgb->data[0] + ptrdiff_t(y) * rgb->linesize[0];
    const uint8_t* src = pixels + y * width;
    uint32_t words[width];
    for (int x = 0; x < width; ++x) words[x] = bgr0[src[x]];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(row, words, sizeof words);
    } else {
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < 4; ++k) row[x * 4 + k] = uint8_t(words[x] >> (8 * k));
    }
  }
  if (blocks_) {
    err = sws_scale(sws_, rgb_->data, rgb_->linesize, 0, height, yuv444_->data, yuv444_->linesize);
    if (err != height) return error->set("cannot convert the frame to YUV", err < 0 ? err : 0);
    if ((err = writable(target)) < 0) return error->set("cannot allocate a frame", err);
    enlarge(target);
  }
  return true;
}

// From the 4:4:4 frame at 320x200 to the encoder's 4:2:0, enlarged (1600x1200 in the MP4).
void VideoPixels::enlarge(AVFrame* picture) const {
  constexpr int width = screen_width, height = screen_height;
  const int sx = scale_x_, sy = scale_y_;
  // Luma: each pixel repeated five times across, each row six times down.
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = yuv444_->data[0] + ptrdiff_t(y) * yuv444_->linesize[0];
    uint8_t* row = picture->data[0] + ptrdiff_t(y) * sy * picture->linesize[0];
    for (int x = 0; x < width; ++x) std::memset(row + x * sx, src[x], sx);
    for (int k = 1; k < sy; ++k) std::memcpy(row + ptrdiff_t(k) * picture->linesize[0], row, size_t(width * sx));
  }
  // Chroma: sample j covers columns 2j and 2j + 1 of the enlarged frame, which may fall in two pixels.
  const int* left = left_.data();
  const int* right = right_.data();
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

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video's container and its two streams: which muxer and encoders each
// form uses, with their settings, and the time bases that keep every
// timestamp exact.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <numeric>

#include "capture/ffmpeg_errors.h"
#include "capture/video_file.h"

namespace capture {

// How each form is made: container and the encoders, by the names FFmpeg gives them.
struct Recipe {
  const char* muxer;
  const char* video_encoder;
  const char* audio_encoder;
};
Recipe recipe(VideoFormat format);

// The length of a frame in seconds, reduced: 359,200 / 25,175,000 = 1796 / 125,875.
constexpr int64_t rate_gcd = std::gcd(VideoFile::frame_rate_num, VideoFile::frame_rate_den);
constexpr AVRational frame_time = {int(VideoFile::frame_rate_den / rate_gcd),
                                   int(VideoFile::frame_rate_num / rate_gcd)};
constexpr AVRational frame_rate = {frame_time.den, frame_time.num};
// One dot of the 25.175 MHz clock: the grid the frames lie on.
constexpr AVRational dot_time = {1, int(VideoFile::frame_rate_num)};

// The video encoder of `format`, opened, its stream in `fmt`, and the frame
// it takes (its format and size) to be drawn in.
bool add_video_stream(AVFormatContext* fmt, VideoFormat format, AVCodecContext** enc, AVStream** st,
                      AVFrame** picture, Failure* failure);
// The audio encoder of `format`, opened, and its stream in `fmt`.
bool add_audio_stream(AVFormatContext* fmt, VideoFormat format, AVCodecContext** enc, AVStream** st,
                      Failure* failure);

}  // namespace capture

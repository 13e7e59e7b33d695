// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video's container and its two streams: the muxer and the encoders of
// a format's row, set up with its settings, and the time bases that keep
// every timestamp exact.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <numeric>

#include "capture/ffmpeg_errors.h"
#include "capture/video_formats.h"
#include "machine/pc/vga.h"

namespace capture {

// The length of a frame in seconds, reduced: 359,200 / 25,175,000 = 1796 / 125,875.
constexpr int64_t rate_gcd = std::gcd(pc::vga_timing::dots_per_second, pc::vga_timing::dots_per_frame);
constexpr AVRational frame_time = {int(pc::vga_timing::dots_per_frame / rate_gcd),
                                   int(pc::vga_timing::dots_per_second / rate_gcd)};
constexpr AVRational frame_rate = {frame_time.den, frame_time.num};
// One dot of the 25.175 MHz clock: the grid the frames lie on.
constexpr AVRational dot_time = {1, int(pc::vga_timing::dots_per_second)};

// Whether the libraries at hand have the muxer and the encoders `format` needs; if not, a message naming the
// one missing.
bool video_encoders_available(const VideoFormat& format, host::Failure* error);

// The video encoder of `format`, opened for a container `fmt`.
bool open_video_encoder(const AVFormatContext* fmt, const VideoFormat& format, AVCodecContext** enc,
                        host::Failure* error);
// The audio encoder of `format`, opened for a container `fmt`.
bool open_audio_encoder(const AVFormatContext* fmt, const VideoFormat& format, AVCodecContext** enc,
                        host::Failure* error);
// The ticks every time in the file falls on whole: each frame's start, the first one `start_dot` dots into
// the run, shifted by the audio encoder `aenc`'s priming. Containers that count in a unit of their own
// (the MP4's time scale) count in these, so that every time in them is exact.
AVRational time_grid(uint64_t start_dot, const AVCodecContext* aenc);
// The streams in `fmt` of what the encoders make, each marked as the one of its kind to play: the video
// first, timed on `grid`, then the sound.
bool add_video_stream(AVFormatContext* fmt, const AVCodecContext* venc, AVRational grid, AVStream** st,
                      host::Failure* error);
bool add_audio_stream(AVFormatContext* fmt, const AVCodecContext* aenc, AVStream** st, host::Failure* error);
// A frame the encoder `enc` takes (its format and size), to be drawn in.
bool alloc_picture(const AVCodecContext* enc, AVFrame** picture, host::Failure* error);

}  // namespace capture

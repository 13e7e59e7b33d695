// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading video files back in tests, with Debian's ffprobe and ffmpeg, and GStreamer's demuxers: what any
// player would find in them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// ffprobe's fields (key=value) for one stream, selected as ffprobe selects them ("v:0", "a:0"), or for the
// container ("format"). Empty if ffprobe fails.
std::map<std::string, std::string> probe(const std::string& path, const std::string& stream,
                                         bool count_frames = false);

// One ffprobe field for every packet of a stream, in order (e.g. "pts").
std::vector<std::string> probe_packets(const std::string& path, const std::string& stream, const std::string& field);

// The frames of the first video stream, decoded and converted to 8-bit RGB, each width * height * 3 bytes:
// all of them, or those numbered `first` to `last` (from 0).
std::vector<std::string> decode_rgb(const std::string& path, int width, int height, int first = 0, int last = -1);

// The first audio stream decoded to interleaved 16-bit samples, at the stream's own rate.
std::vector<int16_t> decode_s16(const std::string& path);

// How many buffers GStreamer's `demuxer` (qtdemux, matroskademux) gives on its pad `pad` ("audio_0",
// "video_0") for the file at `path`, as a player built on GStreamer gets them; -1 if the pipeline fails.
int gstreamer_buffers(const std::string& path, const std::string& demuxer, const std::string& pad);

// The peak signal-to-noise ratio of 8-bit RGB `b` against `a`, in dB (infinity if they are equal).
double psnr(const std::string& a, const std::string& b);

}  // namespace testing_support

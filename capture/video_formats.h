// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The forms of video file a run can be written as, one row each: the name's
// extension that asks for it, the container and the encoders by the names
// FFmpeg gives them, the picture's size, pixel and sample formats, the sound's
// rate and the settings of each. The writer (video_file.h) follows the row;
// the command line's help and its errors list the rows. A new form is a new
// row here (and a row in the tests that read it back).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/failure.h"
#include "machine/pc/card_recording.h"

namespace capture {

// A setting of an encoder or of the muxer, by FFmpeg's name for it, as its
// command line would give it.
struct VideoSetting {
  const char* name;
  const char* value;
};

struct VideoFormat {
  const char* extension;  // without the dot, lower case; matched in any case
  const char* kind;       // what an error for an unknown name says of it
  const char* help;       // what --help says of it

  const char* muxer;
  // The muxer's time scale, set to the ticks every frame and the sound's start fall on, so that every time in
  // the file is exact; null for a container that counts in a fixed unit.
  const char* time_scale_setting;
  // Given when the file can be read back and rewritten: its index at the front, where a player that
  // streams it needs it.
  VideoSetting index_at_front;

  // The picture: each of the VGA's 320x200 pixels a sharp block of scale_x by scale_y, as `pixel_format`
  // (FFmpeg's name): "bgr0", the DAC's colours, or "yuv420p", limited-range BT.709 (scale_y even, so that
  // each 2x2 chroma sample lies within one row of pixels).
  const char* video_encoder;
  const char* pixel_format;
  int scale_x, scale_y;
  std::span<const VideoSetting> video_settings;

  // The sound: the card's 16-bit stereo, resampled to `sample_rate` and converted to `sample_format`
  // (FFmpeg's name) where they differ from the card's.
  const char* audio_encoder;
  const char* sample_format;
  unsigned sample_rate;
  std::span<const VideoSetting> audio_settings;
};

namespace video_settings {

// FFV1 version 3: four slices coded in parallel, each with a checksum, and a key frame every second.
inline constexpr VideoSetting ffv1[] = {{"level", "3"}, {"slices", "4"},        {"threads", "4"},
                                        {"g", "70"},    {"coder", "range_tab"}, {"context", "1"}};
// A high-quality constant rate factor for flat colours with hard edges, and a fixed number of threads:
// x264's output depends on how many it uses, and the same run should give the same file on any machine.
inline constexpr VideoSetting x264[] = {{"threads", "8"}, {"preset", "faster"}, {"tune", "animation"}, {"crf", "12"}};
inline constexpr VideoSetting aac[] = {{"b", "192000"}};

}  // namespace video_settings

// clang-format off
inline constexpr VideoFormat video_formats[] = {
    // Lossless: decoded, each frame is the DAC's colours of its indices, bit for bit, and the sound the
    // card's samples.
    {"mkv", "lossless", "lossless (FFV1 and FLAC)",
     "matroska", nullptr, {nullptr, nullptr},
     "ffv1", "bgr0", 1, 1, video_settings::ffv1,
     "flac", "s16", pc::CardRecording::rate, {}},
    // For sharing: five pixels across and six down for each of the VGA's, which is 4:3 in square pixels.
    {"mp4", "H.264 and AAC", "for sharing (H.264 at 1600x1200 and AAC)",
     "mp4", "movie_timescale", {"movflags", "+faststart"},
     "libx264", "yuv420p", 5, 6, video_settings::x264,
     "aac", "fltp", 48000, video_settings::aac},
};
// clang-format on

// Each of the VGA's pixels is 5/6 as wide as it is high: 320x200 fills a 4:3 screen. A format's pixels
// have this shape divided by its block's.
inline constexpr int vga_pixel_width = 5, vga_pixel_height = 6;

// The format a path's extension asks for (any case); null, with a message
// listing the formats, for any other name.
const VideoFormat* video_format_for_path(const std::string& path, host::Failure* error);

// What --video's help says of the formats.
std::string video_formats_help();

}  // namespace capture

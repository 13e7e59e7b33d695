// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The ffmpeg command line's output options that encode a run as --video does
// for a name ending in EXT, from the program's own table of formats: for
// scripts/bench-video, which times ffmpeg doing the same work from the run's
// frames as raw 320x200 BGR0 and its WAV file. One option or value a line.
//   sunbriar-video-ffmpeg-args EXT
// With `raw` for EXT, the input options that read those frames instead: their
// format, size and the VGA's frame rate.
#include <cstdio>
#include <string>
#include <vector>

#include "capture/video_formats.h"
#include "capture/video_streams.h"
#include "machine/pc/vga.h"
#include "platform/platform.h"

namespace {

void settings(std::vector<std::string>* out, std::span<const capture::VideoSetting> list, const char* stream) {
  for (const capture::VideoSetting& s : list) {
    out->push_back(std::string("-") + s.name + ":" + stream);
    out->push_back(s.value);
  }
}

// The frames as raw BGR0 at the screen's size and the video's rate, the VGA's exactly.
std::vector<std::string> raw_input() {
  return {"-f",         "rawvideo",
          "-pix_fmt",   "bgr0",
          "-s",         std::to_string(screen_width) + "x" + std::to_string(screen_height),
          "-framerate", std::to_string(capture::frame_rate.num) + "/" + std::to_string(capture::frame_rate.den)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "raw") {
    for (const std::string& s : raw_input()) std::printf("%s\n", s.c_str());
    return 0;
  }
  const capture::VideoFormat* f =
      argc == 2 ? capture::video_format_for_path(std::string("run.") + argv[1], nullptr) : nullptr;
  if (!f) {
    std::fprintf(stderr, "usage: sunbriar-video-ffmpeg-args EXT|raw (a --video file's extension)\n");
    return 2;
  }
  const bool yuv = std::string(f->pixel_format) != "bgr0";
  std::vector<std::string> a = {"-fflags", "+bitexact", "-f", f->muxer};
  if (f->time_scale_setting)
    a.insert(a.end(), {std::string("-") + f->time_scale_setting, std::to_string(pc::vga_timing::dots_per_second)});
  if (f->index_at_front.name) a.insert(a.end(), {std::string("-") + f->index_at_front.name, f->index_at_front.value});

  // The picture: each pixel a block, the colours converted as the program does (BT.709, limited range).
  std::string filters = "setsar=" + std::to_string(capture::vga_pixel_width * f->scale_y) + "/" +
                        std::to_string(capture::vga_pixel_height * f->scale_x);
  if (f->scale_x != 1 || f->scale_y != 1 || yuv)
    filters = "scale=" + std::to_string(screen_width * f->scale_x) + ":" +
              std::to_string(screen_height * f->scale_y) + ":flags=neighbor" +
              (yuv ? ":out_color_matrix=bt709:out_range=tv" : "") + "," + filters;
  a.insert(a.end(),
           {"-c:v", f->video_encoder, "-flags:v", "+bitexact", "-pix_fmt:v", f->pixel_format, "-vf", filters});
  if (yuv)
    a.insert(a.end(), {"-color_range:v", "tv", "-colorspace:v", "bt709", "-color_primaries:v", "bt709",
                       "-color_trc:v", "bt709"});
  settings(&a, f->video_settings, "v");

  a.insert(a.end(), {"-c:a", f->audio_encoder, "-flags:a", "+bitexact", "-ar:a", std::to_string(f->sample_rate),
                     "-sample_fmt:a", f->sample_format});
  settings(&a, f->audio_settings, "a");
  for (const std::string& s : a) std::printf("%s\n", s.c_str());
  return 0;
}

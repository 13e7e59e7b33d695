// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video writer on made-up pictures and sound, read back with ffprobe and ffmpeg as a player would.
#include "capture/video_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/media.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

using capture::VideoFile;
using capture::VideoFormat;
using pc::Dac;

constexpr int W = screen_width, H = screen_height;
constexpr uint64_t dots_per_frame = 359200;
constexpr uint64_t dots_per_second = 25175000;
constexpr uint64_t first_frame_dot = 329600;  // where the first retrace begins

uint8_t expand6(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }

// The format whose name ends in `extension`.
const VideoFormat& format_of(const char* extension) {
  for (const VideoFormat& f : capture::video_formats)
    if (std::string(f.extension) == extension) return f;
  std::fprintf(stderr, "no video format .%s\n", extension);
  std::abort();
}
const VideoFormat& mkv = format_of("mkv");
const VideoFormat& mp4 = format_of("mp4");

// A hard test of losslessness: every index on screen, one-pixel outlines and a band of a different colour
// in every column, which moves.
std::vector<uint8_t> make_picture(int n) {
  std::vector<uint8_t> p(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t c = uint8_t(1 + (x / 64 + y / 50) % 4);
      if (x % 37 == 0 || y % 23 == 0) c = uint8_t(8 + (x + y) % 8);  // outlines
      const int band = 60 + (n * 3) % 80;
      if (y >= band && y < band + 40) c = uint8_t(16 + ((x + n * 2) % 240));  // the band
      p[size_t(y) * W + x] = c;
    }
  return p;
}

// A palette that changes every frame, over the whole 6-bit range.
Dac make_dac(int n) {
  Dac d{};
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) d[size_t(i * 3 + c)] = uint8_t((i * (c + 3) + n * (c + 1) * 5) % 64);
  d[0] = d[1] = d[2] = 0;
  d[765] = d[766] = d[767] = 63;
  return d;
}

// A picture of the kind the intro shows, for measuring the loss of the shared form: black and white stripes
// at the sides that scroll, a muted field with a lighter wave across it, and one-pixel white strokes
// outlined in black, under a palette that fades in.
std::vector<uint8_t> make_scene(int n) {
  std::vector<uint8_t> p(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t c = 1;
      if (x < 40 || x >= W - 40) {
        c = ((y + n) / 12) % 2 ? 2 : 3;
      } else {
        const double wave = 100 + 40 * std::sin((x + n * 2) * 0.03);
        if (y > wave && y < wave + 50) c = 4;
        const int gx = (x - 40) % 24, gy = y % 32;
        if ((gx == 4 || gx == 16) && gy >= 4 && gy < 24)
          c = 5;  // strokes
        else if ((gx == 3 || gx == 5 || gx == 15 || gx == 17) && gy >= 3 && gy < 25)
          c = 6;  // outlines
      }
      p[size_t(y) * W + x] = c;
    }
  return p;
}

Dac scene_dac(int n) {
  static const uint8_t colours[][3] = {{0, 0, 0},    {38, 30, 42}, {0, 0, 0}, {52, 52, 58},
                                       {44, 36, 48}, {63, 63, 63}, {4, 2, 6}};
  Dac d{};
  const int level = std::min(n + 1, 16);
  for (int i = 0; i < 7; ++i)
    for (int c = 0; c < 3; ++c) d[size_t(i * 3 + c)] = uint8_t(colours[i][c] * level / 16);
  return d;
}

std::string to_rgb(const std::vector<uint8_t>& p, const Dac& d, int sx = 1, int sy = 1) {
  std::string out;
  out.reserve(p.size() * 3 * size_t(sx * sy));
  for (int y = 0; y < H * sy; ++y)
    for (int x = 0; x < W * sx; ++x) {
      const uint8_t c = p[size_t(y / sy) * W + size_t(x / sx)];
      for (int k = 0; k < 3; ++k) out.push_back(char(expand6(d[size_t(c) * 3 + size_t(k)])));
    }
  return out;
}

// The sound of a run of `frames` frames: what the card renders from the start of the run to the end of the
// last frame, in blocks of uneven size as a recorder hands them over, with both extremes in it.
std::vector<int16_t> make_sound(uint64_t frames) {
  const uint64_t end_dot = first_frame_dot + frames * dots_per_frame;
  const size_t n = size_t(end_dot * pc::CardRecording::rate / dots_per_second);
  std::vector<int16_t> s(n * 2);
  std::mt19937 rng(7);
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = int16_t(12000 * std::sin(double(i) * 0.031) + double(int(rng() % 200) - 100));
    s[2 * i + 1] = int16_t(9000 * std::sin(double(i) * 0.0173));
  }
  s[10] = -32768;
  s[11] = 32767;
  return s;
}

struct Written {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<Dac> dacs;
  std::vector<int16_t> sound;
};

// Writes `frames` frames with their sound to `path`, interleaved as a run hands them over: the hard
// pictures for the lossless form, the intro's kind for the shared one.
Written write_video(const std::string& path, const VideoFormat& format, int frames) {
  const bool lossless = std::string(format.pixel_format) == "bgr0";
  Written w;
  w.sound = make_sound(uint64_t(frames));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  VideoFile v;
  host::Failure failure;
  const std::string& error = failure.message();
  EXPECT_TRUE(v.open(fd, format, first_frame_dot, &failure)) << error;
  const size_t total = w.sound.size() / 2;
  size_t sent = 0;
  for (int n = 0; n < frames; ++n) {
    w.pictures.push_back(lossless ? make_picture(n) : make_scene(n));
    w.dacs.push_back(lossless ? make_dac(n) : scene_dac(n));
    EXPECT_TRUE(v.add_frame(w.pictures.back().data(), w.dacs.back())) << v.error().message();
    // Sound up to the end of this frame, in a block of uneven size (the first is empty).
    const size_t until = n + 1 == frames ? total : std::min(total, size_t(n) * 587 + size_t(n % 3) * 41);
    EXPECT_TRUE(v.add_audio(w.sound.data() + 2 * sent, until - sent)) << v.error().message();
    sent = until;
  }
  EXPECT_TRUE(v.finish(&failure)) << error;
  EXPECT_EQ(v.frames(), uint64_t(frames));
  EXPECT_EQ(v.audio_frames(), total);
  ::close(fd);
  return w;
}

class VideoFileTest : public testing::Test {
 protected:
  std::string dir = testing_support::temp_dir("video");
};

TEST(VideoFormatForPath, TheExtensionChoosesTheFormat) {
  const struct {
    const char* path;
    const char* extension;  // null: refused
  } cases[] = {
      {"run.mkv", "mkv"},        {"/tmp/a.b/RUN.MKV", "mkv"}, {"run.mp4", "mp4"},
      {"run.Mp4", "mp4"},        {"run.avi", nullptr},        {"run", nullptr},
      {"run.mkv.part", nullptr}, {"films.mkv/run", nullptr},  {"run.", nullptr},
      {".mkv", "mkv"},
  };
  for (const auto& c : cases) {
    host::Failure failure;
    const std::string& error = failure.message();
    const VideoFormat* f = capture::video_format_for_path(c.path, &failure);
    EXPECT_EQ(f != nullptr, c.extension != nullptr) << c.path;
    if (f && c.extension) {
      EXPECT_STREQ(f->extension, c.extension) << c.path;
    } else if (!f) {
      EXPECT_NE(error.find(c.path), std::string::npos) << error;
      EXPECT_NE(error.find(".mkv"), std::string::npos) << error;
      EXPECT_NE(error.find(".mp4"), std::string::npos) << error;
    }
  }
}

// What a player finds in each format's file: a format with no row here fails, so that a new one comes
// with what it must give.
TEST_F(VideoFileTest, EachFormatGivesWhatItsNameAsksFor) {
  const struct {
    const char* extension;
    const char* video_codec;
    const char* pixel_format;
    const char* width;
    const char* height;
    const char* sample_aspect_ratio;
    const char* audio_codec;
    const char* sample_rate;
  } expected[] = {
      {"mkv", "ffv1", "bgr0", "320", "200", "5:6", "flac", "41160"},
      {"mp4", "h264", "yuv420p", "1600", "1200", "1:1", "aac", "48000"},
  };
  for (const VideoFormat& format : capture::video_formats) {
    SCOPED_TRACE(format.extension);
    const auto e = std::find_if(std::begin(expected), std::end(expected),
                                [&](const auto& c) { return std::string(c.extension) == format.extension; });
    ASSERT_NE(e, std::end(expected)) << "a format the test does not know";
    const std::string path = dir + "/run." + format.extension;
    write_video(path, format, 3);
    const auto v = testing_support::probe(path, "v:0", true);
    EXPECT_EQ(v.at("codec_name"), e->video_codec);
    EXPECT_EQ(v.at("pix_fmt"), e->pixel_format);
    EXPECT_EQ(v.at("width"), e->width);
    EXPECT_EQ(v.at("height"), e->height);
    EXPECT_EQ(v.at("sample_aspect_ratio"), e->sample_aspect_ratio);
    EXPECT_EQ(v.at("display_aspect_ratio"), "4:3");
    EXPECT_EQ(v.at("nb_read_frames"), "3");
    const auto a = testing_support::probe(path, "a:0");
    EXPECT_EQ(a.at("codec_name"), e->audio_codec);
    EXPECT_EQ(a.at("sample_rate"), e->sample_rate);
    EXPECT_EQ(a.at("channels"), "2");
    // Each the one of its kind that a player picks.
    EXPECT_EQ(v.at("DISPOSITION:default"), "1");
    EXPECT_EQ(a.at("DISPOSITION:default"), "1");
    host::Failure failure;
    EXPECT_EQ(capture::video_format_for_path("/x/RUN." + std::string(format.extension), &failure), &format);
  }
}

// Lossless: every frame decodes to the DAC's colours of its indices, the sound to the samples given, and
// the timing is the VGA's.
TEST_F(VideoFileTest, MatroskaIsLossless) {
  const std::string path = dir + "/run.mkv";
  const int frames = 75;  // past the key frame that starts the second second
  const Written w = write_video(path, mkv, frames);

  const auto v = testing_support::probe(path, "v:0", true);
  EXPECT_EQ(v.at("codec_name"), "ffv1");
  EXPECT_EQ(v.at("width"), "320");
  EXPECT_EQ(v.at("height"), "200");
  EXPECT_EQ(v.at("sample_aspect_ratio"), "5:6");
  EXPECT_EQ(v.at("display_aspect_ratio"), "4:3");
  EXPECT_EQ(v.at("nb_read_frames"), std::to_string(frames));
  // Matroska states a frame's length in whole nanoseconds: 14,268,123 ns, which ffprobe reads as 70.086 Hz.
  const std::string rate = v.at("r_frame_rate");
  const double hz = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
  EXPECT_NEAR(hz, double(dots_per_second) / double(dots_per_frame), 1e-5);
  // Each frame starts at the millisecond nearest its exact time: no drift however long the run.
  const auto pts = testing_support::probe_packets(path, "v:0", "pts");
  ASSERT_EQ(pts.size(), size_t(frames));
  for (int n = 0; n < frames; ++n) {
    const uint64_t dot = first_frame_dot + uint64_t(n) * dots_per_frame;
    EXPECT_EQ(std::stoll(pts[size_t(n)]), int64_t((dot * 1000 + dots_per_second / 2) / dots_per_second)) << n;
  }

  const auto a = testing_support::probe(path, "a:0");
  EXPECT_EQ(a.at("codec_name"), "flac");
  EXPECT_EQ(a.at("sample_rate"), "41160");
  EXPECT_EQ(a.at("channels"), "2");
  EXPECT_EQ(a.at("sample_fmt"), "s16");

  const auto decoded = testing_support::decode_rgb(path, W, H);
  ASSERT_EQ(decoded.size(), size_t(frames));
  for (int n = 0; n < frames; ++n)
    EXPECT_TRUE(decoded[size_t(n)] == to_rgb(w.pictures[size_t(n)], w.dacs[size_t(n)])) << "frame " << n;
  EXPECT_TRUE(testing_support::decode_s16(path) == w.sound);
}

TEST_F(VideoFileTest, TheSameInputGivesTheSameBytes) {
  write_video(dir + "/a.mkv", mkv, 20);
  write_video(dir + "/b.mkv", mkv, 20);
  const std::string a = testing_support::read_file(dir + "/a.mkv");
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == testing_support::read_file(dir + "/b.mkv"));
  write_video(dir + "/a.mp4", mp4, 20);
  write_video(dir + "/b.mp4", mp4, 20);
  const std::string c = testing_support::read_file(dir + "/a.mp4");
  EXPECT_FALSE(c.empty());
  EXPECT_TRUE(c == testing_support::read_file(dir + "/b.mp4"));
}

// For sharing: H.264 enlarged to 1600x1200 in sharp blocks, AAC at 48 kHz, frames exactly on the VGA's
// timing, and the index at the front. AAC's encoder puts 1024 samples of priming in front of the sound; they
// are played, and the picture starts that much later, so that each stream's times count from the file's
// start (a demuxer that reads the end of an edit list that skips them against the sound's own times drops
// the last packet). Every time lies on a grid of 377,625 ticks a second: the dot clock reduced to what the
// frames and the first frame's start need (125,875), and the priming's 1024 / 48,000 s = 8 / 375.
TEST_F(VideoFileTest, Mp4IsEnlargedAndExactlyTimed) {
  const std::string path = dir + "/run.mp4";
  const int frames = 40;
  const Written w = write_video(path, mp4, frames);

  const auto v = testing_support::probe(path, "v:0", true);
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(v.at("width"), "1600");
  EXPECT_EQ(v.at("height"), "1200");
  EXPECT_EQ(v.at("sample_aspect_ratio"), "1:1");
  EXPECT_EQ(v.at("color_space"), "bt709");
  EXPECT_EQ(v.at("r_frame_rate"), "125875/1796");  // 25,175,000 / 359,200
  constexpr uint64_t ticks = 377625, priming = 1024;
  static_assert(ticks * dots_per_frame % dots_per_second == 0 && ticks * first_frame_dot % dots_per_second == 0);
  static_assert(ticks * priming % 48000 == 0);
  EXPECT_EQ(v.at("time_base"), "1/" + std::to_string(ticks));
  EXPECT_EQ(v.at("nb_read_frames"), std::to_string(frames));
  auto pts = testing_support::probe_packets(path, "v:0", "pts");
  ASSERT_EQ(pts.size(), size_t(frames));
  std::vector<int64_t> shown;
  for (const auto& p : pts) shown.push_back(std::stoll(p));
  std::sort(shown.begin(), shown.end());  // packets are in decoding order
  for (int n = 0; n < frames; ++n)
    EXPECT_EQ(shown[size_t(n)], int64_t((first_frame_dot + uint64_t(n) * dots_per_frame) * ticks / dots_per_second +
                                        priming * ticks / 48000))
        << n;

  const auto a = testing_support::probe(path, "a:0");
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("sample_rate"), "48000");
  EXPECT_EQ(a.at("channels"), "2");
  // The sound starts the file and lasts as long as the priming and what was given, to within an AAC frame.
  const double given = double(w.sound.size() / 2) / pc::CardRecording::rate, lead_in = double(priming) / 48000;
  EXPECT_EQ(std::stod(a.at("start_time")), 0.0);
  EXPECT_NEAR(std::stod(a.at("duration")), lead_in + given, 1024.0 / 48000);
  const auto f = testing_support::probe(path, "format");
  EXPECT_NEAR(std::stod(f.at("duration")),
              lead_in + double(first_frame_dot + frames * dots_per_frame) / dots_per_second,
              double(dots_per_frame) / dots_per_second);

  // The index comes before the data, so that a browser can play the file as it arrives.
  const std::string bytes = testing_support::read_file(path);
  ASSERT_GT(bytes.find("mdat"), bytes.find("moov"));

  // Against the picture enlarged in RGB: these frames measure 40 to 44 dB.
  for (int n : {0, frames / 2, frames - 1}) {
    const auto decoded = testing_support::decode_rgb(path, 1600, 1200, n, n);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_GT(testing_support::psnr(to_rgb(w.pictures[size_t(n)], w.dacs[size_t(n)], 5, 6), decoded[0]), 38.0)
        << "frame " << n;
  }
}

// A failed write is an error that sticks, with the system's reason.
TEST_F(VideoFileTest, AWriteThatFailsIsAnError) {
  const struct {
    const char* path;
    int flags;
    const char* reason;
  } cases[] = {
      {"/dev/full", O_WRONLY, "No space left on device"},
      {"/dev/null", O_RDONLY, "Bad file descriptor"},
  };
  for (const VideoFormat& format : capture::video_formats)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " " + format.extension);
      const int fd = ::open(c.path, c.flags | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      VideoFile v;
      host::Failure failure;
      const std::string& error = failure.message();
      bool ok = v.open(fd, format, first_frame_dot, &failure);
      const auto picture = make_picture(0);
      const std::vector<int16_t> sound(1200);
      for (int n = 0; ok && n < 200; ++n)
        ok = v.add_frame(picture.data(), make_dac(n)) && v.add_audio(sound.data(), 600);
      if (ok)
        ok = v.finish(&failure);
      else if (error.empty())
        failure.set(v.error());
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      host::Failure again_failure;
      const std::string& again = again_failure.message();
      EXPECT_FALSE(v.finish(&again_failure));
      EXPECT_EQ(again, error);
      ::close(fd);
    }
}

}  // namespace

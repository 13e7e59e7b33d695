// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The program's --video, as a user runs it: the real binary, headless, read back with ffprobe and ffmpeg
// and held against the PNG capture and the WAV recording of the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::Result;
using testing_support::run;
using testing_support::temp_dir;

using testing_support::sunbriar;

constexpr uint64_t dots_per_frame = 359200, dots_per_second = 25175000;
constexpr uint64_t first_retrace_dot = 329600;
constexpr int frames_at_key_70 = 104;  // 70 frames to the key, 34 of fading out

std::string frame_path(const std::string& dir, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%05d.png", k);
  return dir + name;
}

std::string png_rgb(const std::string& path, int sx = 1, int sy = 1) {
  testing_support::RgbImage im;
  if (!testing_support::read_rgb_png(path, &im)) return "";
  std::string out;
  out.reserve(size_t(im.width * sx) * size_t(im.height * sy) * 3);
  for (int y = 0; y < im.height * sy; ++y)
    for (int x = 0; x < im.width * sx; ++x) out.append(reinterpret_cast<const char*>(im.at(x / sx, y / sy)), 3);
  return out;
}

// The samples of a WAV file this program wrote (a 44-byte header, then 16-bit stereo).
std::vector<int16_t> wav_samples(const std::string& path) {
  const std::string d = read_file(path);
  std::vector<int16_t> s(d.size() > 44 ? (d.size() - 44) / 2 : 0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(uint8_t(d[44 + 2 * i]) | uint8_t(d[45 + 2 * i]) << 8);
  return s;
}

double ratio(const std::string& r) {
  const size_t slash = r.find('/');
  return slash == std::string::npos ? 0 : std::stod(r.substr(0, slash)) / std::stod(r.substr(slash + 1));
}

void expect_no_file_but(const std::string& dir, const std::vector<std::string>& allowed) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) ADD_FAILURE() << "left " << e.path();
  }
}

// Lossless: each frame of the video is the PNG captured of it, the sound is the WAV, the timing is the
// VGA's, and the same run gives the same file.
TEST(Video, MatroskaIsTheCaptureAndTheRecording) {
  const std::string dir = temp_dir("video-mkv");
  const std::string mkv = dir + "/run.mkv", frames = dir + "/frames", wav = dir + "/run.wav";
  const Result r = sunbriar({"--headless", "--key-at", "70", "--capture", frames, "--wav", wav, "--video", mkv});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, testing_support::credit);

  const auto v = testing_support::probe(mkv, "v:0", true);
  EXPECT_EQ(v.at("codec_name"), "ffv1");
  EXPECT_EQ(v.at("width") + "x" + v.at("height"), "320x200");
  EXPECT_EQ(v.at("sample_aspect_ratio"), "5:6");
  EXPECT_EQ(v.at("display_aspect_ratio"), "4:3");
  EXPECT_EQ(v.at("nb_read_frames"), std::to_string(frames_at_key_70));
  // Matroska holds a frame's length in whole nanoseconds (14,268,123) and times in milliseconds: the rate
  // ffprobe reads is the VGA's to within a millionth, and each frame starts at the millisecond nearest its
  // exact time, the first at the first retrace.
  EXPECT_NEAR(ratio(v.at("r_frame_rate")) / (double(dots_per_second) / dots_per_frame), 1.0, 1e-6);
  const auto pts = testing_support::probe_packets(mkv, "v:0", "pts");
  ASSERT_EQ(pts.size(), size_t(frames_at_key_70));
  for (int n = 0; n < frames_at_key_70; ++n) {
    const uint64_t dot = first_retrace_dot + uint64_t(n) * dots_per_frame;
    EXPECT_EQ(std::stoll(pts[size_t(n)]), int64_t((dot * 1000 + dots_per_second / 2) / dots_per_second)) << n;
  }
  const auto a = testing_support::probe(mkv, "a:0");
  EXPECT_EQ(a.at("codec_name"), "flac");
  EXPECT_EQ(a.at("sample_rate"), "41160");
  EXPECT_EQ(a.at("channels"), "2");

  const auto decoded = testing_support::decode_rgb(mkv, 320, 200);
  ASSERT_EQ(decoded.size(), size_t(frames_at_key_70));
  for (int k = 1; k <= frames_at_key_70; ++k)
    EXPECT_TRUE(decoded[size_t(k - 1)] == png_rgb(frame_path(frames, k))) << "frame " << k;
  const auto sound = testing_support::decode_s16(mkv);
  const auto recorded = wav_samples(wav);
  EXPECT_GT(recorded.size(), 100000u);
  EXPECT_TRUE(sound == recorded) << sound.size() << " samples decoded, " << recorded.size() << " recorded";

  const std::string again = dir + "/again.mkv";
  ASSERT_EQ(sunbriar({"--headless", "--key-at", "70", "--video", again}).exit_code, 0);
  EXPECT_TRUE(read_file(again) == read_file(mkv)) << "the same run gave a different file";
}

// For sharing: H.264 at 1600x1200, AAC, every frame, the run's length, and close to the capture enlarged.
TEST(Video, Mp4IsTheRunEnlarged) {
  const std::string dir = temp_dir("video-mp4");
  const std::string mp4 = dir + "/run.mp4", frames = dir + "/frames";
  const Result r = sunbriar({"--headless", "--key-at", "70", "--capture", frames, "--video", mp4});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const auto v = testing_support::probe(mp4, "v:0", true);
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(v.at("width") + "x" + v.at("height"), "1600x1200");
  EXPECT_EQ(v.at("r_frame_rate"), "125875/1796");  // 25,175,000 / 359,200
  EXPECT_EQ(v.at("nb_read_frames"), std::to_string(frames_at_key_70));
  const auto a = testing_support::probe(mp4, "a:0");
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("sample_rate"), "48000");
  // The run lasts to where the retrace after its last frame would begin, after the AAC encoder's priming
  // (1024 samples, played before the run's sound).
  const double run_s = double(first_retrace_dot + frames_at_key_70 * dots_per_frame) / dots_per_second;
  EXPECT_NEAR(std::stod(testing_support::probe(mp4, "format").at("duration")), 1024.0 / 48000 + run_s,
              double(dots_per_frame) / dots_per_second);

  // The steady frames between the fade-in and the key measure 41 to 42 dB against the capture enlarged
  // (the fade-out's darker frames measure from 40.5 up).
  const auto decoded = testing_support::decode_rgb(mp4, 1600, 1200, 64, 69);
  ASSERT_EQ(decoded.size(), 6u);
  for (int k = 65; k <= 70; ++k) {
    const double db = testing_support::psnr(png_rgb(frame_path(frames, k), 5, 6), decoded[size_t(k - 65)]);
    EXPECT_GT(db, 40.0) << "frame " << k;
  }
}

// A player built on GStreamer gets every packet of each stream that ffmpeg reads, the last sound among them.
TEST(Video, GStreamersDemuxersGetEveryPacket) {
  const std::string dir = temp_dir("video-gstreamer");
  const struct {
    const char* name;
    const char* demuxer;
  } cases[] = {{"run.mp4", "qtdemux"}, {"run.mkv", "matroskademux"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(sunbriar({"--headless", "--key-at", "70", "--video", path}).exit_code, 0);
    for (const auto& [stream, pad] : {std::pair{"v:0", "video_0"}, std::pair{"a:0", "audio_0"}}) {
      const Result r = run({"ffprobe", "-v", "error", "-select_streams", stream, "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", path});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_GT(std::stoi(r.out), 10);
      EXPECT_EQ(testing_support::gstreamer_buffers(path, c.demuxer, pad), std::stoi(r.out)) << pad;
    }
  }
}

// An output that cannot be made says why, exits non-zero and leaves nothing behind.
TEST(Video, OutputsThatCannotBeMadeLeaveNothing) {
  const std::string dir = temp_dir("video-errors");
  std::ofstream(dir + "/file") << "not a folder";
  fs::create_symlink("/dev/full", dir + "/full.mkv");
  const struct {
    std::string path;
    int code;
    const char* says;
  } cases[] = {
      {dir + "/run.avi", 2, ".mkv (lossless) or .mp4"},
      {dir + "/run", 2, ".mkv (lossless) or .mp4"},
      {dir + "/full.mkv", 2, "not a regular file"},  // a link to /dev/full
      {dir + "/missing/run.mkv", 1, "No such file or directory"},
      {dir + "/file/run.mp4", 1, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = sunbriar({"--headless", "--key-at", "1", "--video", c.path});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  expect_no_file_but(dir, {"file", "full.mkv"});
}

TEST(Video, AWriteThatFailsPartWayLeavesNothing) {
  // A file-size limit of 64 KiB stands in for a full disk: the video's writes fail part way.
  for (const char* name : {"run.mkv", "run.mp4"}) {
    SCOPED_TRACE(name);
    const std::string dir = temp_dir(std::string("video-full-") + name);
    const Result r = run({"/bin/sh", "-c", "ulimit -f 128; exec \"$0\" --headless --key-at 70 --video \"$1\"",
                          SUNBRIAR_BINARY, dir + "/" + name});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    expect_no_file_but(dir, {});
  }
}

}  // namespace

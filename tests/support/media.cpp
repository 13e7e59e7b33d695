// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/media.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "tests/support/process.h"

namespace testing_support {

namespace {

// Splits each line at its first '=', so a value may hold more of them: "TAG:comment=a=b" gives
// "a=b" under "TAG:comment". Lines without '=' are skipped, and a repeated key keeps its last
// value.
std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

}  // namespace

std::map<std::string, std::string> probe(const std::string& path, const std::string& stream, bool count_frames) {
  std::vector<std::string> args = {"ffprobe", "-v", "error", "-of", "default=noprint_wrappers=1"};
  // "format" asks about the container, so no stream is selected and count_frames has no effect.
  if (stream == "format") {
    args.insert(args.end(), {"-show_format"});
  } else {
    args.insert(args.end(), {"-select_streams", stream, "-show_streams"});
    // Makes ffprobe decode the whole stream to count its frames, reported as nb_read_frames; this
    // is slower than reading the headers.
    if (count_frames) args.push_back("-count_frames");
  }
  args.push_back(path);
  const Result r = run(args);
  if (r.exit_code != 0) return {};
  return key_values(r.out);
}

std::vector<std::string> probe_packets(const std::string& path, const std::string& stream, const std::string& field) {
  const Result r = run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=" + field,
                        "-of", "csv=print_section=0", path});
  std::vector<std::string> out;
  if (r.exit_code != 0) return out;
  std::istringstream in(r.out);
  std::string line;
  // Only the text before the first comma is kept, since ffprobe's CSV lines can carry further
  // columns after the field asked for.
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line.substr(0, line.find(',')));
  return out;
}

std::vector<std::string> decode_rgb(const std::string& path, int width, int height, int first, int last) {
  // "passthrough" stops ffmpeg from repeating or dropping frames to even out the timing, so each
  // selected frame comes out once.
  std::vector<std::string> args = {"ffmpeg", "-v",   "error", "-nostdin",  "-i",
                                   path,     "-map", "0:v:0", "-fps_mode", "passthrough"};
  // The defaults 0 and -1 need no filter. With first 10 and last -1 the filter is
  // between(n,10,1073741824), in effect up to the end; its commas are escaped because a bare comma
  // would separate two filters.
  if (first > 0 || last >= 0)
    args.insert(args.end(), {"-vf", "select=between(n\\," + std::to_string(first) + "\\," +
                                        std::to_string(last < 0 ? 1 << 30 : last) + ")"});
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const Result r = run(args);
  std::vector<std::string> frames;
  const size_t size = size_t(width) * size_t(height) * 3;
  // Output that is not a whole number of frames means the given size does not fit the video, and
  // gives no frames. Width and height must be above zero, as the remainder is taken by their
  // product.
  if (r.exit_code != 0 || r.out.size() % size != 0) return frames;
  for (size_t at = 0; at < r.out.size(); at += size) frames.push_back(r.out.substr(at, size));
  return frames;
}

std::vector<int16_t> decode_s16(const std::string& path) {
  const Result r = run({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"});
  std::vector<int16_t> samples;
  if (r.exit_code != 0) return samples;
  samples.resize(r.out.size() / 2);
  // Joins little-endian byte pairs: 0x34, 0x12 gives 0x1234, and 0xFE, 0xFF gives -2. The uint8_t
  // casts keep a low byte of 0x80 or more from spreading its sign over the high byte.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(uint8_t(r.out[2 * i]) | uint8_t(r.out[2 * i + 1]) << 8);
  return samples;
}

int gstreamer_buffers(const std::string& path, const std::string& demuxer, const std::string& pad) {
  // fakesink names every buffer it takes on a line of its own ("last-message = chain ...", and its flags).
  const Result r = run({"gst-launch-1.0", "-v", "filesrc", "location=" + path, "!", demuxer, "name=d", "d." + pad,
                        "!", "fakesink", "sync=false", "silent=false"});
  // -1 keeps a failed pipeline apart from one that ran and passed on no buffers, which gives 0.
  if (r.exit_code != 0) return -1;
  // The codec's headers some demuxers pass on as buffers of their own (FLAC's in Matroska) are not packets.
  int n = 0;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (line.find("last-message = chain") != std::string::npos && line.find(" header ") == std::string::npos) ++n;
  return n;
}

double psnr(const std::string& a, const std::string& b) {
  // Images of different sizes, or empty ones, count as the worst match instead of raising an
  // error.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // char may be signed, so without the casts 0xFF could count as -1 instead of 255.
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  // The ratio is the squared peak over the mean squared error: if every byte is off by 5 the mean
  // is 25, and 65025 / 25 = 2601 gives about 34.2 dB.
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

}  // namespace testing_support

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// make_icon FRAME.png SIZE ICON.png
//
// Draws the menu icon from one captured frame: the whole 320x200 picture at
// its 4:3 shape, SIZE pixels wide and 3/4 SIZE high, in the middle of a
// SIZE x SIZE square whose bands above and below are transparent. Each icon
// pixel is the average of the frame's pixels under it, weighted by how much of
// each it covers and taken in linear light, so that the black and grey stripes
// of the panels come out as the grey the eye sees from afar.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double to_linear(unsigned v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

unsigned to_srgb(double l) {
  const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return unsigned(std::lround(std::fmin(std::fmax(c, 0.0), 1.0) * 255));
}

// The source range [begin, end) that output pixel i of n covers, out of length.
struct Span {
  double begin, end;
};
Span span(int i, int n, int length) { return {double(i) * length / n, double(i + 1) * length / n}; }

double overlap(Span s, int pixel) {
  return std::fmax(0.0, std::fmin(s.end, pixel + 1.0) - std::fmax(s.begin, double(pixel)));
}

// The frame as read from its PNG, in 8-bit RGB.
struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

bool read_frame(const char* path, Frame* frame) {
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&in, path)) {
    std::fprintf(stderr, "make_icon: %s: %s\n", path, in.message);
    return false;
  }
  in.format = PNG_FORMAT_RGB;
  frame->width = int(in.width);
  frame->height = int(in.height);
  frame->rgb.resize(PNG_IMAGE_SIZE(in));
  if (!png_image_finish_read(&in, nullptr, frame->rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "make_icon: %s: %s\n", path, in.message);
    return false;
  }
  return true;
}

// One icon pixel: the average in linear light of the frame's pixels under
// the spans sx and sy, each weighted by how much of it they cover.
void average(const std::vector<double>& linear, int w, int h, Span sx, Span sy, unsigned char* p) {
  double sum[3] = {0, 0, 0}, weight = 0;
  for (int y = int(sy.begin); y < h && y < sy.end; ++y) {
    for (int x = int(sx.begin); x < w && x < sx.end; ++x) {
      const double a = overlap(sy, y) * overlap(sx, x);
      for (int c = 0; c < 3; ++c) sum[c] += a * linear[(size_t(y) * w + x) * 3 + c];
      weight += a;
    }
  }
  for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(to_srgb(sum[c] / weight));
  p[3] = 255;
}

// The SIZE x SIZE RGBA icon: the frame across its width, 3/4 SIZE high in
// the middle, transparent above and below.
std::vector<unsigned char> draw_icon(const Frame& frame, int size) {
  std::vector<double> linear(frame.rgb.size());
  for (size_t i = 0; i < frame.rgb.size(); ++i) linear[i] = to_linear(frame.rgb[i]);

  const int height = size * 3 / 4, top = (size - height) / 2;
  std::vector<unsigned char> icon(size_t(size) * size * 4, 0);
  for (int oy = 0; oy < height; ++oy) {
    const Span sy = span(oy, height, frame.height);
    for (int ox = 0; ox < size; ++ox)
      average(linear, frame.width, frame.height, span(ox, size, frame.width), sy,
              &icon[((size_t(top) + oy) * size + ox) * 4]);
  }
  return icon;
}

// Writes the icon beside `path` and puts it in place; on failure nothing is
// left behind.
bool write_icon(const char* path, int size, const std::vector<unsigned char>& icon) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = png_uint_32(size);
  out.height = png_uint_32(size);
  out.format = PNG_FORMAT_RGBA;
  const std::string part = std::string(path) + ".partial";
  if (!png_image_write_to_file(&out, part.c_str(), 0, icon.data(), 0, nullptr) ||
      std::rename(part.c_str(), path) != 0) {
    std::fprintf(stderr, "make_icon: cannot write %s: %s\n", path, out.message);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_icon FRAME.png SIZE ICON.png\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size < 4 || size > 1024 || size % 4 != 0) {
    std::fprintf(stderr, "make_icon: SIZE must be a multiple of 4 from 4 to 1024, not %s\n", argv[2]);
    return 2;
  }
  Frame frame;
  if (!read_frame(argv[1], &frame)) return 1;
  return write_icon(argv[3], size, draw_icon(frame, size)) ? 0 : 1;
}

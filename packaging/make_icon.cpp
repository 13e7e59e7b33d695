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

  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&in, argv[1])) {
    std::fprintf(stderr, "make_icon: %s: %s\n", argv[1], in.message);
    return 1;
  }
  in.format = PNG_FORMAT_RGB;
  const int w = int(in.width), h = int(in.height);
  std::vector<unsigned char> frame(PNG_IMAGE_SIZE(in));
  if (!png_image_finish_read(&in, nullptr, frame.data(), 0, nullptr)) {
    std::fprintf(stderr, "make_icon: %s: %s\n", argv[1], in.message);
    return 1;
  }

  std::vector<double> linear(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) linear[i] = to_linear(frame[i]);

  const int height = size * 3 / 4, top = (size - height) / 2;
  std::vector<unsigned char> icon(size_t(size) * size * 4, 0);
  for (int oy = 0; oy < height; ++oy) {
    const Span sy = span(oy, height, h);
    for (int ox = 0; ox < size; ++ox) {
      const Span sx = span(ox, size, w);
      double sum[3] = {0, 0, 0}, weight = 0;
      for (int y = int(sy.begin); y < h && y < sy.end; ++y) {
        for (int x = int(sx.begin); x < w && x < sx.end; ++x) {
          const double a = overlap(sy, y) * overlap(sx, x);
          for (int c = 0; c < 3; ++c) sum[c] += a * linear[(size_t(y) * w + x) * 3 + c];
          weight += a;
        }
      }
      unsigned char* p = &icon[((size_t(top) + oy) * size + ox) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(to_srgb(sum[c] / weight));
      p[3] = 255;
    }
  }

  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = png_uint_32(size);
  out.height = png_uint_32(size);
  out.format = PNG_FORMAT_RGBA;
  const std::string part = std::string(argv[3]) + ".partial";
  if (!png_image_write_to_file(&out, part.c_str(), 0, icon.data(), 0, nullptr) ||
      std::rename(part.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "make_icon: cannot write %s: %s\n", argv[3], out.message);
    std::remove(part.c_str());
    return 1;
  }
  return 0;
}

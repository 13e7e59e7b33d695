// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading PNG files back in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct IndexedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;   // colour indices
  std::vector<uint8_t> palette;  // 3 bytes a colour
  int bit_depth = 0, color_type = -1;
};

// Reads an indexed PNG without expanding it; false if the file is not one.
bool read_indexed_png(const std::string& path, IndexedImage* out);

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Reads any PNG as 8-bit RGB.
bool read_rgb_png(const std::string& path, RgbImage* out);

std::string read_file(const std::string& path);

}  // namespace testing_support

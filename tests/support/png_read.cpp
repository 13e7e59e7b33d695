// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/png_read.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

// Decodes PNG files with libpng into byte vectors, and reads whole files into strings. Both PNG
// readers go through read(), which either keeps the stored palette indices or expands the picture
// to RGB. A Reader there owns the libpng structures and the open file, so leaving read() by a
// return releases them.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* f = nullptr;
  ~Reader() {
    png_destroy_read_struct(&png, &info, nullptr);
    if (f) std::fclose(f);
  }
};

bool read(const std::string& path, bool expand, int* w, int* h, std::vector<uint8_t>* data, int* channels,
          std::vector<uint8_t>* palette, int* depth, int* type) {
  Reader r;
  r.f = std::fopen(path.c_str(), "rb");
  if (!r.f) return false;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  r.info = png_create_info_struct(r.png);
  // libpng reports errors by jumping back here, so this must be set before the reading calls
  // below. The outputs may be partly filled when it returns false.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_init_io(r.png, r.f);
  png_read_info(r.png, r.info);
  *depth = png_get_bit_depth(r.png, r.info);
  *type = png_get_color_type(r.png, r.info);
  if (palette && *type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    png_get_PLTE(r.png, r.info, &pal, &n);
    for (int i = 0; i < n; ++i) {
      palette->push_back(pal[i].red);
      palette->push_back(pal[i].green);
      palette->push_back(pal[i].blue);
    }
  }
  // Palette and low-depth grey become 8 bits a channel, 16-bit samples are cut to 8, alpha is
  // dropped and grey is tripled, which leaves three channels.
  if (expand) {
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_strip_alpha(r.png);
    png_set_gray_to_rgb(r.png);
  }
  // Must follow the transformations and precede the size queries, so that channels and stride
  // describe the rows as delivered. Unexpanded pixels stay packed: 5 pixels of 4 bits take 3
  // bytes.
  png_read_update_info(r.png, r.info);
  *w = int(png_get_image_width(r.png, r.info));
  *h = int(png_get_image_height(r.png, r.info));
  *channels = png_get_channels(r.png, r.info);
  const size_t stride = png_get_rowbytes(r.png, r.info);
  data->assign(stride * size_t(*h), 0);
  std::vector<png_bytep> rows(static_cast<size_t>(*h));
  // The row pointers point into `data`, which must not be resized until the image is read.
  for (int y = 0; y < *h; ++y) rows[size_t(y)] = data->data() + stride * size_t(y);
  png_read_image(r.png, rows.data());
  return true;
}

}  // namespace

// Also returns false for a readable PNG of another colour type, with `out` already filled.
bool read_indexed_png(const std::string& path, IndexedImage* out) {
  int channels = 0;
  return read(path, false, &out->width, &out->height, &out->pixels, &channels, &out->palette, &out->bit_depth,
              &out->color_type) &&
         out->color_type == PNG_COLOR_TYPE_PALETTE;
}

bool read_rgb_png(const std::string& path, RgbImage* out) {
  int channels = 0, depth = 0, type = 0;
  return read(path, true, &out->width, &out->height, &out->rgb, &channels, nullptr, &depth, &type) && channels == 3;
}

// A file that can't be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testing_support

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/png_encode.h"

#include <png.h>

#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace capture {

namespace {

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

struct Sink {
  std::vector<uint8_t>* out;
  host::Failure* error;
};

void png_error_fn(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (sink && sink->error) sink->error->set(message);
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

void png_write_fn(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + size);
}

void png_flush_fn(png_structp) {}

// libpng and zlib allocate the same few blocks for every image (the
// compressor's state is a quarter of a megabyte). Kept per thread and
// reused, they cost no page faults after the first frame.
struct BlockCache {
  struct Block {
    size_t size;
    void* p;
  };
  std::vector<Block> free;
  ~BlockCache() {
    for (const Block& b : free) std::free(static_cast<uint8_t*>(b.p) - 16);
  }
};
thread_local BlockCache block_cache;

png_voidp cached_malloc(png_structp, png_alloc_size_t size) {
  auto& f = block_cache.free;
  // Room for every block to come back, made here: nothing may throw inside
  // libpng, and freeing must not need memory.
  if (f.capacity() == 0) try {
      f.reserve(32);
    } catch (const std::bad_alloc&) {
    }
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].size == size) {
      void* p = f[i].p;
      f[i] = f.back();
      f.pop_back();
      return p;  // the block's user part, as handed out first
    }
  // The size is kept in front of the block, for the free below.
  auto* p = static_cast<size_t*>(std::malloc(size + 16));
  if (!p) return nullptr;
  *p = size;
  return reinterpret_cast<uint8_t*>(p) + 16;
}

void cached_free(png_structp, png_voidp p) {
  if (!p) return;
  void* block = static_cast<uint8_t*>(p) - 16;
  const size_t size = *static_cast<size_t*>(block);
  auto& f = block_cache.free;
  if (f.size() < f.capacity())
    f.push_back({size, p});
  else
    std::free(block);
}

}  // namespace

// Everything libpng needs in one function, so that its longjmp leaves no C++
// object half-built.
bool encode_indexed_png(const uint8_t* pixels, const pc::Dac& dac, std::vector<uint8_t>* png, host::Failure* error) {
  uint8_t rgb[256 * 3];
  for (int i = 0; i < 256 * 3; ++i) rgb[i] = pc::expand6(dac[i]);
  return encode_indexed_png(pixels, screen_width, screen_height, rgb, 256, png, error);
}

bool encode_indexed_png(const uint8_t* pixels, int width, int height, const uint8_t* rgb, int colours,
                        std::vector<uint8_t>* png, host::Failure* error) {
  png->clear();
  Sink sink{png, error};
  PngWrite w;
  w.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, png_error_fn, png_warning_fn, nullptr,
                                    cached_malloc, cached_free);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  png_color palette[256];
  for (int i = 0; i < colours; ++i) palette[i] = png_color{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    error->set("out of memory");
    return false;
  }
  for (int y = 0; y < height; ++y) rows[size_t(y)] = const_cast<png_bytep>(pixels + size_t(y) * size_t(width));
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &sink, png_write_fn, png_flush_fn);
  // The fastest level: five times quicker than the default for about 60%
  // more bytes, which keeps a capture's cost per frame small.
  png_set_compression_level(w.png, 1);
  png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(w.png, w.info, palette, colours);
  png_set_rows(w.png, w.info, rows.data());
  png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace capture

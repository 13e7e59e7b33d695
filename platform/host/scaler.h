// From the VGA's colour indices to the window's pixels, and where the picture
// stands in the window.
#pragma once

#include <cstdint>

#include "platform/host/vga.h"

namespace host {

// A DAC component (6 bits) as an 8-bit channel.
constexpr uint8_t expand6(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }

// The DAC as 0xAARRGGBB words, one per colour index.
void dac_to_argb(const Dac& dac, uint32_t argb[256]);

// 320x200 colour indices to 0xAARRGGBB words, row by row.
void indexed_to_argb(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out);

struct Rect {
  int x, y, w, h;
};

// The largest 4:3 rectangle (320x200 shown as 320x240) that fits in a
// drawable of w x h, centred; the rest is letterbox.
Rect fit_picture(int w, int h);

// Whole-number factors by which 320x200 is first enlarged with sharp pixels
// before a smooth reduction to `r`: the smallest that reach or pass r's size.
void prescale_factors(const Rect& r, int* fx, int* fy);

}  // namespace host

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// PrintScreen's PNG on the page, made in the worker by the one PNG encoder
// (capture/png_encode.h): the worker writes the frame's colour indices and
// its colours (8 bits each, as the page holds them) here, and takes the PNG's
// bytes back.
#include <emscripten.h>

#include <cstdint>
#include <vector>

#include "capture/png_encode.h"
#include "host/failure.h"
#include "platform/platform.h"

namespace {

uint8_t pixels[screen_bytes];
uint8_t colours[dac_bytes];
std::vector<uint8_t> png;
host::Failure why;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE uint8_t* sunbriar_png_pixels() { return pixels; }
EMSCRIPTEN_KEEPALIVE uint8_t* sunbriar_png_colours() { return colours; }

// The PNG of the frame written at sunbriar_png_pixels and _colours: its size
// in bytes (at sunbriar_png_bytes), or -1, with the reason at
// sunbriar_png_failure.
EMSCRIPTEN_KEEPALIVE int sunbriar_png_encode() {
  why = host::Failure();
  if (!capture::encode_indexed_png(pixels, screen_width, screen_height, colours, 256, &png, &why)) return -1;
  return int(png.size());
}
EMSCRIPTEN_KEEPALIVE const uint8_t* sunbriar_png_bytes() { return png.data(); }
EMSCRIPTEN_KEEPALIVE const char* sunbriar_png_failure() { return why.message().c_str(); }

}  // extern "C"

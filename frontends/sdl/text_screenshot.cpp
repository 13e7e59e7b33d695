// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/text_screenshot.h"

#include "capture/png_frames.h"

namespace sdl {

// Writes one palette index per dot, row by row, and gives these with a two-colour palette to the
// PNG encoder, whose result goes straight back to the caller.
bool text_screen_png(const view::TextScreen& screen, std::vector<uint8_t>* png, host::Failure* error) {
  using view::TextScreen;
  std::vector<uint8_t> dots(size_t(TextScreen::width) * TextScreen::height);
  for (int y = 0; y < TextScreen::height; ++y)
    for (int x = 0; x < TextScreen::width; ++x) dots[size_t(y) * TextScreen::width + size_t(x)] = screen.dot(x, y);
  const auto channel = [](uint32_t argb, int shift) {
    // The cast keeps only the low eight bits: 0xFF123456 shifted by 16 is 0xFF12, which leaves
    // 0x12.
    return uint8_t(argb >> shift);
  };
  // A dot of 0 picks the first three bytes and 1 the next three, so black must stay first.
  const uint8_t colours[2 * 3] = {
      channel(TextScreen::black, 16), channel(TextScreen::black, 8), channel(TextScreen::black, 0),
      channel(TextScreen::grey, 16),  channel(TextScreen::grey, 8),  channel(TextScreen::grey, 0),
  };
  return capture::encode_indexed_png(dots.data(), TextScreen::width, TextScreen::height, colours, 2, png, error);
}

}  // namespace sdl

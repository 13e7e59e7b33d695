// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "view/argb.h"

namespace view {

using pc::expand6;

// Builds a 256-entry table of opaque words from the DAC, so that each pixel then costs one lookup.
void dac_to_argb(const Dac& dac, uint32_t argb[256]) {
  for (int i = 0; i < 256; ++i)
    argb[i] = 0xFF000000u | uint32_t(expand6(dac[i * 3])) << 16 | uint32_t(expand6(dac[i * 3 + 1])) << 8 |
              expand6(dac[i * 3 + 2]);
}

void indexed_to_argb(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out) {
  // There is no tail loop, so screen_bytes must be a multiple of 4, as 320 * 200 = 64000 is.
  for (int i = 0; i < screen_bytes; i += 4) {
    out[i] = argb[pixels[i]];
    out[i + 1] = argb[pixels[i + 1]];
    out[i + 2] = argb[pixels[i + 2]];
    out[i + 3] = argb[pixels[i + 3]];
  }
}

}  // namespace view

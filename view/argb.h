// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The VGA's colours as the window's pixels: 0xAARRGGBB words, opaque.
#pragma once

#include <cstdint>

#include "machine/pc/vga.h"
#include "platform/platform.h"

namespace view {

using pc::Dac;

// The DAC as 0xFFRRGGBB words, one per colour index.
void dac_to_argb(const Dac& dac, uint32_t argb[256]);

// 320x200 colour indices to words, row by row.
void indexed_to_argb(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out);

}  // namespace view

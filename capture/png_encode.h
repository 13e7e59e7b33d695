// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The one PNG encoder, libpng's: an 8-bit indexed picture in memory, as the
// capture writes its frames, PrintScreen its screenshots and the web page its
// screenshots too (compiled into the page's worker).
#pragma once

#include <cstdint>
#include <vector>

#include "host/failure.h"
#include "machine/pc/vga.h"

namespace capture {

// A 320x200 indexed PNG of `pixels` with the DAC's colours, in memory.
// Returns false with a message.
bool encode_indexed_png(const uint8_t* pixels, const pc::Dac& dac, std::vector<uint8_t>* png, host::Failure* error);
// The same for any picture: `width` x `height` colour indices (a row after
// another), and `colours` colours as red, green and blue bytes at `rgb`.
bool encode_indexed_png(const uint8_t* pixels, int width, int height, const uint8_t* rgb, int colours,
                        std::vector<uint8_t>* png, host::Failure* error);

}  // namespace capture

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The text screen's glyphs: code page 437's 256 characters, 8 dots wide and
// 16 high, a byte a row with the leftmost dot in the top bit. Generated at
// build time from Linux console fonts in the VGA's style (make_text_font).
#pragma once

#include <cstdint>

namespace view {

extern const uint8_t text_font[256][16];

}  // namespace view

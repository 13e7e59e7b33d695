// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "picture/picture.h"
#include "picture/telephone.h"

// The tables are laid out by hand, row by row.
// clang-format off

// The advertisement. Each line break is followed by the next line's pen x,
// which centres the line: 160 - (sum of its advances) / 2, a glyph advancing
// by its width + 1 and a blank ('#') by 6. The third line stands two pixels
// right of that; the empty fourth line's 40 is replaced before anything is
// drawn.
const u8 intro_text[] =
    "PALE#TERN#PRODUCTIONS"
    "\r" "\x57" SUNBRIAR_TELEPHONE      // x = 87: advances 146
    "\r" "\x68" "SUNBRIAR#WHQ"          // x = 104
    "\r" "\x28"                         // x = 40, empty line
    "\r" "\x2D" "DEMOS-SOURCES-CHIPTUNES";  // x = 45: advances 230

const u16 intro_text_bytes = sizeof intro_text;
const char telephone_number[] = SUNBRIAR_TELEPHONE;

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "picture/picture.h"

// The tables are laid out by hand, row by row.
// clang-format off

// The picture's colours, red, green, blue, 6 bits each. Unlisted colours are
// black. On screen: 0 and 48 the panel stripes, 4 and 5 the backdrop without
// and with the band, 12 and 13 the text outline (black either way), 28 and 29
// the text body without and with the band.
const u8 target_palette[palette_bytes] = {
    0,  0,  0,   34, 26, 34,  63, 63, 63,  0,  0,  0,    //  0..3
    38, 30, 38,  34, 26, 34,  0,  0,  0,   0,  0,  0,    //  4..7
    0,  0,  0,   0,  0,  0,   0,  0,  0,   0,  0,  0,    //  8..11
    0,  0,  0,   0,  0,  0,   0,  0,  0,   0,  0,  0,    // 12..15
    0,  0,  0,   0,  0,  0,   0,  0,  0,   0,  0,  0,    // 16..19
    42, 34, 42,  38, 30, 38,  0,  0,  0,   0,  0,  0,    // 20..23
    0,  0,  0,   0,  0,  0,   0,  0,  0,   0,  0,  0,    // 24..27
    63, 63, 63,  55, 55, 55,  0,  0,  0,   0,  0,  0,    // 28..31
    34, 26, 34,  0,  0,  0,   0,  0,  0,   0,  0,  0,    // 32..35
    0,  0,  0,   0,  0,  0,   0,  0,  0,   0,  0,  0,    // 36..39
    0,  0,  0,   0,  0,  0,   0,  0,  0,   0,  0,  0,    // 40..43
    0,  0,  0,   0,  0,  0,   0,  0,  0,   0,  0,  0,    // 44..47
    49, 49, 53,                                          // 48
};

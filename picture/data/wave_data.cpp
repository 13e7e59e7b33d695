// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "picture/picture.h"

// The tables are laid out by hand, row by row.
// clang-format off

// A quarter of a cosine, 200 + 200 cos(i pi / 128) rounded down, with the
// first entry held at 399 so the wave stays below 400.
const u16 quarter_wave[64] = {
    399, 399, 399, 399, 399, 398, 397, 397, 396, 395, 394, 392, 391, 389, 388, 386,
    384, 382, 380, 378, 376, 374, 371, 368, 366, 363, 360, 357, 354, 351, 348, 344,
    341, 337, 334, 330, 326, 323, 319, 315, 311, 306, 302, 298, 294, 289, 285, 281,
    276, 271, 267, 262, 258, 253, 248, 243, 239, 234, 229, 224, 219, 214, 209, 204,
};

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "picture/picture.h"

// The tables are laid out by hand, row by row.
// clang-format off

// Stripes of the side panels, top to bottom: (rows, colour) pairs and a zero
// count at the end. Colour 0 is black, 48 light grey-blue; the rows add up to
// the screen's 200.
const u8 panel_runs[23] = {
    10, 0,  20, 48, 20, 0,  20, 48, 20, 0,  20, 48,
    20, 0,  20, 48, 20, 0,  20, 48, 10, 0,  0,
};

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The static picture under the text: one backdrop colour, and two panels of
// horizontal stripes down the left and right edges.
#include "picture/picture.h"
#include "picture/words.h"

void fill_backdrop() {
  const u32 w = spread32(backdrop_colour);
  for (u16 i = 0; i < screen_bytes; i += 4) store32(frame + i, w);
}

void draw_side_panels() {
  // panel_runs holds (row count, colour) pairs, ended by a zero count; each
  // run continues below the previous one.
  const u8* run = panel_runs;
  u16 row = 0;
  for (u8 n = *run++; n != 0; n = *run++) {
    const u8 colour = *run++;
    const u16 pair = u16(colour | colour << 8);
    for (; n != 0; --n, ++row) {
      u8* left = frame + row * screen_width;
      u8* right = left + right_panel_x;
      for (u16 x = 0; x < panel_width; x += 2) {
        __builtin_memcpy(left + x, &pair, 2);
        __builtin_memcpy(right + x, &pair, 2);
      }
    }
  }
}

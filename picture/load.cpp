// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "picture/picture.h"

void picture_load() {
  for (u16 i = 0; i < palette_bytes; ++i) current_palette[i] = 63;  // all white
  band_phase1 = band_phase2 = shift_phase1 = shift_phase2 = 0;
  text_x = text_start_x;
  text_y = text_start_y;
}

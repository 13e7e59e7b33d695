// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The working palette and its fades: from white down to the picture's colours
// at the start, and from there down to black at the end.
#include "picture/picture.h"

u8 current_palette[palette_bytes];

void upload_palette() {
  // The DAC takes the write index once and then advances by itself after
  // every third component; nothing may come between the index and the last
  // component, so the whole upload runs with interrupts disabled.
  interrupts_off();
  port_out8(vga_dac_write_index, 0);
  for (u16 i = 0; i < palette_bytes; ++i) port_out8(vga_dac_data, current_palette[i]);
  interrupts_on();
}

void fade_in_step() {
  // The working palette starts at the maximum, 63, so each component only
  // ever moves down toward its target.
  for (u16 i = 0; i < palette_bytes; ++i)
    if (current_palette[i] != target_palette[i]) --current_palette[i];
  upload_palette();
}

void fade_out_step() {
  for (u16 i = 0; i < palette_bytes; ++i)
    if (current_palette[i] != 0) --current_palette[i];
  upload_palette();
}

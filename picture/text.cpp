// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The five lines of outlined text, drawn once into the static picture.
#include "picture/picture.h"

u16 text_x, text_y;

void draw_glyph(u8 code, u16 x, u16 y) {
  // The font's values 1, 2 and 7 shifted up two bits and ORed over the
  // backdrop (4) give 4, 12 and 28: the field leaves the backdrop as it is,
  // with no transparency test.
  const u16 k = code - font_first_code;
  const u16 w = glyph_width[k];
  const u16 o = glyph_offset[k];
  for (u16 r = 0; r < font_rows; ++r) {
    u8* dst = frame + (y + r) * screen_width + x;
    const u8* src = font_bitmap + r * font_stride + o;
    for (u16 j = 0; j < w; ++j) dst[j] |= u8(src[j] << 2);
  }
  text_x += w + 1;
}

void draw_text() {
  u16 i = 0;
  for (;;) {
    const u8 c = intro_text[i];
    if (c == text_line_break) {
      // The byte after a line break is the new pen x, whatever its value.
      text_y += line_height;
      text_x = intro_text[i + 1];
      i += 2;
    } else if (c == text_end) {
      return;
    } else if (c == text_blank) {
      text_x += blank_advance;
      ++i;
    } else {
      draw_glyph(c, text_x, text_y);
      ++i;
    }
  }
}

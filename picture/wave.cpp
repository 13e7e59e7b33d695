// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The moving band: a 160x200 band whose top edge follows two travelling sine
// waves, ORed into the frame row by row at a shift that follows two more.
#include "picture/picture.h"
#include "picture/words.h"

u8 frame[screen_bytes];
u16 sine_y[256];
u16 sine_x[256];
u8 band[band_width * band_height];
u8 band_phase1, band_phase2, shift_phase1, shift_phase2;

void build_wave_tables() {
  // The full wave W lives in sine_y's storage: the quarter wave goes into
  // entries 64..127 and is mirrored into the other three quarters in place.
  u16* w = sine_y;
  for (u16 i = 0; i < 64; ++i) w[64 + i] = quarter_wave[i];
  for (u16 i = 0; i < 64; ++i) {
    const u16 q = w[64 + i];
    w[63 - i] = q;
    w[192 + i] = 400 - q;
    w[191 - i] = 400 - q;
  }
  // sine_x is taken before sine_y overwrites the shared storage.
  for (u16 k = 0; k < 256; ++k) sine_x[k] = w[k] / 5;
  for (u16 k = 0; k < 256; ++k) sine_y[k] = w[k] >> 2;
}

void render_band() {
  const u32 absent = spread32(band_absent);
  for (u16 i = 0; i < sizeof band; i += 4) store32(band + i, absent);

  band_phase1 = u8(band_phase1 - 2);
  band_phase2 = u8(band_phase2 - 3);
  u8 a = band_phase1;
  u8 b = band_phase2;
  for (u16 x = 0; x < band_width; ++x) {
    a = u8(a - 1);
    b = u8(b + 2);
    const u16 top = u16(sine_y[a] + sine_y[b]) >> 1;
    u8* p = band + top * band_width + x;
    for (u16 r = 0; r < band_depth; ++r, p += band_width) *p = band_present;
  }
}

void compose_frame() {
  const u32 keep = spread32(0xFC);
  for (u16 i = 0; i < screen_bytes; i += 4) store32(frame + i, load32(frame + i) & keep);

  shift_phase1 = u8(shift_phase1 + 1);
  shift_phase2 = u8(shift_phase2 + 3);
  u8 c = shift_phase1;
  u8 d = shift_phase2;
  for (u16 y = 0; y < band_height; ++y) {
    const u16 s = u16(sine_x[c] + sine_x[d]) >> 1;
    u8* dst = frame + y * screen_width + 40 + s;
    const u8* src = band + y * band_width;
    for (u16 k = 0; k < band_width; k += 4) store32(dst + k, load32(dst + k) | load32(src + k));
    c = u8(c - 3);
    d = u8(d + 2);
  }
}

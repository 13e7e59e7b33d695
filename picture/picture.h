// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture: the moving band, the static backdrop, panels and text, and
// the palette with its fades.
#pragma once

#include "platform/platform.h"

// --- The frame ---------------------------------------------------------------
// 320x200 colour indices, row-major, pixel (x, y) at y * 320 + x. Bits 0-1 are
// the wave layer, the bits above the static picture. Written only by
// fill_backdrop, draw_side_panels, draw_glyph and compose_frame; read only by
// present_frame.
extern u8 frame[screen_bytes];

// --- Wave effect ---------------------------------------------------------------
constexpr u16 band_width = 160;
constexpr u16 band_height = 200;
constexpr u16 band_depth = 100;  // rows of band in every column
constexpr u8 band_absent = 4;
constexpr u8 band_present = 1;

extern const u16 quarter_wave[64];
extern u16 sine_y[256];
extern u16 sine_x[256];
extern u8 band[band_width * band_height];
extern u8 band_phase1, band_phase2, shift_phase1, shift_phase2;

void build_wave_tables();
void render_band();
void compose_frame();

// --- Backdrop and side panels ----------------------------------------------------
constexpr u8 backdrop_colour = 4;
constexpr u16 panel_width = 40;
constexpr u16 right_panel_x = 280;
extern const u8 panel_runs[23];

void fill_backdrop();
void draw_side_panels();

// --- Text and font ----------------------------------------------------------------
constexpr u16 text_start_x = 62;
constexpr u16 text_start_y = 16;
constexpr u16 line_height = 32;
constexpr u16 blank_advance = 6;
constexpr u8 text_end = 0;
constexpr u8 text_line_break = 13;
constexpr u8 text_blank = 35;  // '#'
constexpr u16 font_rows = 30;
constexpr u16 font_stride = 243;
constexpr u8 font_field = 1;
constexpr u8 font_outline = 2;
constexpr u8 font_body = 7;
constexpr u8 font_first_code = 33;
constexpr u16 font_codes = 63;  // codes 33..95

extern const u8 intro_text[];
extern const u16 intro_text_bytes;     // including the terminating 0
extern const char telephone_number[];  // as shown on line 2 and in the credit
extern const u16 glyph_offset[font_codes];
extern const u16 glyph_width[font_codes];
extern const u8* const font_bitmap;  // font_rows x font_stride bytes
extern u16 text_x, text_y;

void draw_text();
void draw_glyph(u8 code, u16 x, u16 y);

// --- Palette and fades ------------------------------------------------------------
constexpr u16 palette_colours = 49;
constexpr u16 palette_bytes = palette_colours * 3;

extern const u8 target_palette[palette_bytes];
extern u8 current_palette[palette_bytes];

void upload_palette();
void fade_in_step();
void fade_out_step();

// Puts the picture's variables at their start values, as loading the program
// does. Tables derived at start-up are rebuilt by the start-up itself.
void picture_load();

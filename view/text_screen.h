// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The PC's text screen as the intro leaves it, where the credit appears:
// mode 0x03, 80x25 characters in cells of 9x16 dots (720x400), light grey on
// black, shown at 4:3 like the picture. Every front end that shows it (the
// window, the web page) draws it with this.
#pragma once

#include <cstdint>
#include <string_view>

namespace view {

class TextScreen {
 public:
  static constexpr int columns = 80, rows = 25;
  static constexpr int cell_width = 9, cell_height = 16;
  static constexpr int width = columns * cell_width, height = rows * cell_height;  // in dots
  // The VGA's colour 7 on colour 0 of the text mode's palette.
  static constexpr uint32_t grey = 0xFFAAAAAAu, black = 0xFF000000u;
  // The cursor's shape as the BIOS sets it for mode 3: scan lines 13 and 14
  // of the cell, across the glyph's eight columns.
  static constexpr int cursor_top = 13, cursor_bottom = 14;

  // Whether the VGA shows the cursor `ns` after the text screen came up (it
  // comes up lit), and when, from then, it next changes.
  static bool cursor_lit_at(uint64_t ns);
  static uint64_t next_blink_ns(uint64_t ns);

  TextScreen() { clear(); }
  // Blank, the cursor at the top left: as a mode change leaves it.
  void clear();
  // DOS's teletype output of `text`, the console's UTF-8 as it went out:
  // each character the glyph of its byte in code page 437; carriage return,
  // line feed, backspace and tab (to the next multiple of 8) move the cursor,
  // the bell shows nothing; past the last row the screen scrolls up.
  void write(std::string_view text);

  uint8_t at(int column, int row) const { return cells_[row][column]; }
  // The cursor: where the next character goes, and whether it is drawn.
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  void light_cursor(bool lit) { cursor_lit_ = lit; }
  bool cursor_lit() const { return cursor_lit_; }
  // Whether dot x, y (of 720x400) is lit. The ninth column of a cell is
  // blank, but for the line-drawing characters 0xC0..0xDF, whose eighth it
  // repeats, as the VGA does; so it is under the cursor.
  bool dot(int x, int y) const;

  // The screen enlarged (or reduced) to w x h words of 0xAARRGGBB at `out`,
  // `pitch` words a row: each pixel the share of its area that lit dots
  // cover, in grey, so that at whole-number sizes every dot is a sharp block
  // and elsewhere only the pixels an edge crosses are blended. The colours
  // are alike in red, green and blue, so the words serve any channel order.
  void render(uint32_t* out, int pitch, int w, int h) const;

 private:
  void put(uint8_t byte);
  void line_feed();

  uint8_t cells_[rows][columns];
  int row_ = 0, column_ = 0;
  bool cursor_lit_ = true;
};

}  // namespace view

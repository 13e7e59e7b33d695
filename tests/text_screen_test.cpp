// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The PC's text screen the credit appears on: DOS's teletype output into
// its cells, the glyphs taken from the console fonts, and the screen drawn
// at any size.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "view/text_font.h"
#include "view/text_screen.h"

namespace {

using view::TextScreen;

std::string row_text(const TextScreen& s, int row) {
  std::string t;
  for (int c = 0; c < TextScreen::columns; ++c) t += char(s.at(c, row));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

TEST(TextScreen, TheCreditLandsInTheCellsAsOnThePc) {
  TextScreen s;
  s.write(testing_support::credit);
  EXPECT_EQ(row_text(s, 0), "Intro by Glent & Zo'71");
  EXPECT_EQ(row_text(s, 1), "");
  // Its squares are code page 437's 0xFE.
  EXPECT_EQ(row_text(s, 2), "\xFE Pale Tern Productions \xFE +44-113-4960546 \xFE");
  for (int r = 3; r < TextScreen::rows; ++r) EXPECT_EQ(row_text(s, r), "") << "row " << r;
}

TEST(TextScreen, TeletypeControlsMoveTheCursor) {
  const std::string wide(80, 'w');
  struct Case {
    const char* name;
    std::string text;
    int row;
    std::string want;
  } cases[] = {
      {"carriage return goes back over the line", "abc\rX", 0, "Xbc"},
      {"line feed keeps the column", "ab\ncd", 1, "  cd"},
      {"backspace steps back, not past the edge", "\babc\b\bX", 0, "aXc"},
      {"tab goes to the next multiple of eight", "a\tb\t\tc", 0, "a       b               c"},
      {"the bell shows nothing", "a\ab", 0, "ab"},
      {"the 81st character starts the next row", wide + "z", 1, "z"},
      {"a byte that is no UTF-8 stands for itself", "\x82", 0, "\x82"},
      {"a glyph outside code page 437 is a question mark", "\xE2\x82\xAC", 0, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen s;
    s.write(c.text);
    EXPECT_EQ(row_text(s, c.row), c.want);
  }
}

TEST(TextScreen, PastTheLastRowTheScreenScrollsUp) {
  TextScreen s;
  for (int i = 0; i < 30; ++i) s.write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(row_text(s, 0), "line 6");
  EXPECT_EQ(row_text(s, 23), "line 29");
  EXPECT_EQ(row_text(s, 24), "");
  s.clear();
  s.write("x");
  EXPECT_EQ(row_text(s, 0), "x");
  EXPECT_EQ(row_text(s, 1), "");
}

// The cursor stays where the credit ends, at the start of the fourth row,
// as the BIOS shapes it for mode 3: scan lines 13 and 14, the glyph's eight
// columns; unlit, the cell is blank.
TEST(TextScreen, TheCursorIsTwoScanLinesWhereTheCreditEnds) {
  TextScreen s;
  s.write(testing_support::credit);
  ASSERT_EQ(s.cursor_row(), 3);
  ASSERT_EQ(s.cursor_column(), 0);
  for (const bool lit : {true, false}) {
    s.light_cursor(lit);
    for (int y = 0; y < TextScreen::cell_height; ++y)
      for (int x = 0; x < TextScreen::cell_width; ++x)
        EXPECT_EQ(s.dot(x, 3 * TextScreen::cell_height + y), lit && x < 8 && (y == 13 || y == 14))
            << (lit ? "lit" : "unlit") << " at " << x << "," << y;
  }
  // It moves with the text, and a line-drawing character's ninth column
  // still repeats its eighth under it.
  s.write("\xE2\x94\x80");  // U+2500, byte 0xC4
  s.write("\b");
  s.light_cursor(true);
  EXPECT_TRUE(s.dot(7, 3 * 16 + 13));
  EXPECT_EQ(s.dot(8, 3 * 16 + 13), (view::text_font[0xC4][13] & 1) != 0);
}

// The VGA blinks the cursor every 16 of the text mode's frames (900 x 449
// dots of 28.322 MHz): lit for 228.29 ms, unlit for as long, from the moment
// the screen came up; the count holds for days.
TEST(TextScreen, TheCursorBlinksEverySixteenFrames) {
  const uint64_t phase_ns = 228288963;  // 16 * 404,100 / 28,322,000 s, rounded up
  const struct {
    uint64_t ns;
    bool lit;
  } cases[] = {{0, true},
               {phase_ns - 1, true},
               {phase_ns, false},
               {2 * phase_ns - 1, false},
               {2 * phase_ns, true},
               {1000000000, true},  // 4.38 phases
               {1250000000, false},
               {uint64_t(360000) * 1000000000 + 100, true}};  // 100 hours: 1,576,948.8 phases
  for (const auto& c : cases) EXPECT_EQ(TextScreen::cursor_lit_at(c.ns), c.lit) << c.ns << " ns";
  EXPECT_EQ(TextScreen::next_blink_ns(0), phase_ns);
  EXPECT_EQ(TextScreen::next_blink_ns(phase_ns - 1), phase_ns);
  EXPECT_EQ(TextScreen::next_blink_ns(phase_ns), 2 * phase_ns);  // 456,577,925.3, rounded up
  for (uint64_t ns = 0; ns < 5000000000; ns = TextScreen::next_blink_ns(ns)) {
    const uint64_t next = TextScreen::next_blink_ns(ns);
    ASSERT_NE(TextScreen::cursor_lit_at(next), TextScreen::cursor_lit_at(next - 1)) << next;
    ASSERT_EQ(TextScreen::cursor_lit_at(next - 1), TextScreen::cursor_lit_at(ns)) << ns;
  }
}

// The glyphs came from the fonts in code page 437's order: every printable
// character has one of its own, the blank ones are blank, and the line
// drawing characters reach across the ninth column as on a VGA.
TEST(TextScreen, EveryByteHasItsOwnGlyph) {
  const auto blank = [](int b) {
    for (uint8_t row : view::text_font[b])
      if (row) return false;
    return true;
  };
  std::set<std::vector<uint8_t>> seen;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::vector<uint8_t> glyph(view::text_font[b], view::text_font[b] + 16);
    if (b == 0 || b == 0x20 || b == 0xFF) {
      EXPECT_TRUE(blank(b));
      continue;
    }
    EXPECT_FALSE(blank(b));
    EXPECT_TRUE(seen.insert(glyph).second) << "the same glyph as an earlier byte";
  }
  // The full block, the horizontal line and a letter, in their cells.
  TextScreen s;
  s.write(
      "\xE2\x96\x88\xE2\x94\x80"
      "A");  // U+2588, U+2500: bytes 0xDB, 0xC4
  ASSERT_EQ(s.at(0, 0), 0xDB);
  ASSERT_EQ(s.at(1, 0), 0xC4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_TRUE(s.dot(x, y)) << "full block at " << x << "," << y;
    EXPECT_EQ(s.dot(9 + 8, y), s.dot(9 + 7, y)) << "line at row " << y;
    EXPECT_FALSE(s.dot(18 + 8, y)) << "letter at row " << y;
  }
  int line_dots = 0;
  for (int y = 0; y < 16; ++y) line_dots += s.dot(9 + 8, y);
  EXPECT_GT(line_dots, 0);
}

// Drawn at any size, the screen keeps its light: each pixel is the share of
// its area that lit dots cover. At whole multiples every dot is a block of
// grey or black; elsewhere the total of the grey stays that of the dots.
TEST(TextScreen, DrawnAtAnySizeEachPixelIsTheDotsItCovers) {
  TextScreen s;
  s.write(testing_support::credit);
  double lit = 0;
  for (int y = 0; y < TextScreen::height; ++y)
    for (int x = 0; x < TextScreen::width; ++x) lit += s.dot(x, y);
  const struct { int w, h; } sizes[] = {{720, 400}, {1440, 1200}, {640, 480}, {1024, 768}, {333, 177}, {2561, 1921}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    std::vector<uint32_t> px(size_t(size.w) * size_t(size.h) + 1, 0x12345678u);
    s.render(px.data(), size.w, size.w, size.h);
    EXPECT_EQ(px.back(), 0x12345678u) << "drawn past the end";
    double grey = 0;
    for (size_t i = 0; i + 1 < px.size(); ++i) {
      const uint32_t p = px[i], v = p & 0xFF;
      ASSERT_EQ(p, 0xFF000000u | v << 16 | v << 8 | v) << "pixel " << i;
      ASSERT_LE(v, 0xAAu);
      grey += double(v) / 0xAA;
    }
    const double area = double(size.w) * size.h / (TextScreen::width * TextScreen::height);
    EXPECT_NEAR(grey / area, lit, lit * 0.002 + 1);
    if (size.w % TextScreen::width == 0 && size.h % TextScreen::height == 0) {
      const int fx = size.w / TextScreen::width, fy = size.h / TextScreen::height;
      for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x)
          ASSERT_EQ(px[size_t(y) * size_t(size.w) + size_t(x)],
                    s.dot(x / fx, y / fy) ? TextScreen::grey : TextScreen::black)
              << x << "," << y;
    }
  }
}

}  // namespace

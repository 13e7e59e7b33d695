// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The font's rules, checked over the glyph data itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

struct Glyph {
  char code;
  int offset, width;
  int top, bottom;  // first and last row the glyph (with its outline) uses
};

// The glyphs in strip order, with the rows their shapes span.
const Glyph glyphs[] = {
    {'A', 0, 9, 7, 22},    {'B', 9, 9, 0, 22},    {'C', 18, 9, 7, 22},   {'D', 27, 9, 0, 22},  {'E', 36, 9, 7, 22},
    {'H', 45, 9, 0, 22},   {'I', 54, 5, 5, 22},   {'L', 59, 7, 0, 22},   {'N', 66, 9, 7, 22},  {'O', 75, 9, 7, 22},
    {'P', 84, 9, 7, 29},   {'Q', 93, 9, 7, 29},   {'R', 102, 9, 7, 22},  {'S', 111, 9, 7, 22}, {'T', 120, 9, 5, 22},
    {'U', 129, 9, 7, 22},  {'+', 138, 9, 9, 17},  {'-', 147, 9, 12, 14}, {'0', 156, 9, 7, 22}, {'1', 165, 7, 7, 22},
    {'3', 172, 9, 7, 22},  {'4', 181, 9, 7, 22},  {'5', 190, 9, 7, 22},  {'6', 199, 9, 7, 22}, {'9', 208, 9, 7, 22},
    {'M', 217, 13, 7, 22}, {'W', 230, 13, 7, 22},
};

struct View {
  const Glyph& g;
  int at(int c, int r) const {
    if (c < 0 || c >= g.width || r < 0 || r >= font_rows) return font_field;
    return font_bitmap[r * font_stride + g.offset + c];
  }
  bool body(int c, int r) const { return at(c, r) == font_body; }
};

TEST(Font, TablesPlaceTheGlyphsSideBySide) {
  int next = 0;
  for (const Glyph& g : glyphs) {
    SCOPED_TRACE(g.code);
    EXPECT_EQ(glyph_offset[g.code - font_first_code], g.offset);
    EXPECT_EQ(glyph_width[g.code - font_first_code], g.width);
    EXPECT_EQ(g.offset, next);
    next = g.offset + g.width;
  }
  EXPECT_EQ(next, font_stride);
  // Codes without a glyph point at the start of the strip with their old widths.
  const std::string defined = "ABCDEHILNOPQRSTU+-013456 9MW";
  for (int code = 33; code <= 95; ++code) {
    if (defined.find(char(code)) != std::string::npos) continue;
    SCOPED_TRACE(code);
    EXPECT_EQ(glyph_offset[code - 33], 0);
    const int expected = code == '!'                                                     ? 2
                         : code == '"'                                                   ? 3
                         : std::string("FGJKVXYZ").find(char(code)) != std::string::npos ? 9
                                                                                         : 6;
    EXPECT_EQ(glyph_width[code - 33], expected);
  }
}

TEST(Font, EveryGlyphFollowsTheStyle) {
  for (const Glyph& g : glyphs) {
    SCOPED_TRACE(std::string("glyph ") + g.code);
    const View v{g};
    int top = font_rows, bottom = -1;
    bool first_col_outline = false, last_col_outline = false;
    for (int r = 0; r < font_rows; ++r)
      for (int c = 0; c < g.width; ++c) {
        const int p = v.at(c, r);
        ASSERT_TRUE(p == font_field || p == font_outline || p == font_body) << c << "," << r;
        // The outline is exactly the pixels sharing an edge with the body.
        const bool edge = v.body(c - 1, r) || v.body(c + 1, r) || v.body(c, r - 1) || v.body(c, r + 1);
        if (p != font_body) {
          EXPECT_EQ(p == font_outline, edge) << c << "," << r;
        }
        if (p != font_field) {
          top = std::min(top, r);
          bottom = std::max(bottom, r);
        }
        if (c == 0 || c == g.width - 1) {
          EXPECT_NE(p, font_body) << c << "," << r;
        }
        first_col_outline |= c == 0 && p == font_outline;
        last_col_outline |= c == g.width - 1 && p == font_outline;
      }
    EXPECT_TRUE(first_col_outline);
    EXPECT_TRUE(last_col_outline);
    EXPECT_EQ(top, g.top);
    EXPECT_EQ(bottom, g.bottom);

    // Stems are three pixels of body; a run of body wider than that is a
    // horizontal stroke, one pixel high except where it joins a stem.
    for (int r = 0; r < font_rows; ++r)
      for (int c = 0; c < g.width;) {
        if (!v.body(c, r)) {
          ++c;
          continue;
        }
        int e = c;
        while (v.body(e, r)) ++e;
        const int len = e - c;
        EXPECT_GE(len, 3) << "a body run at row " << r << " col " << c << " is too thin";
        if (len > 3) {
          for (int x = c; x < e; ++x)
            for (int dr : {-1, 1}) {
              if (!v.body(x, r + dr)) continue;
              // The pixel above or below belongs to a stem: a run of exactly 3.
              int s = x, t = x;
              while (v.body(s - 1, r + dr)) --s;
              while (v.body(t + 1, r + dr)) ++t;
              EXPECT_EQ(t - s + 1, 3) << "stroke thicker than one pixel at " << x << "," << r;
            }
        }
        c = e;
      }
  }
}

TEST(Font, ZeroIsTheLetterO) {
  for (int r = 0; r < font_rows; ++r)
    for (int c = 0; c < 9; ++c)
      EXPECT_EQ(font_bitmap[r * font_stride + 156 + c], font_bitmap[r * font_stride + 75 + c]) << c << "," << r;
}

TEST(Font, DotOfTheIStandsAboveItsStem) {
  // Rows 5-7: outline, body, outline, the last shared with the stem's top.
  const View i{glyphs[6]};
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(i.at(c, 5), font_outline);
    EXPECT_EQ(i.at(c, 6), font_body);
    EXPECT_EQ(i.at(c, 7), font_outline);
    EXPECT_EQ(i.at(c, 8), font_body);
  }
}

}  // namespace

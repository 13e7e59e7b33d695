// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture held to its arithmetic: wave tables, the band's tops and row
// shifts, the panels, the text's placement and the fades.
#include <algorithm>
#include <set>
#include <string>

#include "tests/intro_fixture.h"

namespace {

using PictureTest = IntroFixture;

// Top row of the band in column x, read back from the band buffer.
int band_top(int x) {
  for (int y = 0; y < band_height; ++y)
    if (band[y * band_width + x] == band_present) return y;
  return -1;
}

TEST_F(PictureTest, WaveTablesHoldTheirKnownEntries) {
  build_wave_tables();
  struct Entry {
    int k, y, x;
  };
  for (const Entry e : {Entry{0, 51, 40},
                        {63, 99, 79},
                        {64, 99, 79},
                        {128, 49, 39},
                        {191, 0, 0},
                        {192, 0, 0},
                        {253, 46, -1},
                        {255, 49, -1},
                        {1, -1, 41},
                        {3, -1, 43}}) {
    SCOPED_TRACE(e.k);
    if (e.y >= 0) {
      EXPECT_EQ(sine_y[e.k], e.y);
    }
    if (e.x >= 0) {
      EXPECT_EQ(sine_x[e.k], e.x);
    }
  }
  EXPECT_EQ(*std::max_element(sine_y, sine_y + 256), 99);
  EXPECT_EQ(*std::min_element(sine_y, sine_y + 256), 0);
  EXPECT_EQ(*std::max_element(sine_x, sine_x + 256), 79);
  EXPECT_EQ(*std::min_element(sine_x, sine_x + 256), 0);
  // Built from the quarter wave and its mirror images.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(sine_x[64 + i], quarter_wave[i] / 5);
    EXPECT_EQ(sine_x[63 - i], quarter_wave[i] / 5);
    EXPECT_EQ(sine_y[192 + i], (400 - quarter_wave[i]) >> 2);
    EXPECT_EQ(sine_y[191 - i], (400 - quarter_wave[i]) >> 2);
  }
}

TEST_F(PictureTest, FirstFrameBandTopsAndRowShifts) {
  draw_static_picture();
  render_band();
  EXPECT_EQ(band_phase1, 254);
  EXPECT_EQ(band_phase2, 253);
  EXPECT_EQ(band_top(0), 47);
  EXPECT_EQ(band[146 * band_width], band_present);
  EXPECT_EQ(band[147 * band_width], band_absent);
  int lo = 999, hi = -1;
  for (int x = 0; x < band_width; ++x) {
    lo = std::min(lo, band_top(x));
    hi = std::max(hi, band_top(x));
    int count = 0;
    for (int y = 0; y < band_height; ++y) count += band[y * band_width + x] == band_present;
    EXPECT_EQ(count, 100) << "column " << x;
  }
  EXPECT_EQ(lo, 6);
  EXPECT_EQ(hi, 93);

  // Row 0 of the band lands at x = 82..241 once composed.
  std::fill(band, band + sizeof band, band_present);
  compose_frame();
  for (int x = 0; x < 320; ++x) EXPECT_EQ(frame[x] & 3, (x >= 82 && x <= 241) ? 1 : 0) << "x " << x;
}

// Shift of every row of the frame just composed, with a band that is
// present everywhere.
std::vector<int> composed_shifts() {
  std::vector<int> s(200, -1);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      if (frame[y * 320 + x] & 1) {
        s[size_t(y)] = x - 40;
        break;
      }
  return s;
}

TEST_F(PictureTest, OverAWholeCycleEveryTopAndShiftOccursWithinBounds) {
  draw_static_picture();
  std::set<int> tops, shifts;
  struct First {
    int frame = 0, where = 0;
  } first_top99, first_top0, first_shift79, first_shift0;
  std::vector<uint8_t> frame1_band(band, band + sizeof band);
  for (int f = 1; f <= 256; ++f) {
    render_band();
    if (f == 1) frame1_band.assign(band, band + sizeof band);
    for (int x = 0; x < band_width; ++x) {
      const int t = band_top(x);
      tops.insert(t);
      if (t == 99 && !first_top99.frame) first_top99 = {f, x};
      if (t == 0 && !first_top0.frame) first_top0 = {f, x};
    }
    ASSERT_EQ(band[199 * band_width + 0], band_absent);
    for (int x = 0; x < band_width; ++x) ASSERT_EQ(band[199 * band_width + x], band_absent);

    std::vector<uint8_t> saved(band, band + sizeof band);
    std::fill(band, band + sizeof band, band_present);
    compose_frame();
    const std::vector<int> s = composed_shifts();
    for (int y = 0; y < 200; ++y) {
      shifts.insert(s[size_t(y)]);
      if (s[size_t(y)] == 79 && !first_shift79.frame) first_shift79 = {f, y};
      if (s[size_t(y)] == 0 && !first_shift0.frame) first_shift0 = {f, y};
      // The wave layer never reaches the panels.
      for (int x = 0; x < 40; ++x) ASSERT_EQ(frame[y * 320 + x] & 3, 0);
      for (int x = 279; x < 320; ++x) ASSERT_EQ(frame[y * 320 + x] & 3, 0);
    }
    std::copy(saved.begin(), saved.end(), band);
  }
  EXPECT_EQ(tops.size(), 100u);
  EXPECT_EQ(*tops.begin(), 0);
  EXPECT_EQ(*tops.rbegin(), 99);
  EXPECT_EQ(shifts.size(), 80u);
  EXPECT_EQ(*shifts.begin(), 0);
  EXPECT_EQ(*shifts.rbegin(), 79);
  EXPECT_EQ(first_top99.frame, 43);
  EXPECT_EQ(first_top99.where, 97);
  EXPECT_EQ(first_top0.frame, 24);
  EXPECT_EQ(first_top0.where, 5);
  EXPECT_EQ(first_shift79.frame, 2);
  EXPECT_EQ(first_shift79.where, 152);
  EXPECT_EQ(first_shift0.frame, 13);
  EXPECT_EQ(first_shift0.where, 198);
  // After 256 frames every phase is back where it started and the band repeats.
  EXPECT_EQ(band_phase1, 0);
  EXPECT_EQ(band_phase2, 0);
  EXPECT_EQ(shift_phase1, 0);
  EXPECT_EQ(shift_phase2, 0);
  render_band();
  EXPECT_TRUE(std::equal(frame1_band.begin(), frame1_band.end(), band));
}

TEST_F(PictureTest, BandPhase1WrapsAfter128Frames) {
  build_wave_tables();
  for (int f = 0; f < 128; ++f) render_band();
  EXPECT_EQ(band_phase1, 0);
  EXPECT_NE(band_phase2, 0);
}

TEST_F(PictureTest, PanelStripesAndBackdrop) {
  fill_backdrop();
  draw_side_panels();
  for (int y = 0; y < 200; ++y) {
    // Black for rows 0-9 and 190-199, then alternating bands of 20.
    const int expected = (y < 10 || y >= 190) ? 0 : (((y - 10) / 20) % 2 == 0 ? 48 : 0);
    for (int x : {0, 20, 39, 280, 300, 319}) ASSERT_EQ(frame[y * 320 + x], expected) << x << "," << y;
    for (int x : {40, 160, 279}) ASSERT_EQ(frame[y * 320 + x], backdrop_colour) << x << "," << y;
  }
  int light = 0;
  for (int y = 1; y < 200; ++y) light += frame[y * 320] == 48 && frame[(y - 1) * 320] == 0;
  EXPECT_EQ(light, 5);
  int rows = 0;
  for (int i = 0; panel_runs[i] != 0; i += 2) rows += panel_runs[i];
  EXPECT_EQ(rows, 200);
  EXPECT_EQ(panel_runs[22], 0);
}

// Columns (first, last) drawn by text in rows y0..y0+29.
std::pair<int, int> text_extent(int y0) {
  int lo = 999, hi = -1;
  for (int y = y0; y < y0 + 30; ++y)
    for (int x = 0; x < 320; ++x)
      if (frame[y * 320 + x] != backdrop_colour && x >= 40 && x < 280) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

int advance_of(const std::string& s) {
  int sum = 0;
  for (char c : s) sum += c == '#' ? blank_advance : glyph_width[c - font_first_code] + 1;
  return sum;
}

TEST_F(PictureTest, TextLinesStandWhereTheirStartsPutThem) {
  fill_backdrop();
  draw_side_panels();
  draw_text();
  EXPECT_EQ(text_extent(16), std::make_pair(62, 256));   // advances 196
  EXPECT_EQ(text_extent(144), std::make_pair(45, 273));  // advances 230
  EXPECT_EQ(text_extent(112), std::make_pair(999, -1));  // the empty line
  EXPECT_EQ(advance_of("PALE#TERN#PRODUCTIONS"), 196);
  EXPECT_EQ(advance_of("DEMOS-SOURCES-CHIPTUNES"), 230);

  // The telephone line is centred by the rule: its stored start x is
  // 160 - advances / 2.
  const std::string number = telephone_number;
  const std::string text(reinterpret_cast<const char*>(intro_text), intro_text_bytes);
  const size_t at = text.find(number);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(text[at - 2], '\r');
  const int start = static_cast<unsigned char>(text[at - 1]);
  EXPECT_EQ(start, 160 - advance_of(number) / 2);
  EXPECT_EQ(text_extent(48), std::make_pair(start, start + advance_of(number) - 2));
  // Only the signs and digits the font has.
  EXPECT_EQ(number.find_first_not_of("+-0134569"), std::string::npos);
  EXPECT_EQ(number.rfind("+44-113-4960", 0), 0u);
  EXPECT_EQ(number.size(), 15u);

  // The third line stands 2 pixels right of the rule; its glyphs start at 104.
  EXPECT_EQ(text_extent(80).first, 104);
  EXPECT_EQ(104, 160 - advance_of("SUNBRIAR#WHQ") / 2 + 2);

  // The pen ends on line 5, 32 pixels a line down from 16.
  EXPECT_EQ(text_y, 16 + 4 * 32);
  EXPECT_EQ(text_x, 45 + 230);

  std::set<int> colours(frame, frame + screen_bytes);
  EXPECT_EQ(colours, (std::set<int>{0, 4, 12, 28, 48}));
}

TEST_F(PictureTest, GapsBetweenGlyphsAndAcrossBlanks) {
  fill_backdrop();
  draw_text();
  // Line 1: "pale" runs from 62 over advances 10+10+8+10 = 38; the blank adds 6,
  // so columns 99..105 are empty and "tern" starts at 106.
  auto column_empty = [](int x) {
    for (int y = 16; y < 46; ++y)
      if (frame[y * 320 + x] != backdrop_colour) return false;
    return true;
  };
  for (int x = 99; x <= 105; ++x) EXPECT_TRUE(column_empty(x)) << x;
  EXPECT_FALSE(column_empty(98));
  EXPECT_FALSE(column_empty(106));
  // Within a word exactly one column stays empty: after "p" (62..70) comes 71.
  EXPECT_TRUE(column_empty(71));
  EXPECT_FALSE(column_empty(70));
  EXPECT_FALSE(column_empty(72));
}

// The DAC's colours 0..48, read back through the VGA model.
std::vector<int> dac_colours(pc::Machine& m) {
  return std::vector<int>(m.vga().dac().begin(), m.vga().dac().begin() + palette_bytes);
}

TEST_F(PictureTest, FadeInMovesEveryComponentOneStepTowardItsTarget) {
  upload_palette();
  EXPECT_EQ(dac_colours(machine), std::vector<int>(palette_bytes, 63));
  for (int n = 1; n <= 70; ++n) {
    fade_in_step();
    std::vector<int> expected(palette_bytes);
    for (int i = 0; i < palette_bytes; ++i) expected[size_t(i)] = std::max<int>(target_palette[i], 63 - n);
    ASSERT_EQ(std::vector<int>(current_palette, current_palette + palette_bytes), expected) << "step " << n;
    ASSERT_EQ(dac_colours(machine), expected) << "step " << n;
    if (n == 1) {
      // Everything is 62 but the two whites, 2 and 28.
      for (int i = 0; i < palette_bytes; ++i)
        EXPECT_EQ(current_palette[i], (i / 3 == 2 || i / 3 == 28) ? 63 : 62) << i;
    }
    // The backdrop stays a neutral grey for 25 steps, then only its green falls.
    const int r = current_palette[12], g = current_palette[13], b = current_palette[14];
    if (n <= 25) {
      EXPECT_TRUE(r == g && g == b) << n;
    }
    if (n == 25) {
      EXPECT_EQ(r, 38);
    }
    if (n > 25 && n < 33) {
      EXPECT_TRUE(r == 38 && b == 38 && g == 63 - n) << n;
    }
    if (n >= 33) {
      EXPECT_EQ(g, 30);
    }
  }
  EXPECT_TRUE(std::equal(current_palette, current_palette + palette_bytes, target_palette));
}

TEST_F(PictureTest, FadeOutReachesBlackAfter63Steps) {
  for (int n = 0; n < 63; ++n) fade_in_step();
  for (int n = 1; n <= 64; ++n) {
    fade_out_step();
    for (int i = 0; i < palette_bytes; ++i)
      ASSERT_EQ(current_palette[i], std::max(0, target_palette[i] - n)) << "step " << n << " component " << i;
  }
  EXPECT_EQ(dac_colours(machine), std::vector<int>(palette_bytes, 0));
}

TEST_F(PictureTest, PaletteUploadRunsWithInterruptsOffAndEnablesThemAfter) {
  for (const bool enabled_before : {true, false}) {
    SCOPED_TRACE(enabled_before);
    accesses.clear();
    if (!enabled_before) interrupts_off();
    trace();
    upload_palette();
    ASSERT_EQ(accesses.size(), 1u + palette_bytes);
    EXPECT_EQ(accesses[0].kind, pc::PortAccess::out8);
    EXPECT_EQ(accesses[0].port, 0x3C8);
    EXPECT_EQ(accesses[0].value, 0);
    for (size_t i = 0; i < accesses.size(); ++i) {
      EXPECT_FALSE(accesses[i].interrupts_enabled) << i;
      if (i > 0) {
        EXPECT_EQ(accesses[i].port, 0x3C9);
        EXPECT_EQ(accesses[i].value, current_palette[i - 1]);
      }
    }
    EXPECT_TRUE(machine.bus().interrupts_enabled());
  }
}

}  // namespace

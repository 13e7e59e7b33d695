// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "view/text_screen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/pc/console.h"
#include "machine/pc/vga.h"
#include "view/text_font.h"

namespace view {

namespace {

// Past Unicode: a byte of the console's text that is no UTF-8, to be shown
// as that byte of code page 437.
constexpr char32_t raw_byte = 0x110000;

// The next code point of UTF-8 `s` from `*i`, which moves past it; a byte
// that starts no well-formed character is raw_byte + the byte.
char32_t next_code_point(std::string_view s, size_t* i) {
  const auto byte = [&](size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  const unsigned char b = byte(*i);
  const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = b & (0x3F >> more);
  if (more == 0 || *i + size_t(more) >= s.size()) {
    ++*i;
    return b < 0x80 ? b : raw_byte + b;
  }
  for (int k = 1; k <= more; ++k) {
    if ((byte(*i + size_t(k)) & 0xC0) != 0x80) {
      ++*i;
      return raw_byte + b;
    }
    c = c << 6 | (byte(*i + size_t(k)) & 0x3F);
  }
  *i += size_t(more) + 1;
  return c;
}

// Which dots of the source one output pixel's row or column covers, and by
// how much: its footprint [i * in, (i + 1) * in) in units of 1/out of a dot.
struct Tap {
  int dot, weight;
};
std::vector<std::vector<Tap>> footprints(int out, int in) {
  std::vector<std::vector<Tap>> taps{size_t(out)};
  for (int i = 0; i < out; ++i) {
    const long lo = long(i) * in, hi = lo + in;
    for (long d = lo / out; d * out < hi && d < in; ++d) {
      const long a = std::max(lo, d * out), b = std::min(hi, (d + 1) * out);
      if (b > a) taps[size_t(i)].push_back({int(d), int(b - a)});
    }
  }
  return taps;
}

}  // namespace

void TextScreen::clear() {
  std::memset(cells_, ' ', sizeof cells_);
  row_ = column_ = 0;
}

void TextScreen::line_feed() {
  if (++row_ < rows) return;
  std::memmove(cells_[0], cells_[1], sizeof cells_ - sizeof cells_[0]);
  std::memset(cells_[rows - 1], ' ', sizeof cells_[0]);
  row_ = rows - 1;
}

void TextScreen::put(uint8_t byte) {
  cells_[row_][column_] = byte;
  if (++column_ == columns) {
    column_ = 0;
    line_feed();
  }
}

void TextScreen::write(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, &i);
    switch (c) {
      case '\r':
        column_ = 0;
        break;
      case '\n':
        line_feed();
        break;
      case '\b':
        if (column_ > 0) --column_;
        break;
      case '\t':
        do put(' ');
        while (column_ % 8 != 0);
        break;
      case '\a':
        break;
      default: {
        const int b = c >= raw_byte ? int(c - raw_byte) : pc::cp437_byte(c);
        put(uint8_t(b < 0 ? '?' : b));
      }
    }
  }
}

namespace {

// A blink phase (on or off) is cursor_blink_frames frames of the text mode:
// ns * dots_per_second / 1e9 / dots_per_frame / cursor_blink_frames phases,
// here with the fraction reduced so that hours of it stay in 64 bits.
constexpr uint64_t phase_num = pc::text_timing::dots_per_second / 1000;
constexpr uint64_t phase_den =
    pc::text_timing::dots_per_frame * pc::text_timing::cursor_blink_frames * (1000000000 / 1000);
static_assert(phase_num * 1000 == pc::text_timing::dots_per_second);

}  // namespace

bool TextScreen::cursor_lit_at(uint64_t ns) { return ns * phase_num / phase_den % 2 == 0; }

uint64_t TextScreen::next_blink_ns(uint64_t ns) {
  const uint64_t next = ns * phase_num / phase_den + 1;
  return (next * phase_den + phase_num - 1) / phase_num;
}

bool TextScreen::dot(int x, int y) const {
  const int row = y / cell_height, column = x / cell_width;
  const int line = y % cell_height;
  int col = x % cell_width;
  if (cursor_lit_ && row == row_ && column == column_ && line >= cursor_top && line <= cursor_bottom && col < 8)
    return true;
  const uint8_t ch = cells_[row][column];
  if (col == 8) {
    if (ch < 0xC0 || ch > 0xDF) return false;
    col = 7;
  }
  return (text_font[ch][line] >> (7 - col)) & 1;
}

void TextScreen::render(uint32_t* out, int pitch, int w, int h) const {
  if (w <= 0 || h <= 0) return;
  const auto across = footprints(w, width), down = footprints(h, height);
  // Each source row's coverage of each output column, then the rows'.
  std::vector<uint16_t> rows_across(size_t(height) * size_t(w));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (const Tap& t : across[size_t(x)]) sum += dot(t.dot, y) ? t.weight : 0;
      rows_across[size_t(y) * size_t(w) + size_t(x)] = uint16_t(sum);
    }
  constexpr uint32_t whole = uint32_t(width) * height, level = grey & 0xFF;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = out + size_t(y) * size_t(pitch);
    for (int x = 0; x < w; ++x) {
      uint32_t cover = 0;
      for (const Tap& t : down[size_t(y)])
        cover += uint32_t(t.weight) * rows_across[size_t(t.dot) * size_t(w) + size_t(x)];
      const uint32_t v = (level * cover + whole / 2) / whole;
      row[x] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  }
}

}  // namespace view

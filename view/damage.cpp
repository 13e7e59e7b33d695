// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "view/damage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace view {

namespace {

using Reach = SharpScaler::Reach;

// The X server takes the rectangles as the clip of one request, and its
// cost then goes with the rows of rectangle it copies, each a copy of its
// own, more than with their pixels: a gap of a few dozen pixels between two
// pieces of a row costs less than a second copy, and so does drawing a
// piece a few rows taller than it changed. On the intro's loop in a 640x480
// window this hands over about 120 rectangles of 12,000 pixels a frame for
// the 4,000 that the changes reach; on Xvfb the server's work for them is
// under half of what 67 greedily merged rectangles of 17,600 pixels cost it,
// handed over one request each.
constexpr int band_rows = 8;
constexpr int merge_gap = 16;

// Marks the columns of span `p` in `marks`, a bit a column, and widens
// [lo, hi), the words that hold marks, to take them in.
void mark(std::vector<uint64_t>& marks, const Reach::Span& p, int* lo, int* hi) {
  const int w0 = p.x0 >> 6, w1 = (p.x1 - 1) >> 6;
  const uint64_t first = ~uint64_t(0) << (p.x0 & 63), last = ~uint64_t(0) >> (63 - ((p.x1 - 1) & 63));
  if (w0 == w1) {
    marks[size_t(w0)] |= first & last;
  } else {
    marks[size_t(w0)] |= first;
    for (int k = w0 + 1; k < w1; ++k) marks[size_t(k)] = ~uint64_t(0);
    marks[size_t(w1)] |= last;
  }
  *lo = std::min(*lo, w0);
  *hi = std::max(*hi, w1 + 1);
}

// One band: the rows of it that anything reaches, [y0, y1) (y0 < 0: none),
// and the words of the marks that hold its columns, [lo, hi).
struct Band {
  int y0, y1, lo, hi;
};

// Marks the columns that the rows top..top + rows reach; a source row that
// several rows take is marked once.
Band mark_band(const SharpScaler& scaler, const Reach& reach, int top, int rows, std::vector<uint64_t>& marks) {
  Band band{-1, -1, int(marks.size()), 0};
  int marked_a = -1, marked_b = -1;
  for (int row = top, end = std::min(top + rows, scaler.height()); row < end; ++row) {
    int a, b;
    scaler.sources_of(row, &a, &b);
    if (!reach.count[a] && (b < 0 || !reach.count[b])) continue;
    if (band.y0 < 0) band.y0 = row;
    band.y1 = row + 1;
    for (const int y : {a, b}) {
      if (y < 0 || y == marked_a || y == marked_b) continue;
      for (int i = 0; i < reach.count[y]; ++i) mark(marks, reach.cols[y][i], &band.lo, &band.hi);
      marked_b = marked_a;
      marked_a = y;
    }
  }
  return band;
}

// Writes the band's marked runs, merged where they nearly meet, as
// rectangles from out[n] on, and clears its marks. Returns the count of
// rectangles in `out` then, or -1 if more than `max` would be needed.
int write_runs(const Band& band, std::vector<uint64_t>& marks, Rect* out, int n, int max) {
  int run_x0 = -1, run_x1 = -1;
  bool over = false;
  const auto emit = [&] {
    if (run_x0 < 0) return;
    if (n == max) {
      over = true;
      return;
    }
    out[n++] = Rect{run_x0, band.y0, run_x1 - run_x0, band.y1 - band.y0};
  };
  for (int k = band.lo; k < band.hi; ++k) {
    uint64_t m = marks[size_t(k)];
    marks[size_t(k)] = 0;
    int base = k * 64;
    while (m) {
      const int s = __builtin_ctzll(m);
      const uint64_t from = m >> s;
      // The run goes on to the first clear bit after s (or the word's end).
      const int len = ~from == 0 ? 64 - s : __builtin_ctzll(~from);
      const int x0 = base + s, x1 = x0 + len;
      if (run_x0 >= 0 && x0 - run_x1 <= merge_gap) {
        run_x1 = x1;
      } else {
        emit();
        run_x0 = x0;
        run_x1 = x1;
      }
      m = s + len >= 64 ? 0 : m & (~uint64_t(0) << (s + len));
    }
  }
  emit();
  if (over) {
    for (int k = band.lo; k < band.hi; ++k) marks[size_t(k)] = 0;
    return -1;
  }
  return n;
}

// Whether the band above, out[above, above + above_n), ends where this one,
// out[first, first + count) from row y0, starts, with the same columns.
bool continues_band_above(const Rect* out, int above, int above_n, int first, int count, int y0) {
  bool same = above_n == count && out[above].y + out[above].h == y0;
  for (int k = 0; same && k < count; ++k)
    same = out[above + k].x == out[first + k].x && out[above + k].w == out[first + k].w;
  return same;
}

// Writes the banded rectangles for bands of `rows` rows; returns how many,
// or -1 if more than `max` would be needed. The columns a band's rows reach
// are marked in `marks`, a bit a column, all clear again on return.
int banded(const SharpScaler& scaler, const Reach& reach, int rows, std::vector<uint64_t>& marks, Rect* out,
           int max) {
  int n = 0;
  int prev_first = 0, prev_n = 0;  // the band above: its rectangles out[prev_first, prev_first + prev_n)
  for (int top = 0; top < scaler.height(); top += rows) {
    const Band band = mark_band(scaler, reach, top, rows, marks);
    if (band.y0 < 0) continue;
    const int band_first = n;
    n = write_runs(band, marks, out, n, max);
    if (n < 0) return -1;
    const int count = n - band_first;
    if (continues_band_above(out, prev_first, prev_n, band_first, count, band.y0)) {
      // One band: the one above grows down to this one's last row.
      for (int k = 0; k < prev_n; ++k) out[prev_first + k].h = band.y1 - out[prev_first + k].y;
      n = band_first;
      continue;
    }
    prev_first = band_first;
    prev_n = count;
  }
  return n;
}

}  // namespace

int damage(const SharpScaler& scaler, const Reach& reach, Rect* out, int max) {
  if (max <= 0) return 0;
  std::vector<uint64_t> marks(size_t(scaler.width() + 63) / 64);
  for (int rows = band_rows; rows < 2 * scaler.height() + band_rows; rows *= 2) {
    const int n = banded(scaler, reach, rows, marks, out, max);
    if (n >= 0) return n;
  }
  // One band would need more than `max`: one rectangle around it all.
  int y0 = -1, y1 = -1, x0 = scaler.width(), x1 = 0;
  for (int row = 0; row < scaler.height(); ++row) {
    int a, b;
    scaler.sources_of(row, &a, &b);
    bool any = false;
    for (const int y : {a, b})
      for (int i = 0; y >= 0 && i < reach.count[y]; ++i) {
        x0 = std::min(x0, reach.cols[y][i].x0);
        x1 = std::max(x1, reach.cols[y][i].x1);
        any = true;
      }
    if (!any) continue;
    if (y0 < 0) y0 = row;
    y1 = row + 1;
  }
  if (y0 < 0) return 0;
  out[0] = Rect{x0, y0, x1 - x0, y1 - y0};
  return 1;
}

int damage(const SharpScaler& scaler, const RowSpans& spans, Rect* out, int max) {
  SharpScaler::Reach reach;
  scaler.reach(spans, &reach);
  return damage(scaler, reach, out, max);
}

}  // namespace view

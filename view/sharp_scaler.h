// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Enlarging the 320x200 picture to the window's size on the processor.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "view/changes.h"

namespace view {

// Enlarges the 320x200 picture to any rectangle with sharp pixels: the same
// result as enlarging by whole numbers with hard pixel edges and then
// reducing smoothly to the exact size. Only the screen rows and columns where
// a picture pixel's edge falls inside them are blended, so nothing blurs at
// whole-number scales and nothing shimmers at others.
class SharpScaler {
 public:
  void configure(int w, int h);
  int width() const { return w_; }
  // Writes w x h words of 0xFFRRGGBB, the palette's own words, at `out`,
  // `pitch` words a row.
  void render(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out, int pitch);
  // The same, where `out` already holds the enlargement of a picture whose
  // words differ from those of `pixels` in `argb` only in `spans`: only the
  // window pixels those spans reach are redrawn.
  void render_changes(const uint8_t* pixels, const uint32_t argb[256], const RowSpans& spans, uint32_t* out,
                      int pitch);

  // The window columns that a frame's changes reach, source row by source
  // row: spans [x0, x1) in order, apart from each other. A window row takes
  // those of its source rows (sources_of).
  struct Reach {
    struct Span {
      int x0, x1;
    };
    Span cols[screen_height][RowSpans::max_runs];
    uint8_t count[screen_height];
  };
  void reach(const RowSpans& spans, Reach* reach) const;
  // What the last render_changes redrew.
  const Reach& redrawn() const { return reach_; }
  int height() const { return h_; }
  // The source rows window row `row` is drawn from: *a, and *b where it
  // blends two (else *b == -1).
  void sources_of(int row, int* a, int* b) const {
    const Tap& t = rows_[size_t(row)];
    *a = t.a;
    *b = t.wb != 0 ? t.b : -1;
  }

  // The window columns [*x0, *x1) and rows [*y0, *y1) that source columns
  // lo..hi and source row y reach: their own and the blended ones beside.
  void columns_of(int lo, int hi, int* x0, int* x1) const;
  void rows_of(int y, int* y0, int* y1) const;

 private:
  struct Tap {
    uint16_t a, b;  // source pixels
    uint16_t wb;    // weight of b, 0..256
  };
  static std::vector<Tap> taps(int out, int in);
  int w_ = 0, h_ = 0;
  std::vector<Tap> cols_, rows_;
  std::vector<uint16_t> col_start_;  // first column of each source pixel's run, and the end
  std::vector<uint16_t> row_start_;  // the same for rows
  std::vector<uint16_t> col_blend_;  // columns that blend two source pixels
  void across(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst) const;
  // Columns [x0, x1) only, where x0 and x1 are edges of what columns_of gives.
  void across_part(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst, int x0, int x1) const;
  std::vector<uint32_t> wide_;  // all 200 source rows enlarged across, kept for render_changes
  size_t wide_pitch_ = 0;       // words from one of them to the next
  Reach reach_;                 // render_changes' work for one frame
  int exact_ = 0;               // columns per source pixel when the width is a whole multiple
};

}  // namespace view

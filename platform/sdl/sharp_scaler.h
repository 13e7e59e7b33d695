// Enlarging the 320x200 picture to the window's size on the processor.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/changes.h"

namespace sdl {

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
  // The same, where `out` already holds the enlargement of a picture that
  // differs from `pixels` only in `spans` (same colours): only the window
  // pixels those spans reach are redrawn.
  void render_changes(const uint8_t* pixels, const uint32_t argb[256], const RowSpans& spans, uint32_t* out,
                      int pitch);

  // The window columns [*x0, *x1) and rows [*y0, *y1) that source columns
  // lo..hi and source row y reach: their own and the blended ones beside.
  void columns_of(int lo, int hi, int* x0, int* x1) const;
  void rows_of(int y, int* y0, int* y1) const;

 private:
  struct Tap {
    uint16_t a, b;   // source pixels
    uint16_t wb;     // weight of b, 0..256
  };
  static std::vector<Tap> taps(int out, int in);
  int w_ = 0, h_ = 0;
  std::vector<Tap> cols_, rows_;
  std::vector<uint16_t> col_start_;   // first column of each source pixel's run, and the end
  std::vector<uint16_t> row_start_;   // the same for rows
  std::vector<uint16_t> col_blend_;   // columns that blend two source pixels
  void across(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst) const;
  // Columns_of(lo, hi) only.
  void across_part(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst, int lo, int hi) const;
  std::vector<uint32_t> wide_;    // all 200 source rows enlarged across, kept for render_changes
  struct Piece {
    int row, x0, x1;   // window row, columns [x0, x1)
  };
  std::vector<Piece> pieces_;     // render_changes' work for one frame
  int exact_ = 0;   // columns per source pixel when the width is a whole multiple
};

}  // namespace sdl

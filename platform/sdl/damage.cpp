#include "platform/sdl/damage.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace sdl {

namespace {

int64_t area(const Rect& r) { return int64_t(r.w) * r.h; }

Rect bounds(const Rect& a, const Rect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

int64_t overlap(const Rect& a, const Rect& b) {
  const int w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const int h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? int64_t(w) * h : 0;
}

// Merging two rectangles saves handing one over, which costs the X server
// about as much as copying a few hundred pixels, and adds the pixels between
// them. Merges chain, so what one may add is kept well below that: on the
// intro's loop this gives the server the least work (about 70 rectangles
// of 17,000 pixels a frame in a 640x480 window, against 300 of 5,600
// unmerged, or 21 of 84,000 allowing 1,024 a merge).
constexpr int64_t merge_waste = 128;

}  // namespace

int damage(const SharpScaler& scaler, const RowSpans& spans, Rect* out, int max) {
  if (max <= 0) return 0;
  int n = 0;
  const auto emit = [&](const Rect& r) {
    if (n < max) {
      out[n++] = r;
      return;
    }
    // No room left: it joins the one that grows least.
    int best = 0;
    int64_t best_growth = INT64_MAX;
    for (int k = 0; k < n; ++k) {
      const int64_t growth = area(bounds(out[k], r)) - area(out[k]);
      if (growth < best_growth) best = k, best_growth = growth;
    }
    out[best] = bounds(out[best], r);
  };
  // The rectangles still growing, with the source row each last grew at:
  // the changes of one row join those of the row above when they are close.
  struct Open {
    Rect r;
    int row;
  };
  Open open[2 * RowSpans::max_runs];
  int open_n = 0;
  for (int y = 0; y < screen_height; ++y) {
    // Those the row above did not reach are done.
    int kept = 0;
    for (int i = 0; i < open_n; ++i)
      if (open[i].row >= y - 1)
        open[kept++] = open[i];
      else
        emit(open[i].r);
    open_n = kept;
    int y0, y1;
    if (spans.count[y]) scaler.rows_of(y, &y0, &y1);
    for (int i = 0; i < spans.count[y]; ++i) {
      int x0, x1;
      scaler.columns_of(spans.runs[y][i].lo, spans.runs[y][i].hi, &x0, &x1);
      const Rect c{x0, y0, x1 - x0, y1 - y0};
      int best = -1;
      int64_t best_waste = merge_waste + 1;
      for (int k = 0; k < open_n; ++k) {
        const int64_t waste = area(bounds(open[k].r, c)) - area(open[k].r) - area(c) + overlap(open[k].r, c);
        if (waste < best_waste) best = k, best_waste = waste;
      }
      if (best >= 0) {
        open[best].r = bounds(open[best].r, c);
        open[best].row = y;
      } else if (open_n < int(std::size(open))) {
        open[open_n++] = Open{c, y};
      } else {
        emit(c);
      }
    }
  }
  for (int i = 0; i < open_n; ++i) emit(open[i].r);
  return n;
}


}  // namespace sdl

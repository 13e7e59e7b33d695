#include "platform/sdl/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sdl {

void dac_to_argb(const Dac& dac, uint32_t argb[256]) {
  for (int i = 0; i < 256; ++i)
    argb[i] = 0xFF000000u | uint32_t(expand6(dac[i * 3])) << 16 | uint32_t(expand6(dac[i * 3 + 1])) << 8 |
              expand6(dac[i * 3 + 2]);
}

void indexed_to_argb(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out) {
  for (int i = 0; i < screen_bytes; i += 4) {
    out[i] = argb[pixels[i]];
    out[i + 1] = argb[pixels[i + 1]];
    out[i + 2] = argb[pixels[i + 2]];
    out[i + 3] = argb[pixels[i + 3]];
  }
}

bool RowSpans::any() const {
  for (int y = 0; y < screen_height; ++y)
    if (count[y]) return true;
  return false;
}

int RowSpans::pixels() const {
  int n = 0;
  for (int y = 0; y < screen_height; ++y)
    for (int i = 0; i < count[y]; ++i) n += runs[y][i].hi - runs[y][i].lo + 1;
  return n;
}

namespace {

// Bit i set where a[i] != b[i], for 16 bytes.
inline uint32_t differing16(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(p, q))) & 0xFFFF;
#else
  uint32_t m = 0;
  for (int i = 0; i < 16; ++i) m |= uint32_t(a[i] != b[i]) << i;
  return m;
#endif
}

}  // namespace

void changed_spans(const uint8_t* before, const uint8_t* after, RowSpans* spans) {
  // Sixteen bytes at a time; runs closer than that are merged.
  for (int y = 0; y < screen_height; ++y) {
    const uint8_t* a = before + y * screen_width;
    const uint8_t* b = after + y * screen_width;
    uint8_t n = 0;
    RowSpans::Run* runs = spans->runs[y];
    for (int x = 0; x < screen_width; x += 16) {
      const uint32_t m = differing16(a + x, b + x);
      if (m == 0) continue;
      const int lo = x + __builtin_ctz(m), hi = x + 31 - __builtin_clz(m);
      if (n > 0 && (lo - runs[n - 1].hi <= 16 || n == RowSpans::max_runs)) {
        runs[n - 1].hi = int16_t(hi);
      } else {
        runs[n++] = RowSpans::Run{int16_t(lo), int16_t(hi)};
      }
    }
    spans->count[y] = n;
  }
}

bool PictureConverter::update(const uint8_t* pixels, const Dac& dac, uint32_t* out) {
  if (!valid_ || dac != last_dac_) {
    dac_to_argb(dac, argb_);
    indexed_to_argb(pixels, argb_, out);
    std::memcpy(last_, pixels, sizeof last_);
    last_dac_ = dac;
    valid_ = true;
    return true;
  }
  changed_spans(last_, pixels, &spans_);
  bool any = false;
  for (int y = 0; y < screen_height; ++y)
    for (int r = 0; r < spans_.count[y]; ++r) {
      const int lo = spans_.runs[y][r].lo, hi = spans_.runs[y][r].hi;
      any = true;
      const uint8_t* src = pixels + y * screen_width;
      uint32_t* dst = out + y * screen_width;
      for (int x = lo; x <= hi; ++x) dst[x] = argb_[src[x]];
      std::memcpy(last_ + y * screen_width + lo, src + lo, size_t(hi - lo + 1));
    }
  return any;
}

}  // namespace sdl

namespace sdl {

namespace {

inline uint32_t blend(uint32_t p, uint32_t q, uint32_t wq);

// Blends two rows of pixels: out = a + (b - a) * wb / 256, per channel.
void blend_rows(const uint32_t* a, const uint32_t* b, uint32_t* out, size_t n, uint32_t wb) {
  size_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wq = _mm_set1_epi16(int16_t(wb)), wp = _mm_set1_epi16(int16_t(256 - wb));
  for (; x + 4 <= n; x += 4) {
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), wp),
                                                    _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wq)), 8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), wp),
                                                    _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), wq)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < n; ++x) out[x] = blend(a[x], b[x], wb);
}

inline uint32_t blend(uint32_t p, uint32_t q, uint32_t wq) {
  const uint32_t wp = 256 - wq;
  const uint32_t rb = ((p & 0xFF00FF) * wp + (q & 0xFF00FF) * wq) >> 8 & 0xFF00FF;
  const uint32_t g = ((p & 0x00FF00) * wp + (q & 0x00FF00) * wq) >> 8 & 0x00FF00;
  return 0xFF000000u | rb | g;
}

}  // namespace

std::vector<SharpScaler::Tap> SharpScaler::taps(int out, int in) {
  // Enlarge by f = ceil(out / in) with hard edges, then sample that linearly
  // at each output pixel's centre: the two enlarged pixels it falls between
  // belong to one source pixel (no blend) or to two neighbours.
  const int f = std::max(1, (out + in - 1) / in);
  std::vector<Tap> t(size_t(std::max(out, 0)));
  for (int i = 0; i < out; ++i) {
    const double p = (i + 0.5) * double(in) * f / out - 0.5;   // in enlarged pixels
    const double k = std::floor(p);
    const int k0 = std::clamp(int(k), 0, in * f - 1), k1 = std::clamp(int(k) + 1, 0, in * f - 1);
    const int a = k0 / f, b = k1 / f;
    const int w = a == b ? 0 : int(std::lround((p - k) * 256));
    t[size_t(i)] = Tap{uint16_t(a), uint16_t(b), uint16_t(w)};
  }
  return t;
}

void SharpScaler::configure(int w, int h) {
  if (w == w_ && h == h_) return;
  w_ = w;
  h_ = h;
  cols_ = taps(w, screen_width);
  rows_ = taps(h, screen_height);
  // The first window column (row) of each source pixel's run, and the end.
  const auto starts = [](const std::vector<Tap>& t, int in, int out) {
    std::vector<uint16_t> start(size_t(in) + 1, uint16_t(out));
    for (int x = out - 1; x >= 0; --x) start[t[size_t(x)].a] = uint16_t(x);
    for (int i = in - 1; i >= 0; --i) start[size_t(i)] = std::min(start[size_t(i)], start[size_t(i) + 1]);
    return start;
  };
  col_start_ = starts(cols_, screen_width, w);
  row_start_ = starts(rows_, screen_height, h);
  col_blend_.clear();
  for (int x = 0; x < w; ++x)
    if (cols_[size_t(x)].wb != 0) col_blend_.push_back(uint16_t(x));
  exact_ = w % screen_width == 0 && col_blend_.empty() ? w / screen_width : 0;
  wide_.assign(size_t(w) * screen_height, 0);
  pieces_.clear();
  pieces_.reserve(size_t(h) * 2 * RowSpans::max_runs);
}

namespace {

// Whole-number widths: every source pixel covers exactly k columns.
template <int k>
void across_exact(const uint8_t* src, const uint32_t argb[256], uint32_t* dst) {
  for (int i = 0; i < screen_width; ++i, dst += k) {
    const uint32_t c = argb[src[i]];
    for (int j = 0; j < k; ++j) dst[j] = c;
  }
}

}  // namespace

void SharpScaler::across(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst) const {
  // Every source pixel fills the run of columns it covers; the few columns
  // on a pixel edge are blended after.
  const uint8_t* src = pixels + y * screen_width;
  switch (exact_) {
    case 1: return across_exact<1>(src, argb, dst);
    case 2: return across_exact<2>(src, argb, dst);
    case 3: return across_exact<3>(src, argb, dst);
    case 4: return across_exact<4>(src, argb, dst);
    case 5: return across_exact<5>(src, argb, dst);
    case 6: return across_exact<6>(src, argb, dst);
    default: break;
  }
  for (int i = 0; i < screen_width; ++i) {
    const uint32_t c = argb[src[i]];
    for (uint16_t x = col_start_[size_t(i)], e = col_start_[size_t(i) + 1]; x < e; ++x) dst[x] = c;
  }
  for (const uint16_t x : col_blend_) {
    const Tap& t = cols_[x];
    dst[x] = blend(argb[src[t.a]], argb[src[t.b]], t.wb);
  }
}

// A window pixel depends on its tap's first source pixel and, where it
// blends, on the next one. Blended pixels sit at the end of the first one's
// run, so a source pixel reaches its own run and at most the blended pixel
// just before it.
void SharpScaler::columns_of(int lo, int hi, int* x0, int* x1) const {
  int x = col_start_[size_t(lo)];
  if (x > 0 && cols_[size_t(x) - 1].wb != 0 && cols_[size_t(x) - 1].b == lo) --x;
  *x0 = x;
  *x1 = col_start_[size_t(hi) + 1];
}

void SharpScaler::rows_of(int y, int* y0, int* y1) const {
  int r = row_start_[size_t(y)];
  if (r > 0 && rows_[size_t(r) - 1].wb != 0 && rows_[size_t(r) - 1].b == y) --r;
  *y0 = r;
  *y1 = row_start_[size_t(y) + 1];
}

void SharpScaler::across_part(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst, int lo,
                              int hi) const {
  const uint8_t* src = pixels + y * screen_width;
  if (exact_) {
    for (int i = lo; i <= hi; ++i) {
      const uint32_t c = argb[src[i]];
      for (int x = i * exact_, e = x + exact_; x < e; ++x) dst[x] = c;
    }
    return;
  }
  int x0, x1;
  columns_of(lo, hi, &x0, &x1);
  for (int x = x0; x < x1; ++x) {
    const Tap& t = cols_[size_t(x)];
    dst[x] = t.wb == 0 ? argb[src[t.a]] : blend(argb[src[t.a]], argb[src[t.b]], t.wb);
  }
}

namespace {

// Asks for the cache lines of words [p, p + n) ahead of their use.
inline void prefetch(const uint32_t* p, size_t n) {
  const auto* c = reinterpret_cast<const char*>(p);
  for (size_t at = 0; at < n * 4; at += 64) __builtin_prefetch(c + at, 1, 3);
  __builtin_prefetch(c + n * 4 - 1, 1, 3);
}

}  // namespace

void SharpScaler::render_changes(const uint8_t* pixels, const uint32_t argb[256], const RowSpans& spans,
                                 uint32_t* out, int pitch) {
  const size_t w = size_t(w_);
  // Between two frames of a live run the rest of the machine pushes the
  // enlargement and the window's pixels out of the caches. What this frame
  // reaches is asked for all at once first: waiting for each line in turn
  // would cost more than the work itself.
  for (int y = 0; y < screen_height; ++y)
    for (int i = 0; i < spans.count[y]; ++i) {
      int x0, x1;
      columns_of(spans.runs[y][i].lo, spans.runs[y][i].hi, &x0, &x1);
      prefetch(&wide_[size_t(y) * w + size_t(x0)], size_t(x1 - x0));
    }
  // The window rows to redraw, and in each the columns either of its source
  // rows changed in, overlaps merged.
  pieces_.clear();
  for (int y = 0; y < h_; ++y) {
    const Tap& t = rows_[size_t(y)];
    const int na = spans.count[t.a], nb = t.wb != 0 ? spans.count[t.b] : 0;
    int ia = 0, ib = 0;
    Piece open{-1, 0, 0};
    while (ia < na || ib < nb) {
      const bool from_a = ib >= nb || (ia < na && spans.runs[t.a][ia].lo <= spans.runs[t.b][ib].lo);
      const RowSpans::Run& r = from_a ? spans.runs[t.a][ia++] : spans.runs[t.b][ib++];
      int x0, x1;
      columns_of(r.lo, r.hi, &x0, &x1);
      if (open.row >= 0 && x0 <= open.x1) {
        open.x1 = std::max(open.x1, x1);
        continue;
      }
      if (open.row >= 0) pieces_.push_back(open);
      open = Piece{y, x0, x1};
    }
    if (open.row >= 0) pieces_.push_back(open);
  }
  for (const Piece& p : pieces_) prefetch(out + size_t(p.row) * size_t(pitch) + size_t(p.x0), size_t(p.x1 - p.x0));
  // The changed parts of each source row, enlarged across, once.
  for (int y = 0; y < screen_height; ++y)
    for (int i = 0; i < spans.count[y]; ++i)
      across_part(pixels, y, argb, &wide_[size_t(y) * w], spans.runs[y][i].lo, spans.runs[y][i].hi);
  // Then each window row from them.
  for (const Piece& p : pieces_) {
    const Tap& t = rows_[size_t(p.row)];
    uint32_t* row = out + size_t(p.row) * size_t(pitch);
    const uint32_t* a = &wide_[size_t(t.a) * w];
    const size_t n = size_t(p.x1 - p.x0);
    if (t.wb == 0)
      std::memcpy(row + p.x0, a + p.x0, n * 4);
    else
      blend_rows(a + p.x0, &wide_[size_t(t.b) * w] + p.x0, row + p.x0, n, t.wb);
  }
}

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

int SharpScaler::damage(const RowSpans& spans, Rect* out, int max) const {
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
    if (spans.count[y]) rows_of(y, &y0, &y1);
    for (int i = 0; i < spans.count[y]; ++i) {
      int x0, x1;
      columns_of(spans.runs[y][i].lo, spans.runs[y][i].hi, &x0, &x1);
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

void SharpScaler::render(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out, int pitch) {
  const size_t w = size_t(w_);
  for (int y = 0; y < screen_height; ++y) across(pixels, y, argb, &wide_[size_t(y) * w]);
  for (int y = 0; y < h_; ++y) {
    const Tap& t = rows_[size_t(y)];
    uint32_t* dst = out + size_t(y) * size_t(pitch);
    if (t.wb == 0)
      std::memcpy(dst, &wide_[size_t(t.a) * w], w * 4);
    else
      blend_rows(&wide_[size_t(t.a) * w], &wide_[size_t(t.b) * w], dst, w, t.wb);
  }
}

}  // namespace sdl

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "view/sharp_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace view {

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
                                                    _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wq)),
                                      8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), wp),
                                                    _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), wq)),
                                      8);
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
    const double p = (i + 0.5) * double(in) * f / out - 0.5;  // in enlarged pixels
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
  // Rows a whole number of 4,096-byte pages apart (a width of 1024) would put
  // each row read at the same offset in its page as the window's row written
  // from it, whose pitch is the same: the processor then takes each load for
  // one that waits on the store just made (4K aliasing), and drawing a
  // 1024x768 window whole took three times as long.
  wide_pitch_ = size_t(w) + 16;
  wide_.assign(wide_pitch_ * screen_height, 0);
  std::fill(std::begin(reach_.count), std::end(reach_.count), uint8_t(0));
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
    case 1:
      return across_exact<1>(src, argb, dst);
    case 2:
      return across_exact<2>(src, argb, dst);
    case 3:
      return across_exact<3>(src, argb, dst);
    case 4:
      return across_exact<4>(src, argb, dst);
    case 5:
      return across_exact<5>(src, argb, dst);
    case 6:
      return across_exact<6>(src, argb, dst);
    default:
      break;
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

void SharpScaler::across_part(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst, int x0,
                              int x1) const {
  const uint8_t* src = pixels + y * screen_width;
  if (exact_) {
    for (int i = x0 / exact_, e = x1 / exact_; i < e; ++i) {
      const uint32_t c = argb[src[i]];
      for (int x = i * exact_, xe = x + exact_; x < xe; ++x) dst[x] = c;
    }
    return;
  }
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
  reach(spans, &reach_);
  const Reach& r = reach_;
  // Between two frames of a live run the rest of the machine pushes the
  // enlargement and the window's pixels out of the caches. What this frame
  // reaches is asked for all at once first: waiting for each line in turn
  // would cost more than the work itself.
  for (int y = 0; y < screen_height; ++y) {
    if (!r.count[y]) continue;
    int y0, y1;
    rows_of(y, &y0, &y1);
    for (int i = 0; i < r.count[y]; ++i) {
      const Reach::Span& s = r.cols[y][i];
      prefetch(&wide_[size_t(y) * wide_pitch_ + size_t(s.x0)], size_t(s.x1 - s.x0));
      for (int row = y0; row < y1; ++row)
        prefetch(out + size_t(row) * size_t(pitch) + size_t(s.x0), size_t(s.x1 - s.x0));
    }
  }
  // The changed parts of each source row, enlarged across, once.
  for (int y = 0; y < screen_height; ++y)
    for (int i = 0; i < r.count[y]; ++i)
      across_part(pixels, y, argb, &wide_[size_t(y) * wide_pitch_], r.cols[y][i].x0, r.cols[y][i].x1);
  // Then each window row from them: a copy of its source row's, or a blend
  // of its two over the columns either of them changed in.
  for (int row = 0; row < h_; ++row) {
    const Tap& t = rows_[size_t(row)];
    uint32_t* dst = out + size_t(row) * size_t(pitch);
    const uint32_t* a = &wide_[size_t(t.a) * wide_pitch_];
    const Reach::Span* sa = r.cols[t.a];
    const int na = r.count[t.a];
    if (t.wb == 0) {
      for (int i = 0; i < na; ++i) std::memcpy(dst + sa[i].x0, a + sa[i].x0, size_t(sa[i].x1 - sa[i].x0) * 4);
      continue;
    }
    const uint32_t* b = &wide_[size_t(t.b) * wide_pitch_];
    const Reach::Span* sb = r.cols[t.b];
    const int nb = r.count[t.b];
    int ia = 0, ib = 0;
    int x0 = -1, x1 = -1;
    while (ia < na || ib < nb) {
      const Reach::Span& s = ib >= nb || (ia < na && sa[ia].x0 <= sb[ib].x0) ? sa[ia++] : sb[ib++];
      if (x0 >= 0 && s.x0 <= x1) {
        x1 = std::max(x1, s.x1);
        continue;
      }
      if (x0 >= 0) blend_rows(a + x0, b + x0, dst + x0, size_t(x1 - x0), t.wb);
      x0 = s.x0;
      x1 = s.x1;
    }
    if (x0 >= 0) blend_rows(a + x0, b + x0, dst + x0, size_t(x1 - x0), t.wb);
  }
}

void SharpScaler::reach(const RowSpans& spans, Reach* reach) const {
  for (int y = 0; y < screen_height; ++y) {
    Reach::Span* cols = reach->cols[y];
    int n = 0;
    for (int i = 0; i < spans.count[y]; ++i) {
      int x0, x1;
      columns_of(spans.runs[y][i].lo, spans.runs[y][i].hi, &x0, &x1);
      if (n > 0 && x0 <= cols[n - 1].x1)
        cols[n - 1].x1 = std::max(cols[n - 1].x1, x1);
      else
        cols[n++] = Reach::Span{x0, x1};
    }
    reach->count[y] = uint8_t(n);
  }
}

void SharpScaler::render(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out, int pitch) {
  const size_t w = size_t(w_);
  for (int y = 0; y < screen_height; ++y) across(pixels, y, argb, &wide_[size_t(y) * wide_pitch_]);
  for (int y = 0; y < h_; ++y) {
    const Tap& t = rows_[size_t(y)];
    uint32_t* dst = out + size_t(y) * size_t(pitch);
    if (t.wb == 0)
      std::memcpy(dst, &wide_[size_t(t.a) * wide_pitch_], w * 4);
    else
      blend_rows(&wide_[size_t(t.a) * wide_pitch_], &wide_[size_t(t.b) * wide_pitch_], dst, w, t.wb);
  }
}

}  // namespace view

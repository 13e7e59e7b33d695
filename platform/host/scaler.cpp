#include "platform/host/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

void dac_to_argb(const Dac& dac, uint32_t argb[256]) {
  for (int i = 0; i < 256; ++i)
    argb[i] = 0xFF000000u | uint32_t(expand6(dac[i * 3])) << 16 | uint32_t(expand6(dac[i * 3 + 1])) << 8 |
              expand6(dac[i * 3 + 2]);
}

void indexed_to_argb(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out) {
  for (int i = 0; i < 64000; i += 4) {
    out[i] = argb[pixels[i]];
    out[i + 1] = argb[pixels[i + 1]];
    out[i + 2] = argb[pixels[i + 2]];
    out[i + 3] = argb[pixels[i + 3]];
  }
}

Rect fit_picture(int w, int h) {
  // Width : height = 4 : 3. Take the full width if the height allows it.
  int pw = w, ph = (w * 3 + 2) / 4;
  if (ph > h) {
    ph = h;
    pw = (h * 4 + 1) / 3;
  }
  pw = std::max(pw, 1);
  ph = std::max(ph, 1);
  return Rect{(w - pw) / 2, (h - ph) / 2, pw, ph};
}

void prescale_factors(const Rect& r, int* fx, int* fy) {
  *fx = std::max(1, (r.w + 319) / 320);
  *fy = std::max(1, (r.h + 199) / 200);
}

}  // namespace host

namespace host {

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
  cols_ = taps(w, 320);
  rows_ = taps(h, 200);
  col_start_.assign(321, uint16_t(w));
  col_blend_.clear();
  for (int x = w - 1; x >= 0; --x) col_start_[cols_[size_t(x)].a] = uint16_t(x);
  for (int i = 319; i >= 0; --i) col_start_[size_t(i)] = std::min(col_start_[size_t(i)], col_start_[size_t(i) + 1]);
  for (int x = 0; x < w; ++x)
    if (cols_[size_t(x)].wb != 0) col_blend_.push_back(uint16_t(x));
  exact_ = w % 320 == 0 && col_blend_.empty() ? w / 320 : 0;
  cache_.assign(size_t(w) * 2, 0);
}

namespace {

// Whole-number widths: every source pixel covers exactly k columns.
template <int k>
void across_exact(const uint8_t* src, const uint32_t argb[256], uint32_t* dst) {
  for (int i = 0; i < 320; ++i, dst += k) {
    const uint32_t c = argb[src[i]];
    for (int j = 0; j < k; ++j) dst[j] = c;
  }
}

}  // namespace

void SharpScaler::across(const uint8_t* pixels, int y, const uint32_t argb[256], uint32_t* dst) const {
  // Every source pixel fills the run of columns it covers; the few columns
  // on a pixel edge are blended after.
  const uint8_t* src = pixels + y * 320;
  switch (exact_) {
    case 1: return across_exact<1>(src, argb, dst);
    case 2: return across_exact<2>(src, argb, dst);
    case 3: return across_exact<3>(src, argb, dst);
    case 4: return across_exact<4>(src, argb, dst);
    case 5: return across_exact<5>(src, argb, dst);
    case 6: return across_exact<6>(src, argb, dst);
    default: break;
  }
  for (int i = 0; i < 320; ++i) {
    const uint32_t c = argb[src[i]];
    for (uint16_t x = col_start_[size_t(i)], e = col_start_[size_t(i) + 1]; x < e; ++x) dst[x] = c;
  }
  for (const uint16_t x : col_blend_) {
    const Tap& t = cols_[x];
    dst[x] = blend(argb[src[t.a]], argb[src[t.b]], t.wb);
  }
}

// The enlarged source row y, from a cache of the last two.
const uint32_t* SharpScaler::row(const uint8_t* pixels, int y, const uint32_t argb[256]) {
  for (int i = 0; i < 2; ++i)
    if (cached_row_[i] == y) return &cache_[size_t(i) * size_t(w_)];
  const int slot = cached_row_[0] < cached_row_[1] ? 0 : 1;   // the older (upper) one
  cached_row_[slot] = y;
  uint32_t* dst = &cache_[size_t(slot) * size_t(w_)];
  across(pixels, y, argb, dst);
  return dst;
}

void SharpScaler::render(const uint8_t* pixels, const uint32_t argb[256], uint32_t* out, int pitch) {
  const size_t w = size_t(w_);
  cached_row_[0] = cached_row_[1] = -1;
  const uint32_t* previous = nullptr;   // the output row above, if it holds the same pure source row
  int previous_source = -1;
  for (int y = 0; y < h_; ++y) {
    const Tap& t = rows_[size_t(y)];
    uint32_t* dst = out + size_t(y) * size_t(pitch);
    if (t.wb == 0) {
      if (previous && previous_source == t.a)
        std::memcpy(dst, previous, w * 4);
      else
        std::memcpy(dst, row(pixels, t.a, argb), w * 4);
      previous = dst;
      previous_source = t.a;
    } else {
      const uint32_t* ra = row(pixels, t.a, argb);
      const uint32_t* rb = row(pixels, t.b, argb);
      blend_rows(ra, rb, dst, w, t.wb);
      previous = nullptr;
    }
  }
}

}  // namespace host

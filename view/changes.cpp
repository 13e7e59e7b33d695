// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "view/changes.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "view/argb.h"

namespace view {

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

namespace {

// Runs of the columns where `changed(row, x)` (a 16-bit mask for columns
// x..x+15) has bits set. Sixteen bytes at a time; runs closer than that are
// merged.
template <typename Changed>
void spans_where(Changed changed, RowSpans* spans) {
  for (int y = 0; y < screen_height; ++y) {
    uint8_t n = 0;
    RowSpans::Run* runs = spans->runs[y];
    for (int x = 0; x < screen_width; x += 16) {
      const uint32_t m = changed(y * screen_width + x);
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

}  // namespace

void changed_spans(const uint8_t* before, const uint8_t* after, RowSpans* spans) {
  spans_where([&](int at) { return differing16(before + at, after + at); }, spans);
}

ChangeTracker::Change ChangeTracker::update(const uint8_t* pixels, const Dac& dac) {
  if (!valid_) {
    dac_to_argb(dac, argb_);
    std::memcpy(last_, pixels, sizeof last_);
    last_dac_ = dac;
    valid_ = true;
    return Change::all;
  }
  if (dac != last_dac_) {
    // New colours (a fade, say): a pixel changed where its index did, or
    // where its index's colour did. Many of a fade's steps leave most
    // colours as they were.
    uint32_t argb[256];
    dac_to_argb(dac, argb);
    bool recoloured[256];
    for (int i = 0; i < 256; ++i) recoloured[i] = argb[i] != argb_[i];
    std::memcpy(argb_, argb, sizeof argb_);
    last_dac_ = dac;
    spans_where(
        [&](int at) {
          uint32_t m = differing16(last_ + at, pixels + at);
          for (int i = 0; i < 16; ++i) m |= uint32_t(recoloured[pixels[at + i]]) << i;
          return m;
        },
        &spans_);
  } else {
    changed_spans(last_, pixels, &spans_);
  }
  bool any = false;
  for (int y = 0; y < screen_height; ++y)
    for (int r = 0; r < spans_.count[y]; ++r) {
      const int lo = spans_.runs[y][r].lo, hi = spans_.runs[y][r].hi;
      const size_t at = size_t(y) * screen_width + size_t(lo);
      std::memcpy(last_ + at, pixels + at, size_t(hi - lo + 1));
      any = true;
    }
  return any ? Change::some : Change::none;
}

}  // namespace view

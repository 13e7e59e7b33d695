/*
 * Finds what differs between two pictures as runs of pixels, row by row. ChangeTracker keeps a
 * copy of the last picture and its colours, and brings it up to date on each update, so every call
 * compares with the one before.
 */
#include "platform/sdl/changes.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/sdl/argb.h"

namespace sdl {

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
  // The compare marks equal bytes, hence the inversion; the mask drops the upper 16 bits that
  // inverting sets.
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
      // With x = 16 and bits 3 and 9 set, lo is 19 and hi is 25, both inclusive. A zero m must not
      // get here: ctz and clz are undefined for it.
      const int lo = x + __builtin_ctz(m), hi = x + 31 - __builtin_clz(m);
      // After a run ending at 25, a change at 41 extends it and one at 42 starts another. Once the
      // row is full the last run stretches instead, so no change is lost.
      if (n > 0 && (lo - runs[n - 1].hi <= 16 || n == RowSpans::max_runs)) {
        runs[n - 1].hi = int16_t(hi);
      } else {
        runs[n++] = RowSpans::Run{int16_t(lo), int16_t(hi)};
      }
    }
    spans->count[y] = n;
  }
}

ChangeTracker::Change ChangeTracker::update(const uint8_t* pixels, const Dac& dac) {
  if (!valid_ || dac != last_dac_) {
    dac_to_argb(dac, argb_);
    std::memcpy(last_, pixels, sizeof last_);
    last_dac_ = dac;
    valid_ = true;
    return Change::all;
  }
  changed_spans(last_, pixels, &spans_);
  bool any = false;
  for (int y = 0; y < screen_height; ++y)
    for (int r = 0; r < spans_.count[y]; ++r) {
      const int lo = spans_.runs[y][r].lo, hi = spans_.runs[y][r].hi;
      const size_t at = size_t(y) * screen_width + size_t(lo);
      // Pixels outside the runs are already equal, so copying the runs alone makes last_ match the
      // new picture.
      std::memcpy(last_ + at, pixels + at, size_t(hi - lo + 1));
      any = true;
    }
  return any ? Change::some : Change::none;
}

}  // namespace sdl

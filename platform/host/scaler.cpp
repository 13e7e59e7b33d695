#include "platform/host/scaler.h"

#include <algorithm>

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

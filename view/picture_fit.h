// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Where the 320x200 picture stands on a display of any size: the PC showed
// it at 4:3 (its pixels taller than wide), so it is placed as 320x240 would
// be, as large as fits, centred, the rest letterbox. Every front end (the
// window's presenters, the web page) places it by these rules.
#pragma once

#include <algorithm>

#include "platform/platform.h"

namespace view {

struct Rect {
  int x, y, w, h;
};

// The largest 4:3 rectangle that fits in a drawable of w x h, centred.
constexpr Rect fit_picture(int w, int h) {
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

// Whole-number factors by which the 320x200 picture is first enlarged with
// sharp pixels before a smooth reduction to `r`: the smallest that reach or
// pass r's size.
constexpr void prescale_factors(const Rect& r, int* fx, int* fy) {
  *fx = std::max(1, (r.w + screen_width - 1) / screen_width);
  *fy = std::max(1, (r.h + screen_height - 1) / screen_height);
}

}  // namespace view

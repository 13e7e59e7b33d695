// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "view/picture_converter.h"

#include "view/argb.h"

namespace view {

// Converts a picture by rewriting only what the tracker reports changed, so `out` must still hold
// the previous result unless the change is `all`; false means nothing was written.
bool PictureConverter::update(const uint8_t* pixels, const Dac& dac, uint32_t* out) {
  switch (changes_.update(pixels, dac)) {
    case ChangeTracker::Change::none:
      return false;
    case ChangeTracker::Change::all:
      indexed_to_argb(pixels, changes_.argb(), out);
      return true;
    case ChangeTracker::Change::some:
      break;
  }
  const RowSpans& spans = changes_.spans();
  const uint32_t* argb = changes_.argb();
  for (int y = 0; y < screen_height; ++y)
    for (int r = 0; r < spans.count[y]; ++r) {
      const uint8_t* src = pixels + y * screen_width;
      uint32_t* dst = out + y * screen_width;
      // hi is inclusive. Merged runs also take in unchanged pixels, which get the same word again.
      for (int x = spans.runs[y][r].lo; x <= spans.runs[y][r].hi; ++x) dst[x] = argb[src[x]];
    }
  return true;
}

}  // namespace view

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What changed from one picture to the next: the runs of changed pixels in
// each row, and a tracker that remembers the last picture shown to find them.
#pragma once

#include <cstdint>

#include "machine/pc/vga.h"
#include "platform/platform.h"

namespace view {

using pc::Dac;

// Where two pictures differ: for each row, a few runs of columns [lo, hi]
// that cover every changed pixel (close runs are merged, and a row with more
// changes than runs gets its last run widened).
struct RowSpans {
  static constexpr int max_runs = 8;
  struct Run {
    int16_t lo, hi;
  };
  uint8_t count[screen_height];
  Run runs[screen_height][max_runs];
  bool any() const;
  int pixels() const;  // columns covered, over all rows
};
void changed_spans(const uint8_t* before, const uint8_t* after, RowSpans* spans);

// The picture a display last showed, and how the next one differs from it.
class ChangeTracker {
 public:
  enum class Change {
    none,  // the same picture in the same colours
    some,  // spans() covers every pixel whose index or whose colour changed
    all,   // the first picture, or one after forget(): draw it all
  };
  // Compares the picture with the one before and keeps it as the one shown.
  Change update(const uint8_t* pixels, const Dac& dac);
  // Whatever comes next is drawn whole (the display lost what it showed).
  void forget() { valid_ = false; }
  const RowSpans& spans() const { return spans_; }
  // The colours as window words, for the picture last given.
  const uint32_t* argb() const { return argb_; }

 private:
  bool valid_ = false;
  uint8_t last_[screen_bytes] = {};
  Dac last_dac_{};
  uint32_t argb_[256] = {};
  RowSpans spans_;
};

}  // namespace view

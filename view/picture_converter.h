// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A 320x200 picture's window words kept up to date: from one frame to the
// next only the pixels whose index or colour changed are converted.
#pragma once

#include <cstdint>

#include "view/changes.h"

namespace view {

class PictureConverter {
 public:
  // Updates `out` (320x200 words, kept by the caller between calls) for the
  // new picture; returns false if nothing changed.
  bool update(const uint8_t* pixels, const Dac& dac, uint32_t* out);

 private:
  ChangeTracker changes_;
};

}  // namespace view

// The rectangles of the window that a change of the picture reaches: what
// is handed to the display after the enlargement's changes are drawn.
#pragma once

#include "platform/pc/picture_fit.h"
#include "platform/sdl/changes.h"
#include "platform/sdl/sharp_scaler.h"

namespace sdl {

using pc::Rect;

// Rectangles, relative to the enlargement's top-left corner, that cover
// every window pixel a change in `spans` reaches when `scaler` enlarges it:
// one for each changed run, merged with its neighbours where that adds
// little area. Returns how many were written to `out`, at most `max`; when
// the changes need more, each one over joins the rectangle it enlarges
// least.
int damage(const SharpScaler& scaler, const RowSpans& spans, Rect* out, int max);

}  // namespace sdl

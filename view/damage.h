// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The rectangles of the window that a change of the picture reaches: what
// is handed to the display after the enlargement's changes are drawn.
#pragma once

#include <vector>

#include "view/picture_fit.h"
#include "view/changes.h"
#include "view/sharp_scaler.h"

namespace view {


// Rectangles, relative to the enlargement's top-left corner, that cover
// every window pixel `reach` (from scaler.reach) reaches, as few and as
// small as the display takes them cheaply: in bands of a few rows, the
// columns of a band's rows merged where they are close, a band that repeats
// the one above joined to it. They come banded: in order of rows, the
// rectangles of a band sharing their top and height, in order across and
// apart from each other (what X11 calls YXBanded). Returns how many were
// written to `out`, at most `max`; when the changes need more the bands grow
// taller, and at the last one rectangle holds them all.
int damage(const SharpScaler& scaler, const SharpScaler::Reach& reach, Rect* out, int max);

// The same for what a change in `spans` reaches.
int damage(const SharpScaler& scaler, const RowSpans& spans, Rect* out, int max);

}  // namespace view

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// PrintScreen on the PC's text screen: the screen as a PNG, dot for dot as
// the window shows it (with the cursor when it is lit).
#pragma once

#include <cstdint>
#include <vector>

#include "host/failure.h"
#include "view/text_screen.h"

namespace sdl {

// 720x400, indexed: colour 0 the black of the screen, colour 1 the grey of
// its text. Returns false with a message.
bool text_screen_png(const view::TextScreen& screen, std::vector<uint8_t>* png, host::Failure* error);

}  // namespace sdl

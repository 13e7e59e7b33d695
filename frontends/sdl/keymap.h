// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Host key presses as the keystrokes a PC's keyboard BIOS would buffer for
// them (scan code in the high byte, character in the low byte), US layout.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace sdl {

// 0 for keys that give no keystroke on a PC: Shift, Ctrl, Alt and the lock
// keys alone, the system keys, and keys the PC does not have.
uint16_t pc_keystroke(SDL_Scancode scancode, uint16_t modifiers);

}  // namespace sdl

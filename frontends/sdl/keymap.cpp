// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/keymap.h"

#include "machine/pc/pc_keyboard.h"

namespace sdl {

// SDL's scancodes are the USB usage codes the PC keyboard table is keyed by.
static_assert(SDL_SCANCODE_A == 0x04 && SDL_SCANCODE_RETURN == 0x28 && SDL_SCANCODE_F1 == 0x3A &&
              SDL_SCANCODE_KP_PERIOD == 0x63 && SDL_SCANCODE_NONUSBACKSLASH == 0x64);

uint16_t pc_keystroke(SDL_Scancode scancode, uint16_t mod) {
  return pc::pc_keystroke(unsigned(scancode), {.shift = (mod & KMOD_SHIFT) != 0,
                                               .ctrl = (mod & KMOD_CTRL) != 0,
                                               .alt = (mod & KMOD_ALT) != 0,
                                               .caps = (mod & KMOD_CAPS) != 0});
}

}  // namespace sdl

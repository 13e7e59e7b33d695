// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The window's keys as the PC's keyboard BIOS gives them.
#include <gtest/gtest.h>

#include <cstdint>

#include "frontends/sdl/keymap.h"

namespace {

// Runs a table of SDL keys and modifier states through pc_keystroke, where an expected 0 means
// that the key gives no keystroke, as for a Shift or Caps Lock key pressed alone.
TEST(Keymap, OnlyKeysThatGiveAKeystrokeOnAPcCount) {
  struct Case {
    SDL_Scancode key;
    // The keystroke has the scan code in its high byte and the character in its low byte: 0x1E61
    // is key 0x1E with 'a' (0x61).
    uint16_t mod, keystroke;
  };
  // Shift or Caps Lock turns A's low byte from 0x61 into 0x41; with Alt+X, F1 and Up it is 0, so
  // only the scan code identifies them.
  for (const Case c : {Case{SDL_SCANCODE_SPACE, 0, 0x3920},
                       {SDL_SCANCODE_A, 0, 0x1E61},
                       {SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E41},
                       {SDL_SCANCODE_A, KMOD_CAPS, 0x1E41},
                       {SDL_SCANCODE_C, KMOD_LCTRL, 0x2E03},
                       {SDL_SCANCODE_X, KMOD_LALT, 0x2D00},
                       {SDL_SCANCODE_RETURN, 0, 0x1C0D},
                       {SDL_SCANCODE_ESCAPE, 0, 0x011B},
                       {SDL_SCANCODE_F1, 0, 0x3B00},
                       {SDL_SCANCODE_UP, 0, 0x4800},
                       {SDL_SCANCODE_1, KMOD_RSHIFT, 0x0221},
                       {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0},
                       {SDL_SCANCODE_RCTRL, KMOD_RCTRL, 0},
                       {SDL_SCANCODE_LALT, KMOD_LALT, 0},
                       {SDL_SCANCODE_CAPSLOCK, 0, 0},
                       {SDL_SCANCODE_NUMLOCKCLEAR, 0, 0},
                       {SDL_SCANCODE_SCROLLLOCK, 0, 0},
                       {SDL_SCANCODE_LGUI, 0, 0},
                       {SDL_SCANCODE_PRINTSCREEN, 0, 0},
                       {SDL_SCANCODE_NONUSBACKSLASH, 0, 0x565C},
                       {SDL_SCANCODE_NONUSBACKSLASH, KMOD_LSHIFT, 0x567C}}) {
    // All rows share one check, so the key's name shows which one failed.
    SCOPED_TRACE(SDL_GetScancodeName(c.key));
    EXPECT_EQ(sdl::pc_keystroke(c.key, c.mod), c.keystroke);
  }
}

}  // namespace

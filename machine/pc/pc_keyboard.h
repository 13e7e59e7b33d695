// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The PC's keyboard: every key that gives a keystroke, keyed by its USB HID
// usage code (page 7, keyboard), which is what SDL's scancodes are and what
// the web's KeyboardEvent.code names stand for. Each key has its name in the
// KeyboardEvent.code list, the BIOS's scan code and the characters of the US
// layout. Both front ends map keys through this one table: the window by
// the SDL scancode, the page by the code name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

struct PcKey {
  uint8_t usage;        // USB HID usage code
  const char* code;     // its KeyboardEvent.code name
  uint8_t scan;         // the BIOS's scan code
  char plain, shifted;  // the US layout's characters (0: a key with none)
  bool letter;          // Caps Lock and Ctrl act on it
};

// clang-format off
inline constexpr PcKey pc_keys[] = {
  {0x04, "KeyA", 0x1E, 'a', 'A', true}, {0x05, "KeyB", 0x30, 'b', 'B', true}, {0x06, "KeyC", 0x2E, 'c', 'C', true},
  {0x07, "KeyD", 0x20, 'd', 'D', true}, {0x08, "KeyE", 0x12, 'e', 'E', true}, {0x09, "KeyF", 0x21, 'f', 'F', true},
  {0x0A, "KeyG", 0x22, 'g', 'G', true}, {0x0B, "KeyH", 0x23, 'h', 'H', true}, {0x0C, "KeyI", 0x17, 'i', 'I', true},
  {0x0D, "KeyJ", 0x24, 'j', 'J', true}, {0x0E, "KeyK", 0x25, 'k', 'K', true}, {0x0F, "KeyL", 0x26, 'l', 'L', true},
  {0x10, "KeyM", 0x32, 'm', 'M', true}, {0x11, "KeyN", 0x31, 'n', 'N', true}, {0x12, "KeyO", 0x18, 'o', 'O', true},
  {0x13, "KeyP", 0x19, 'p', 'P', true}, {0x14, "KeyQ", 0x10, 'q', 'Q', true}, {0x15, "KeyR", 0x13, 'r', 'R', true},
  {0x16, "KeyS", 0x1F, 's', 'S', true}, {0x17, "KeyT", 0x14, 't', 'T', true}, {0x18, "KeyU", 0x16, 'u', 'U', true},
  {0x19, "KeyV", 0x2F, 'v', 'V', true}, {0x1A, "KeyW", 0x11, 'w', 'W', true}, {0x1B, "KeyX", 0x2D, 'x', 'X', true},
  {0x1C, "KeyY", 0x15, 'y', 'Y', true}, {0x1D, "KeyZ", 0x2C, 'z', 'Z', true},
  {0x1E, "Digit1", 0x02, '1', '!', false}, {0x1F, "Digit2", 0x03, '2', '@', false},
  {0x20, "Digit3", 0x04, '3', '#', false}, {0x21, "Digit4", 0x05, '4', '$', false},
  {0x22, "Digit5", 0x06, '5', '%', false}, {0x23, "Digit6", 0x07, '6', '^', false},
  {0x24, "Digit7", 0x08, '7', '&', false}, {0x25, "Digit8", 0x09, '8', '*', false},
  {0x26, "Digit9", 0x0A, '9', '(', false}, {0x27, "Digit0", 0x0B, '0', ')', false},
  {0x28, "Enter", 0x1C, 13, 13, false}, {0x29, "Escape", 0x01, 27, 27, false},
  {0x2A, "Backspace", 0x0E, 8, 8, false}, {0x2B, "Tab", 0x0F, 9, 0, false},
  {0x2C, "Space", 0x39, ' ', ' ', false}, {0x2D, "Minus", 0x0C, '-', '_', false},
  {0x2E, "Equal", 0x0D, '=', '+', false}, {0x2F, "BracketLeft", 0x1A, '[', '{', false},
  {0x30, "BracketRight", 0x1B, ']', '}', false}, {0x31, "Backslash", 0x2B, '\\', '|', false},
  {0x33, "Semicolon", 0x27, ';', ':', false}, {0x34, "Quote", 0x28, '\'', '"', false},
  {0x35, "Backquote", 0x29, '`', '~', false}, {0x36, "Comma", 0x33, ',', '<', false},
  {0x37, "Period", 0x34, '.', '>', false}, {0x38, "Slash", 0x35, '/', '?', false},
  {0x3A, "F1", 0x3B, 0, 0, false}, {0x3B, "F2", 0x3C, 0, 0, false}, {0x3C, "F3", 0x3D, 0, 0, false},
  {0x3D, "F4", 0x3E, 0, 0, false}, {0x3E, "F5", 0x3F, 0, 0, false}, {0x3F, "F6", 0x40, 0, 0, false},
  {0x40, "F7", 0x41, 0, 0, false}, {0x41, "F8", 0x42, 0, 0, false}, {0x42, "F9", 0x43, 0, 0, false},
  {0x43, "F10", 0x44, 0, 0, false}, {0x44, "F11", 0x85, 0, 0, false}, {0x45, "F12", 0x86, 0, 0, false},
  {0x49, "Insert", 0x52, 0, 0, false}, {0x4A, "Home", 0x47, 0, 0, false}, {0x4B, "PageUp", 0x49, 0, 0, false},
  {0x4C, "Delete", 0x53, 0, 0, false}, {0x4D, "End", 0x4F, 0, 0, false}, {0x4E, "PageDown", 0x51, 0, 0, false},
  {0x4F, "ArrowRight", 0x4D, 0, 0, false}, {0x50, "ArrowLeft", 0x4B, 0, 0, false},
  {0x51, "ArrowDown", 0x50, 0, 0, false}, {0x52, "ArrowUp", 0x48, 0, 0, false},
  {0x54, "NumpadDivide", 0x35, '/', '/', false}, {0x55, "NumpadMultiply", 0x37, '*', '*', false},
  {0x56, "NumpadSubtract", 0x4A, '-', '-', false}, {0x57, "NumpadAdd", 0x4E, '+', '+', false},
  {0x58, "NumpadEnter", 0x1C, 13, 13, false},
  {0x59, "Numpad1", 0x4F, 0, 0, false}, {0x5A, "Numpad2", 0x50, 0, 0, false}, {0x5B, "Numpad3", 0x51, 0, 0, false},
  {0x5C, "Numpad4", 0x4B, 0, 0, false}, {0x5D, "Numpad5", 0x4C, 0, 0, false}, {0x5E, "Numpad6", 0x4D, 0, 0, false},
  {0x5F, "Numpad7", 0x47, 0, 0, false}, {0x60, "Numpad8", 0x48, 0, 0, false}, {0x61, "Numpad9", 0x49, 0, 0, false},
  {0x62, "Numpad0", 0x52, 0, 0, false}, {0x63, "NumpadDecimal", 0x53, 0, 0, false},
  // The 102nd key, left of Z on ISO keyboards.
  {0x64, "IntlBackslash", 0x56, '\\', '|', false},
};
// clang-format on

inline constexpr size_t pc_key_count = sizeof(pc_keys) / sizeof(pc_keys[0]);

// The key with that usage code, or null: the keys the PC has no keystroke
// for (Shift, Ctrl, Alt, the lock keys, the system keys) are not in the table.
constexpr const PcKey* pc_key_by_usage(unsigned usage) {
  for (const PcKey& k : pc_keys)
    if (k.usage == usage) return &k;
  return nullptr;
}

struct KeyModifiers {
  bool shift = false, ctrl = false, alt = false, caps = false;
};

// The keystroke the keyboard BIOS buffers for a key pressed with those
// modifiers (scan code in the high byte, character in the low byte), or 0
// for a key that gives none.
constexpr uint16_t pc_keystroke(unsigned usage, KeyModifiers m) {
  const PcKey* k = pc_key_by_usage(usage);
  if (!k) return 0;
  if (m.alt || k->plain == 0) return uint16_t(k->scan << 8);
  char c = m.shift ? k->shifted : k->plain;
  if (k->letter) {
    c = m.shift != m.caps ? k->shifted : k->plain;
    if (m.ctrl) c = char(k->plain - 'a' + 1);
  }
  return uint16_t(k->scan << 8 | uint8_t(c));
}

}  // namespace pc

/*
 * Turns an SDL key and its modifiers into a PC keystroke: scan code in the high byte, character in
 * the low one. The main block is tried first, then the keys without a character; 0 means the key
 * has no keystroke. A gives 0x1E61, with Shift 0x1E41, and F1 gives 0x3B00.
 */
#include "platform/sdl/keymap.h"

namespace sdl {

namespace {

struct Key {
  uint8_t scan;
  char plain, shifted;
};

// Scan codes of the PC keyboard's main block, with the US characters.
Key main_block(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    // In alphabetical order, as SDL numbers its letters; the scan codes follow the keys' places on
    // the keyboard, so they cannot be computed from the letter.
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    const int i = s - SDL_SCANCODE_A;
    return {letters[i], char('a' + i), char('A' + i)};
  }
  // SDL puts 0 after 9, so it has index 9 and scan code 0x0B.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) {
    const int i = s - SDL_SCANCODE_1;   // 1..9, then 0
    return {uint8_t(0x02 + i), "1234567890"[i], "!@#$%^&*()"[i]};
  }
  switch (s) {
    case SDL_SCANCODE_ESCAPE: return {0x01, 27, 27};
    case SDL_SCANCODE_MINUS: return {0x0C, '-', '_'};
    case SDL_SCANCODE_EQUALS: return {0x0D, '=', '+'};
    case SDL_SCANCODE_BACKSPACE: return {0x0E, 8, 8};
    // Shift+Tab has no character: the keystroke is 0x0F00.
    case SDL_SCANCODE_TAB: return {0x0F, 9, 0};
    case SDL_SCANCODE_LEFTBRACKET: return {0x1A, '[', '{'};
    case SDL_SCANCODE_RIGHTBRACKET: return {0x1B, ']', '}'};
    case SDL_SCANCODE_RETURN: return {0x1C, 13, 13};
    case SDL_SCANCODE_SEMICOLON: return {0x27, ';', ':'};
    case SDL_SCANCODE_APOSTROPHE: return {0x28, '\'', '"'};
    case SDL_SCANCODE_GRAVE: return {0x29, '`', '~'};
    case SDL_SCANCODE_BACKSLASH: return {0x2B, '\\', '|'};
    case SDL_SCANCODE_COMMA: return {0x33, ',', '<'};
    case SDL_SCANCODE_PERIOD: return {0x34, '.', '>'};
    case SDL_SCANCODE_SLASH: return {0x35, '/', '?'};
    case SDL_SCANCODE_SPACE: return {0x39, ' ', ' '};
    case SDL_SCANCODE_KP_MULTIPLY: return {0x37, '*', '*'};
    case SDL_SCANCODE_KP_MINUS: return {0x4A, '-', '-'};
    case SDL_SCANCODE_KP_PLUS: return {0x4E, '+', '+'};
    case SDL_SCANCODE_KP_ENTER: return {0x1C, 13, 13};
    case SDL_SCANCODE_KP_DIVIDE: return {0x35, '/', '/'};
    // Scan code 0 tells pc_keystroke to try function_key.
    default: return {0, 0, 0};
  }
}

// Keys that give a scan code with no character.
uint8_t function_key(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return uint8_t(0x3B + (s - SDL_SCANCODE_F1));
  switch (s) {
    case SDL_SCANCODE_F11: return 0x85;
    case SDL_SCANCODE_F12: return 0x86;
    // The keypad's digits share the codes of the navigation keys; Num Lock is not consulted.
    case SDL_SCANCODE_HOME: case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_UP: case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_5: return 0x4C;
    case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_END: case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_DOWN: case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_PAGEDOWN: case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_INSERT: case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_DELETE: case SDL_SCANCODE_KP_PERIOD: return 0x53;
    default: return 0;
  }
}

}  // namespace

uint16_t pc_keystroke(SDL_Scancode scancode, uint16_t mod) {
  const bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
  const Key k = main_block(scancode);
  if (k.scan != 0) {
    // Alt is tested first, so it overrides Shift and Ctrl: Alt+A is 0x1E00 whatever else is held.
    if (alt) return uint16_t(k.scan << 8);
    char c = shift ? k.shifted : k.plain;
    if (k.plain >= 'a' && k.plain <= 'z') {
      // Shift and Caps Lock cancel each other out. Caps Lock counts for letters only, so it leaves
      // digits and punctuation as they are.
      const bool upper = shift != bool(mod & KMOD_CAPS);
      c = upper ? k.shifted : k.plain;
      // Ctrl turns letters into codes 1 to 26, whatever their case: Ctrl+C gives 0x2E03.
      if (ctrl) c = char(k.plain - 'a' + 1);
    }
    return uint16_t(k.scan << 8 | uint8_t(c));
  }
  if (const uint8_t scan = function_key(scancode)) return uint16_t(scan << 8);
  return 0;
}

}  // namespace sdl

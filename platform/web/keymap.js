// Keys of the page as PC keystrokes: the BIOS's scan code in the high byte,
// the character in the low byte, as the keyboard of the US layout gives them.
// Keys are taken by where they sit (KeyboardEvent.code), not by what the
// page's layout prints on them. A key the PC has no keystroke for (a lone
// Shift, Ctrl, Alt, a lock key, the system keys) gives 0.
const pcKeymap = (() => {
  // The main block: code -> [scan code, character, character with Shift].
  const main = {
    Escape: [0x01, 27, 27], Minus: [0x0c, 0x2d, 0x5f], Equal: [0x0d, 0x3d, 0x2b], Backspace: [0x0e, 8, 8],
    Tab: [0x0f, 9, 0], BracketLeft: [0x1a, 0x5b, 0x7b], BracketRight: [0x1b, 0x5d, 0x7d], Enter: [0x1c, 13, 13],
    Semicolon: [0x27, 0x3b, 0x3a], Quote: [0x28, 0x27, 0x22], Backquote: [0x29, 0x60, 0x7e],
    Backslash: [0x2b, 0x5c, 0x7c], Comma: [0x33, 0x2c, 0x3c], Period: [0x34, 0x2e, 0x3e], Slash: [0x35, 0x2f, 0x3f],
    Space: [0x39, 0x20, 0x20], NumpadMultiply: [0x37, 0x2a, 0x2a], NumpadSubtract: [0x4a, 0x2d, 0x2d],
    NumpadAdd: [0x4e, 0x2b, 0x2b], NumpadEnter: [0x1c, 13, 13], NumpadDivide: [0x35, 0x2f, 0x2f],
  };
  const letterScans = [0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                       0x31, 0x18, 0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c];
  const shiftedDigits = '!@#$%^&*()';
  for (let i = 0; i < 26; ++i) {
    const c = 0x61 + i;
    main['Key' + String.fromCharCode(0x41 + i)] = [letterScans[i], c, c - 0x20, true];
  }
  for (let i = 0; i < 10; ++i) {   // 1..9, then 0
    const digit = (i + 1) % 10;
    main['Digit' + digit] = [0x02 + i, 0x30 + digit, shiftedDigits.charCodeAt(i)];
  }

  // Keys that give a scan code and no character.
  const functionKeys = {
    F11: 0x85, F12: 0x86, Home: 0x47, Numpad7: 0x47, ArrowUp: 0x48, Numpad8: 0x48, PageUp: 0x49, Numpad9: 0x49,
    ArrowLeft: 0x4b, Numpad4: 0x4b, Numpad5: 0x4c, ArrowRight: 0x4d, Numpad6: 0x4d, End: 0x4f, Numpad1: 0x4f,
    ArrowDown: 0x50, Numpad2: 0x50, PageDown: 0x51, Numpad3: 0x51, Insert: 0x52, Numpad0: 0x52,
    Delete: 0x53, NumpadDecimal: 0x53,
  };
  for (let i = 1; i <= 10; ++i) functionKeys['F' + i] = 0x3a + i;

  // code: KeyboardEvent.code; mods: {shift, ctrl, alt, caps}.
  return function keystroke(code, mods) {
    const k = main[code];
    if (k) {
      const [scan, plain, shifted, letter] = k;
      if (mods.alt) return scan << 8;
      let c = mods.shift ? shifted : plain;
      if (letter) {
        c = !!mods.shift !== !!mods.caps ? shifted : plain;
        if (mods.ctrl) c = plain - 0x60;
      }
      return (scan << 8) | c;
    }
    const scan = functionKeys[code];
    return scan ? scan << 8 : 0;
  };
})();

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the page's own thread takes from the machine, from the small
// WebAssembly module page_module.cpp builds: the picture's size, the card's
// rate and default base, where retraces fall in the card's output, the card
// base's parsing and the PC keyboard, the picture's place on the page and
// its enlargement for the canvas, instantiated at once.
import PAGE_MODULE from 'built/page_module.wasm';

import {instantiateSmall} from './small_module.js';

export const machine = instantiateSmall(PAGE_MODULE, "the page's module");

// The VGA's picture: SCREEN_WIDTH x SCREEN_HEIGHT colour indices, a byte
// each, and PALETTE_BYTES of colours (red, green, blue).
export const SCREEN_WIDTH = machine.sunbriar_screen_width();
export const SCREEN_HEIGHT = machine.sunbriar_screen_height();
export const SCREEN_BYTES = SCREEN_WIDTH * SCREEN_HEIGHT;
export const PALETTE_BYTES = machine.sunbriar_palette_bytes();

// The PC's text screen: its rows of characters.
export const TEXT_ROWS = machine.sunbriar_text_rows();

export const CARD_RATE = machine.sunbriar_card_rate();
export const DEFAULT_CARD = machine.sunbriar_default_card_base();

// The longest deterministic run the page takes (its frames are all held in
// memory until the run hands them over), and the latest key that fits in it.
export const MAX_RUN_FRAMES = machine.sunbriar_max_run_frames();
export const MAX_KEY_AT = machine.sunbriar_max_key_at();

// The first of the card's frames at or after the start of vertical retrace
// n (from 1).
export const retraceFrame = (n) => machine.sunbriar_retrace_frame(n);

// The largest 4:3 rectangle (the picture shown at 4:3) in w x h, centred,
// and the whole-number factors by which the picture is enlarged with sharp
// pixels before it is reduced smoothly to that size: {x, y, w, h, fx, fy}.
export function fitPicture(w, h) {
  const r = new Int32Array(machine.memory.buffer, machine.sunbriar_fit_picture(w, h), 6);
  return {x: r[0], y: r[1], w: r[2], h: r[3], fx: r[4], fy: r[5]};
}

// The text the module holds at `at`, up to its NUL.
export function cString(at) {
  const heap = new Uint8Array(machine.memory.buffer);
  let end = at;
  while (heap[end]) ++end;
  return new TextDecoder().decode(heap.subarray(at, end));
}

// The card base that text names (the native --gus's hex digits, or "none"):
// the base, 0 for none, or -1 for none of them.
export function parseCardBase(text) {
  const bytes = new TextEncoder().encode(text);
  const room = machine.sunbriar_text_bytes();
  if (bytes.length >= room) return -1;
  new Uint8Array(machine.memory.buffer, machine.sunbriar_text(), room).set(bytes);
  return machine.sunbriar_parse_card_base(bytes.length);
}

// Keys of the page as PC keystrokes: the BIOS's scan code in the high byte,
// the character in the low byte, as the keyboard of the US layout gives them.
// Keys are taken by where they sit (KeyboardEvent.code), not by what the
// page's layout prints on them. A key the PC has no keystroke for (a lone
// Shift, Ctrl, Alt, a lock key, the system keys) gives 0.
export const pcKeymap = (() => {
  const usage = new Map();
  for (let i = 0; i < machine.sunbriar_key_count(); ++i)
    usage.set(cString(machine.sunbriar_key_code(i)), machine.sunbriar_key_usage(i));
  // code: KeyboardEvent.code; mods: {shift, ctrl, alt, caps}.
  return function keystroke(code, mods) {
    const u = usage.get(code);
    if (u === undefined) return 0;
    const bits = (mods.shift ? 1 : 0) | (mods.ctrl ? 2 : 0) | (mods.alt ? 4 : 0) | (mods.caps ? 8 : 0);
    return machine.sunbriar_keystroke(u, bits);
  };
})();

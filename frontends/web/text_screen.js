// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The PC's text screen, where the credit appears after the picture: the
// window's own (view::TextScreen in the page's small module), 80x25 cells of
// 9x16 dots in code page 437's glyphs, light grey on black, its cursor
// blinking as the VGA blinks it, drawn at the picture's size in device
// pixels on a canvas over the picture's place.
import {cString, machine, TEXT_ROWS} from './machine_facts.js';

export class TextScreen {
  constructor(canvas) {
    this.element = canvas;
    this.context = canvas.getContext('2d', {alpha: false});
    this.timer = null;
    this.since = 0; // the page's time (ms) when the screen came up
    this.place = {x: 0, y: 0, w: 0, h: 0}; // where it is drawn on the canvas, in its pixels
    this.clear();
  }

  // The cursor blinking from now on (`on`), or no more.
  blink(on) {
    clearTimeout(this.timer);
    this.timer = null;
    if (!on) return;
    this.since = performance.now();
    const tick = () => {
      const t = performance.now() - this.since;
      machine.sunbriar_text_screen_light_cursor(machine.sunbriar_text_cursor_lit_at(t));
      this.draw();
      this.timer = setTimeout(tick, machine.sunbriar_text_next_blink(t) - t);
    };
    tick();
  }

  clear() {
    machine.sunbriar_text_screen_clear();
    this.draw();
  }

  // DOS's teletype output of the console's text.
  write(text) {
    const bytes = new TextEncoder().encode(text);
    const room = machine.sunbriar_console_text_size();
    for (let at = 0; at < bytes.length; at += room) {
      const part = bytes.subarray(at, at + room);
      new Uint8Array(machine.memory.buffer, machine.sunbriar_console_text(), room).set(part);
      machine.sunbriar_text_screen_write(part.length);
    }
    this.draw();
  }

  // Its 25 rows of 80 characters, as text.
  rows() {
    return Array.from({length: TEXT_ROWS}, (_, r) => cString(machine.sunbriar_text_screen_row(r)));
  }

  // The screen on a canvas of w x h device pixels, in its rectangle `r`
  // ({x, y, w, h} in those pixels), the rest black.
  layout(r, w, h) {
    if (this.element.width !== w || this.element.height !== h) {
      this.element.width = w;
      this.element.height = h;
    }
    this.place = {x: r.x, y: r.y, w: r.w, h: r.h};
    this.draw();
  }

  // What the screen should show at its size with the cursor `lit` or not:
  // one grey level a pixel, as base64 (for tests, against a screenshot).
  greys(lit) {
    const {w, h} = this.place;
    const now = machine.sunbriar_text_cursor_lit_at(performance.now() - this.since);
    machine.sunbriar_text_screen_light_cursor(lit);
    const words = new Uint32Array(machine.memory.buffer, machine.sunbriar_text_screen_draw(w, h), w * h);
    machine.sunbriar_text_screen_light_cursor(now);
    let text = '';
    for (let i = 0; i < words.length; i += 4096) {
      text += String.fromCharCode(...Array.from(words.subarray(i, i + 4096), (v) => v & 0xff));
    }
    return btoa(text);
  }

  draw() {
    const {x, y, w, h} = this.place;
    if (!w || !h) return;
    const at = machine.sunbriar_text_screen_draw(w, h);
    const image = new ImageData(new Uint8ClampedArray(machine.memory.buffer, at, w * h * 4), w, h);
    this.context.putImageData(image, x, y);
  }
}

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The PC's text screen, where the credit appears after the picture: the
// window's own (view::TextScreen in the page's small module), 80x25 cells of
// 9x16 dots in code page 437's glyphs, light grey on black, drawn at the
// picture's size in device pixels on a canvas over the picture's place.
import {cString, machine, TEXT_ROWS} from './machine_facts.js';

export class TextScreen {
  constructor(canvas) {
    this.element = canvas;
    this.context = canvas.getContext('2d', {alpha: false});
    this.clear();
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

  // Places the screen over the picture's rectangle `r` (CSS pixels), drawn
  // at w x h device pixels.
  layout(r, w, h) {
    const s = this.element.style;
    s.left = `${r.x}px`;
    s.top = `${r.y}px`;
    s.width = `${r.w}px`;
    s.height = `${r.h}px`;
    this.element.width = w;
    this.element.height = h;
    this.draw();
  }

  // What the screen should show at its size: one grey level a pixel, as
  // base64 (for tests, against a screenshot).
  greys() {
    const w = this.element.width,
      h = this.element.height;
    const words = new Uint32Array(machine.memory.buffer, machine.sunbriar_text_screen_draw(w, h), w * h);
    let text = '';
    for (let i = 0; i < words.length; i += 4096) {
      text += String.fromCharCode(...Array.from(words.subarray(i, i + 4096), (v) => v & 0xff));
    }
    return btoa(text);
  }

  draw() {
    const w = this.element.width,
      h = this.element.height;
    if (!w || !h) return;
    const at = machine.sunbriar_text_screen_draw(w, h);
    this.context.putImageData(new ImageData(new Uint8ClampedArray(machine.memory.buffer, at, w * h * 4), w, h), 0, 0);
  }
}

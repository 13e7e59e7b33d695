// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture on the page's canvas.
import {fitPicture, machine, PALETTE_BYTES, SCREEN_BYTES} from './machine_facts.js';

// Draws the VGA's picture as the window does without a graphics processor:
// at the picture's exact size in device pixels, by the window's own scaler
// in the page's small module (sunbriar_scaler_*), so the page shows the
// window's pixels. The canvas holds the picture at that size and the
// browser shows it as it stands; only what changed since the last picture is
// drawn again and put into the canvas, in the rectangles the module names,
// so that the browser too redraws only that part of the page, and an
// unchanged picture draws nothing.
export class Presenter {
  constructor(canvas) {
    this.canvas = canvas;
    // The canvas is only ever written from the processor's memory, a few
    // rectangles a picture: kept in that memory too (willReadFrequently).
    // On a graphics processor each rectangle put into it would be an upload
    // of its own, which costs WebKitGTK's software rendering about 0.12 ms
    // apiece and held it to 20-30 pictures a second; Firefox too composes
    // such a canvas for less.
    this.context = canvas.getContext('2d', {alpha: false, willReadFrequently: true});
    this.scaler = machine.sunbriar_scaler_new();
    this.at = 0; // the canvas's pixels in the module's memory
    this.image = null; // those pixels as the canvas takes them
    this.whole = true; // the canvas lost what it held: draw everything
    this.rect = {x: 0, y: 0, w: 0, h: 0}; // in CSS pixels, once laid out
  }

  // Fits the picture to the window; the rest is the page's black.
  layout() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(window.innerWidth * dpr));
    const h = Math.max(1, Math.round(window.innerHeight * dpr));
    const r = fitPicture(w, h);
    this.resize(r.w, r.h);
    this.rect = {x: r.x / dpr, y: r.y / dpr, w: r.w / dpr, h: r.h / dpr};
    const s = this.canvas.style;
    s.left = `${this.rect.x}px`;
    s.top = `${this.rect.y}px`;
    s.width = `${this.rect.w}px`;
    s.height = `${this.rect.h}px`;
  }

  // The picture's size in device pixels; a canvas that changes size is blank.
  resize(w, h) {
    if (this.at && this.canvas.width === w && this.canvas.height === h) return;
    this.canvas.width = w;
    this.canvas.height = h;
    this.at = machine.sunbriar_scaler_configure(this.scaler, w, h);
    this.image = null;
    this.whole = true;
  }

  // The canvas's pixels as 0xAABBGGRR words, a view of the module's memory.
  get out() {
    return new Int32Array(machine.memory.buffer, this.at, this.canvas.width * this.canvas.height);
  }

  draw(pixels, palette) {
    const s = this.scaler;
    new Uint8Array(machine.memory.buffer, machine.sunbriar_scaler_pixels(s), SCREEN_BYTES).set(pixels);
    new Uint8Array(machine.memory.buffer, machine.sunbriar_scaler_palette(s), PALETTE_BYTES).set(palette);
    if (this.whole) {
      this.whole = false;
      machine.sunbriar_scaler_forget(s);
    }
    const n = machine.sunbriar_scaler_draw(s);
    if (n === 0) return;
    // The image wraps the module's memory, which is replaced when it grows.
    const w = this.canvas.width,
      h = this.canvas.height;
    if (!this.image || this.image.data.buffer !== machine.memory.buffer)
      this.image = new ImageData(new Uint8ClampedArray(machine.memory.buffer, this.at, w * h * 4), w, h);
    if (n < 0) {
      this.context.putImageData(this.image, 0, 0, 0, 0, w, h);
      return;
    }
    const r = new Int32Array(machine.memory.buffer, machine.sunbriar_scaler_rects(s), n * 4);
    for (let i = 0; i < n * 4; i += 4)
      this.context.putImageData(this.image, 0, 0, r[i], r[i + 1], r[i + 2], r[i + 3]);
  }
}

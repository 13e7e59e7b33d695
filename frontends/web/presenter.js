// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture on the page's canvas.
import {fitPicture, machine, PALETTE_BYTES, SCREEN_BYTES} from './machine_facts.js';

// Draws the VGA's picture as the window does without a graphics processor:
// at the picture's exact size in device pixels, by the window's own scaler
// in the page's small module (sunbriar_scaler_*), so the page shows the
// window's pixels. The canvas covers the viewport, one canvas pixel a device
// pixel, and holds the picture in its place, the letterbox black; the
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
    this.at = 0; // the picture's pixels in the module's memory
    this.fit = {x: 0, y: 0, w: 0, h: 0}; // the picture's place on the canvas, in device pixels
    this.image = null; // those pixels as the canvas takes them
    this.whole = true; // the canvas lost what it held: draw everything
    this.rect = {x: 0, y: 0, w: 0, h: 0}; // in CSS pixels, once laid out
  }

  // Fits the picture to the canvas, w x h device pixels (devicePixels());
  // the rest is black. A canvas that changes size is blank.
  layout(w, h) {
    const r = fitPicture(w, h);
    const resized = this.canvas.width !== w || this.canvas.height !== h;
    if (resized) {
      this.canvas.width = w;
      this.canvas.height = h;
    }
    if (resized || !this.at || this.fit.w !== r.w || this.fit.h !== r.h) {
      this.at = machine.sunbriar_scaler_configure(this.scaler, r.w, r.h);
      this.image = null;
    }
    this.fit = {x: r.x, y: r.y, w: r.w, h: r.h};
    this.whole = true;
    const ratio = w / Math.max(1, this.canvas.getBoundingClientRect().width);
    this.rect = {x: r.x / ratio, y: r.y / ratio, w: r.w / ratio, h: r.h / ratio};
  }

  // The picture's pixels as 0xAABBGGRR words, a view of the module's memory.
  get out() {
    return new Int32Array(machine.memory.buffer, this.at, this.fit.w * this.fit.h);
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
    const {x, y, w, h} = this.fit;
    if (!this.image || this.image.data.buffer !== machine.memory.buffer)
      this.image = new ImageData(new Uint8ClampedArray(machine.memory.buffer, this.at, w * h * 4), w, h);
    if (n < 0) {
      this.context.putImageData(this.image, x, y, 0, 0, w, h);
      return;
    }
    const r = new Int32Array(machine.memory.buffer, machine.sunbriar_scaler_rects(s), n * 4);
    for (let i = 0; i < n * 4; i += 4)
      this.context.putImageData(this.image, x, y, r[i], r[i + 1], r[i + 2], r[i + 3]);
  }
}

// Layout lengths are whole multiples of 1/64 CSS pixel (in Chromium and
// WebKit).
const LAYOUT_UNITS = 64;

// The largest box of at most `css` CSS pixels that is a whole number of
// device pixels at ratio `dpr` and a whole number of layout units: [device
// pixels, CSS pixels]. At most a few CSS pixels less (4 at 1.25, 2 at 1.5).
function wholeBox(css, dpr) {
  const device = Math.max(1, Math.floor(css * dpr + 1e-6));
  for (let d = device; d > 0 && d > device - LAYOUT_UNITS * 4; --d) {
    const units = (d / dpr) * LAYOUT_UNITS;
    if (Math.abs(units - Math.round(units)) < 1e-6) return [d, d / dpr];
  }
  return [device, device / dpr];
}

// Sizes `elements` (the canvases, laid over the page's whole viewport) to a
// whole number of device pixels each way, and calls `take(w, h)` with that
// number now and whenever it changes, so that each canvas pixel is one of
// the display's. Where the browser says how many device pixels the first
// element is painted on (devicePixelContentBox), that is the size, the
// viewport's own. Elsewhere (WebKit), or where that is not the box's size
// times the pixel ratio (Chromium's emulation of a pixel ratio gives CSS
// pixels there), it is the viewport's CSS size times the ratio; where that
// falls between device pixels (a viewport of whole CSS pixels at a ratio
// such as 1.25), the canvases are made a little smaller, to the largest size
// that is whole in both device pixels and layout units.
export function devicePixels(elements, take) {
  const dpr = () => window.devicePixelRatio || 1;
  let last = '';
  const give = (w, h, style) => {
    for (const e of elements) {
      e.style.width = style[0];
      e.style.height = style[1];
    }
    if (`${w}x${h}` === last) return;
    last = `${w}x${h}`;
    take(w, h);
  };
  const fromViewport = () => {
    const v = document.documentElement.getBoundingClientRect();
    const [w, cssW] = wholeBox(v.width, dpr()),
      [h, cssH] = wholeBox(v.height, dpr());
    give(w, h, [`${cssW}px`, `${cssH}px`]);
  };
  fromViewport();
  if (typeof ResizeObserver !== 'function') {
    window.addEventListener('resize', fromViewport);
    return;
  }
  const observer = new ResizeObserver((entries) => {
    const e = entries[entries.length - 1];
    const device = e.devicePixelContentBoxSize && e.devicePixelContentBoxSize[0];
    const css = e.contentBoxSize && e.contentBoxSize[0];
    const agrees = (d, c) => Math.abs(d - c * dpr()) < 1;
    if (device && css && agrees(device.inlineSize, css.inlineSize) && agrees(device.blockSize, css.blockSize))
      give(Math.max(1, device.inlineSize), Math.max(1, device.blockSize), ['', '']);
    else fromViewport();
  });
  try {
    observer.observe(elements[0], {box: 'device-pixel-content-box'});
  } catch {
    observer.observe(elements[0]);
  }
  // The viewport may change without the canvases' box (once sized by hand).
  window.addEventListener('resize', () => {
    if (elements[0].style.width !== '') fromViewport();
  });
}

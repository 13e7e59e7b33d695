// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The simple floor's drawing (page_floor.html#band) in the place of the
// page's presenter, for bench/page_bench.sh, which bundles the page with
// this file as its presenter.js: the page's own work (its worker, its sound,
// its frames from the worker) with the least drawing, so that the page's
// drawing can be told from that work. Each picture's colours go into a
// 320x200 canvas, only the rows that changed since the last picture are put
// (all of them when the colours changed), and the browser enlarges it with
// hard pixel edges.
import {fitPicture, SCREEN_HEIGHT, SCREEN_WIDTH} from './machine_facts.js';

export class Presenter {
  constructor(canvas) {
    this.canvas = canvas;
    canvas.width = SCREEN_WIDTH;
    canvas.height = SCREEN_HEIGHT;
    canvas.style.imageRendering = 'pixelated';
    this.context = canvas.getContext('2d', {alpha: false});
    this.image = this.context.createImageData(SCREEN_WIDTH, SCREEN_HEIGHT);
    this.rgba = new Uint32Array(this.image.data.buffer);
    this.colours = new Uint32Array(256);
    this.last = null;
    this.lastPalette = null;
    this.rect = {x: 0, y: 0, w: 0, h: 0};
    this.fit = {x: 0, y: 0, w: 0, h: 0};
  }

  // The page at w x h device pixels (devicePixels below): the canvas on the
  // picture's place, in CSS pixels.
  layout(w, h) {
    const dpr = window.devicePixelRatio || 1;
    const r = fitPicture(w, h);
    this.fit = {x: r.x, y: r.y, w: r.w, h: r.h};
    this.rect = {x: r.x / dpr, y: r.y / dpr, w: r.w / dpr, h: r.h / dpr};
    Object.assign(this.canvas.style, {
      left: `${this.rect.x}px`,
      top: `${this.rect.y}px`,
      width: `${this.rect.w}px`,
      height: `${this.rect.h}px`,
    });
  }

  draw(pixels, palette) {
    const c = this.colours;
    for (let i = 0; i < 256; ++i)
      c[i] = 0xff000000 | (palette[3 * i + 2] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i];
    const same = this.lastPalette && palette.every((v, i) => v === this.lastPalette[i]);
    const last = same ? this.last : null;
    let y0 = SCREEN_HEIGHT,
      y1 = 0;
    for (let y = 0; y < SCREEN_HEIGHT; ++y) {
      for (let x = y * SCREEN_WIDTH, end = x + SCREEN_WIDTH; x < end; ++x) {
        if (last && pixels[x] === last[x]) continue;
        y0 = Math.min(y0, y);
        y1 = y + 1;
        break;
      }
    }
    this.last = pixels;
    this.lastPalette = palette;
    for (let i = y0 * SCREEN_WIDTH; i < y1 * SCREEN_WIDTH; ++i) this.rgba[i] = c[pixels[i]];
    if (y1 > y0) this.context.putImageData(this.image, 0, 0, 0, y0, SCREEN_WIDTH, y1 - y0);
  }
}

// The page's size in device pixels, now and on each resize, as the page's own
// presenter gives it, less its care for whole device pixels.
export function devicePixels(elements, take) {
  const give = () => {
    const dpr = window.devicePixelRatio || 1;
    take(Math.round(window.innerWidth * dpr), Math.round(window.innerHeight * dpr));
  };
  give();
  window.addEventListener('resize', give);
}

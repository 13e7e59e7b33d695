// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

import {CARD_RATE, PALETTE_BYTES, retraceFrame, SCREEN_BYTES} from './machine_facts.js';
import {Presenter} from './presenter.js';

// The first pictures, left out of the picture's lag: the run settling.
const SETTLING_PICTURES = 20;

// The intro's picture on the canvas, drawn once a display refresh: the
// latest frame the worker sent, if it is not on the canvas yet. It also
// keeps how long after the intro made each frame it was drawn (the frame's
// vertical retrace on the intro's clock, which the sound's lag is measured
// from too), so that the sound can be put beside the picture.
export class Screen {
  constructor(canvas) {
    this.presenter = new Presenter(canvas);
    this.reset();
  }

  // No frame yet, as before a run.
  reset() {
    this.latest = {pixels: null, palette: null, number: 0, serial: 0, presented: false};
    this.drawn = 0; // the serial of the frame on the canvas; -1 when it is blank
    this.onScreen = null; // the frame drawn last: {pixels, palette, number}
    this.lag = {pictures: 0, count: 0, sum: 0, max: 0};
  }

  // A frame from the worker, for the next refresh.
  take(m) {
    const l = this.latest;
    l.pixels = m.pixels;
    l.palette = m.palette;
    l.number = m.retraces;
    l.presented = l.presented || m.presented;
    ++l.serial;
  }

  // The canvas at w x h device pixels.
  layout(w, h) {
    this.presenter.layout(w, h);
    this.drawn = -1; // a canvas that changed size is blank
  }

  // Draws the latest frame if it is new; true if it did. `origin` is the
  // page's time (ms) at the intro's time zero, or null before it is known.
  refresh(origin) {
    const l = this.latest;
    if (!l.pixels || this.drawn === l.serial) return false;
    this.presenter.draw(l.pixels, l.palette);
    this.onScreen = {pixels: l.pixels, palette: l.palette, number: l.number};
    this.drawn = l.serial;
    if (origin !== null && ++this.lag.pictures > SETTLING_PICTURES) {
      const ms = performance.now() - (origin + (retraceFrame(l.number) / CARD_RATE) * 1000);
      this.lag.count += 1;
      this.lag.sum += ms;
      this.lag.max = Math.max(this.lag.max, ms);
    }
    return true;
  }

  // How long after the intro made its frames they were drawn, mean and
  // most (ms), or nulls before any was.
  lagStats() {
    const g = this.lag;
    return {pictureLagMs: g.count ? g.sum / g.count : null, maxPictureLagMs: g.count ? g.max : null};
  }

  // The canvas drawn on (black) before the start, so that its first frame
  // comes without that cost.
  prepare() {
    this.drawn = -1;
    this.presenter.whole = true;
    this.presenter.draw(new Uint8Array(SCREEN_BYTES), new Uint8Array(PALETTE_BYTES));
  }
}

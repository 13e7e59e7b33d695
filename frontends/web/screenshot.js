// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// PrintScreen on the page: the frame being shown, as the PNG --capture
// writes for a frame (the same encoder, libpng's, in the intro's worker: the
// VGA's size, 8-bit indexed, its PLTE the 256 colours of that moment), kept
// and offered as a download.
import {cString, machine} from './machine_facts.js';

const taken = new Set(); // the names given on this page

// The name for a screenshot of frame `frame` taken now, as the window names
// its screenshots (the local date and time, the frame), the first of them
// this page has not given yet (-2, -3 ... after the first).
export function screenshotName(frame, now = new Date()) {
  for (let n = 1; ; ++n) {
    const name = cString(
      machine.sunbriar_screenshot_name(
        now.getFullYear(),
        now.getMonth() + 1,
        now.getDate(),
        now.getHours(),
        now.getMinutes(),
        now.getSeconds(),
        frame,
        n,
      ),
    );
    if (!taken.has(name)) {
      taken.add(name);
      return name;
    }
  }
}

// PrintScreen's frames, kept on the page and offered as downloads once the
// intro is over: a download started while it runs would take the keys from
// it in a browser that opens its downloads panel over the page (Firefox),
// and a burst of them is cut short by one that lets a page start only so
// many downloads of its own (Chromium). Each is a link of the list `element`
// (a real link, which the user follows to save it), there while the page is
// open: a download the browser holds back (Chromium asks before a page's
// eleventh) can be had again.
// `encode(pixels, palette)` resolves to a frame's PNG, as bytes.
export class Screenshots {
  constructor(element, encode) {
    this.element = element;
    this.encode = encode;
    this.shown = false;
  }

  // Keeps frame number `frame`, named by screenshotName(); resolves to its
  // name.
  async keep(pixels, palette, frame) {
    const blob = new Blob([await this.encode(pixels, palette)], {type: 'image/png'});
    const name = screenshotName(frame);
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.textContent = `save ${name}`;
    const item = document.createElement('li');
    item.appendChild(a);
    this.element.appendChild(item);
    this.show(this.shown);
    console.info(`sunbriar: kept the frame on screen as ${name}, to save once the intro is over`);
    return name;
  }

  // The list on the page (`shown`) or out of the way while the intro runs.
  show(shown) {
    this.shown = shown;
    this.element.hidden = !shown || this.element.children.length === 0;
  }
}

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// PrintScreen on the page: the frame being shown, as the PNG --capture
// writes for a frame: the VGA's size, 8-bit indexed, its PLTE the 256
// colours of that moment, kept and offered as a download.
import {cString, machine, SCREEN_HEIGHT, SCREEN_WIDTH} from './machine_facts.js';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// One chunk: length, type, data, CRC of type and data.
function pngChunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// A frame as an indexed PNG: `pixels` the colour indices, `palette` the
// bytes of its colours in 8 bits.
export async function encodePng(pixels, palette) {
  const w = SCREEN_WIDTH,
    h = SCREEN_HEIGHT;
  const ihdr = new Uint8Array(13);
  const v = new DataView(ihdr.buffer);
  v.setUint32(0, w);
  v.setUint32(4, h);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 3; // indexed colour
  const rows = new Uint8Array(h * (w + 1)); // each row after its filter byte (0: none)
  for (let y = 0; y < h; ++y) rows.set(pixels.subarray(y * w, y * w + w), y * (w + 1) + 1);
  const zlib = new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'));
  const idat = new Uint8Array(await new Response(zlib).arrayBuffer());
  return new Blob(
    [
      new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      pngChunk('IHDR', ihdr),
      pngChunk('PLTE', palette),
      pngChunk('IDAT', idat),
      pngChunk('IEND', new Uint8Array(0)),
    ],
    {type: 'image/png'},
  );
}

const taken = new Set(); // the names given on this page

// The name for a screenshot of frame `frame` taken now, as the window names
// its screenshots (the local date and time, the frame), with -2, -3 ... if
// this page gave it already.
export function screenshotName(frame, now = new Date()) {
  const at = machine.sunbriar_screenshot_stem(
    now.getFullYear(),
    now.getMonth() + 1,
    now.getDate(),
    now.getHours(),
    now.getMinutes(),
    now.getSeconds(),
    frame,
  );
  const stem = cString(at);
  let name = `${stem}.png`;
  for (let n = 2; taken.has(name); ++n) name = `${stem}-${n}.png`;
  taken.add(name);
  return name;
}

// PrintScreen's frames, kept on the page and offered as downloads once the
// intro is over: a download started while it runs would take the keys from
// it in a browser that opens its downloads panel over the page (Firefox),
// and a burst of them is cut short by one that lets a page start only so
// many downloads of its own (Chromium). Each is a link of the list `element`
// (a real link, which the user follows to save it), there while the page is
// open: a download the browser holds back (Chromium asks before a page's
// eleventh) can be had again.
export class Screenshots {
  constructor(element) {
    this.element = element;
    this.shown = false;
  }

  // Keeps frame number `frame`, named by screenshotName(); resolves to its
  // name.
  async keep(pixels, palette, frame) {
    const blob = await encodePng(pixels, palette);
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

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Reads PNG files: the native build's captured frames (8-bit indexed, as
// colour indices and the PLTE's bytes) and the browser's screenshots (8-bit
// RGB or RGBA).
import {readFileSync} from 'node:fs';
import {inflateSync} from 'node:zlib';

const CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}; // by colour type

// {width, height, channels, data, palette}: data holds `channels` bytes a
// pixel, row by row; palette is the PLTE's bytes, if there is one.
export function decodePng(bytes) {
  const data = Buffer.from(bytes);
  if (data.subarray(0, 8).toString('latin1') !== '\x89PNG\r\n\x1a\n') throw new Error('not a PNG file');
  let width = 0,
    height = 0,
    channels = 0,
    palette = null;
  const idat = [];
  for (let at = 8; at < data.length;) {
    const size = data.readUInt32BE(at),
      type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + size);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = CHANNELS[body[9]];
      if (body[8] !== 8 || !channels || body[12] !== 0)
        throw new Error('only 8-bit pictures without interlacing are read here');
    } else if (type === 'PLTE') {
      palette = new Uint8Array(body);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + size;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels,
    bpp = channels;
  const out = new Uint8Array(stride * height);
  // Undo each row's filter.
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const cur = out.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? out.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? cur[x - bpp] : 0,
        b = up[x],
        c = x >= bpp ? up[x - bpp] : 0;
      let p;
      switch (filter) {
        case 0:
          p = 0;
          break;
        case 1:
          p = a;
          break;
        case 2:
          p = b;
          break;
        case 3:
          p = (a + b) >> 1;
          break;
        case 4: {
          const pa = Math.abs(b - c),
            pb = Math.abs(a - c),
            pc = Math.abs(a + b - 2 * c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          throw new Error(`row ${y} has filter ${filter}`);
      }
      cur[x] = (row[x] + p) & 0xff;
    }
  }
  return {width, height, channels, data: out, palette};
}

// A captured frame: {pixels: 64,000 colour indices, palette: 768 bytes}.
export function readFrame(path) {
  const png = decodePng(readFileSync(path));
  if (png.width !== 320 || png.height !== 200 || !png.palette) throw new Error(`${path}: not a captured frame`);
  return {pixels: png.data, palette: png.palette};
}

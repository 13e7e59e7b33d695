// The picture on the page's canvas.

// Draws the VGA's picture as the window does without a graphics processor:
// at the picture's exact size in device pixels, the same result as
// enlarging it by whole numbers with hard pixel edges (the smallest that
// reach or pass that size) and then reducing it smoothly. Only the rows and
// columns where one of the VGA's pixel edges falls inside them are blended,
// so the picture stays sharp at any size. The canvas holds the picture at
// that size and the browser shows it as it stands; only what changed since
// the last picture is drawn again, in tiles of 8x8 of the VGA's pixels, so
// that the browser too redraws only that part of the page, and an unchanged
// picture draws nothing.
const TILE_SHIFT = 3, TILE = 1 << TILE_SHIFT, TILES_X = 320 / TILE, TILES_Y = 200 / TILE;

// One axis of the scaling, its n source pixels enlarged f times and then
// reduced to `size`: for each output pixel, the two source pixels that it
// blends and the weight of the second, in 128ths (0 where both fall in one
// source pixel), and whether it is made as the one before it; and for each
// source pixel, the output pixels [from, to) that it reaches.
function scaleAxis(n, f, size) {
  const big = n * f;
  const a = new Uint16Array(size), b = new Uint16Array(size), w = new Uint8Array(size), same = new Uint8Array(size);
  const from = new Int32Array(n).fill(size), to = new Int32Array(n);
  for (let u = 0; u < size; ++u) {
    // The smooth reduction: the output pixel's centre in the enlargement,
    // between the enlarged pixels lo and lo + 1.
    const e = (u + 0.5) * big / size - 0.5;
    let lo = Math.floor(e), t = e - lo;
    if (lo < 0) lo = 0, t = 0;
    if (lo >= big - 1) lo = big - 1, t = 0;
    a[u] = Math.floor(lo / f);
    b[u] = Math.floor(Math.min(lo + 1, big - 1) / f);
    w[u] = a[u] === b[u] ? 0 : Math.round(t * 128);
    same[u] = u > 0 && a[u] === a[u - 1] && b[u] === b[u - 1] && w[u] === w[u - 1] ? 1 : 0;
    for (const s of [a[u], b[u]]) {
      from[s] = Math.min(from[s], u);
      to[s] = Math.max(to[s], u + 1);
    }
  }
  // A source pixel that no output pixel reaches (the picture smaller than
  // 320x200) starts where the next one does and ends where the last did, so
  // that a run of source pixels covers what any of them reaches.
  for (let s = n - 2; s >= 0; --s) from[s] = Math.min(from[s], from[s + 1]);
  for (let s = 1; s < n; ++s) to[s] = Math.max(to[s], to[s - 1]);
  return {f, a, b, w, same, from, to};
}

// p and q (0xAABBGGRR) mixed, q weighing w in 128ths; opaque. Two channels
// at a time (red and blue, then green shifted down by 8 and back up: the
// `<< 1` is its `>> 7` and `<< 8`), in 32-bit integers throughout.
function mix(p, q, w) {
  const v = 128 - w;
  return 0xff000000 | ((((p & 0xff00ff) * v + (q & 0xff00ff) * w) >> 7) & 0xff00ff) |
         (((((p >>> 8) & 0xff00ff) * v + ((q >>> 8) & 0xff00ff) * w) << 1) & 0xff00);
}

class Presenter {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', {alpha: false});
    this.rgba = new Int32Array(64000);   // the colours of the picture drawn last
    this.colours = new Int32Array(256);
    this.dirty = new Uint8Array(TILES_X * TILES_Y);
    this.whole = true;   // the canvas lost what it held: draw everything
    this.rect = {x: 0, y: 0, w: 320, h: 240};   // in CSS pixels
  }

  // Fits the picture to the window; the rest is the page's black.
  layout() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(window.innerWidth * dpr));
    const h = Math.max(1, Math.round(window.innerHeight * dpr));
    const r = fitPicture(w, h);
    this.resize(r.w, r.h, r.fx, r.fy);
    this.rect = {x: r.x / dpr, y: r.y / dpr, w: r.w / dpr, h: r.h / dpr};
    const s = this.canvas.style;
    s.left = `${this.rect.x}px`;
    s.top = `${this.rect.y}px`;
    s.width = `${this.rect.w}px`;
    s.height = `${this.rect.h}px`;
  }

  // The picture's size in device pixels and the factors of its enlargement
  // (fitPicture's); a canvas that changes size is blank.
  resize(w, h, fx, fy) {
    if (this.canvas.width === w && this.canvas.height === h && this.columns?.f === fx && this.rows?.f === fy) return;
    this.canvas.width = w;
    this.canvas.height = h;
    this.image = this.context.createImageData(w, h);
    this.out = new Int32Array(this.image.data.buffer);
    this.columns = scaleAxis(320, fx, w);
    this.rows = scaleAxis(200, fy, h);
    this.whole = true;
  }

  draw(pixels, palette) {
    const c = this.colours;
    for (let i = 0; i < 256; ++i)
      c[i] = 0xff000000 | (palette[i * 3 + 2] << 16) | (palette[i * 3 + 1] << 8) | palette[i * 3];
    // The new colours over the last picture's, each tile that changed marked.
    const rgba = this.rgba, dirty = this.dirty;
    let changed = false;
    for (let y = 0, i = 0; y < 200; ++y) {
      const row = (y >> TILE_SHIFT) * TILES_X;
      for (let x = 0; x < 320; ++x, ++i) {
        const v = c[pixels[i]];
        if (v !== rgba[i]) {
          rgba[i] = v;
          dirty[row + (x >> TILE_SHIFT)] = 1;
          changed = true;
        }
      }
    }
    if (this.whole) {
      this.whole = false;
      this.redraw(0, 0, 320, 200);
    } else if (changed) {
      this.redrawTiles();
    }
    dirty.fill(0);
  }

  // The marked tiles, drawn again as rectangles: the runs of tiles in each
  // row of them, a run joined to the one above it when they are as wide.
  redrawTiles() {
    const dirty = this.dirty, rects = [];
    let above = new Map(), here = new Map();
    for (let ty = 0; ty < TILES_Y; ++ty) {
      for (let tx = 0; tx < TILES_X; ++tx) {
        if (!dirty[ty * TILES_X + tx]) continue;
        const from = tx;
        while (tx + 1 < TILES_X && dirty[ty * TILES_X + tx + 1]) ++tx;
        let r = above.get(from * TILES_X + tx);
        if (r) r.y1 += TILE;
        else rects.push(r = {x0: from * TILE, x1: (tx + 1) * TILE, y0: ty * TILE, y1: (ty + 1) * TILE});
        here.set(from * TILES_X + tx, r);
      }
      [above, here] = [here, above];
      here.clear();
    }
    for (const r of rects) this.redraw(r.x0, r.y0, r.x1, r.y1);
  }

  // Draws again the canvas pixels that the VGA's pixels [x0, x1) x [y0, y1) reach.
  redraw(x0, y0, x1, y1) {
    const {a: ca, b: cb, w: cw} = this.columns, {a: ra, b: rb, w: rw, same} = this.rows;
    const rgba = this.rgba, out = this.out, w = this.canvas.width;
    const u0 = this.columns.from[x0], u1 = this.columns.to[x1 - 1];
    const v0 = this.rows.from[y0], v1 = this.rows.to[y1 - 1];
    if (u0 >= u1 || v0 >= v1) return;
    for (let v = v0, o = v0 * w; v < v1; ++v, o += w) {
      if (v > v0 && same[v]) {   // a row as the one above
        out.copyWithin(o + u0, o - w + u0, o - w + u1);
        continue;
      }
      const a = ra[v] * 320, b = rb[v] * 320, wy = rw[v];
      for (let u = u0; u < u1; ++u) {
        const wx = cw[u];
        let p = rgba[a + ca[u]];
        if (wx) p = mix(p, rgba[a + cb[u]], wx);
        if (wy) p = mix(p, wx ? mix(rgba[b + ca[u]], rgba[b + cb[u]], wx) : rgba[b + ca[u]], wy);
        out[o + u] = p;
      }
    }
    this.context.putImageData(this.image, 0, 0, u0, v0, u1 - u0, v1 - v0);
  }
}

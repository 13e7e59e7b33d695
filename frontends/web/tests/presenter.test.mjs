// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's presenter (presenter.js) on its own, in node: it redraws only
// the parts of the picture that changed, so after any run of frames its
// canvas must hold exactly what drawing the last frame whole gives, at every
// size (blended edges included); an unchanged frame draws nothing.
//
// Set by scripts/web: SUNBRIAR_PAGE_PARTS (what the page's bundle is made
// of, the small module that places the picture among them), ESBUILD, and
// SUNBRIAR_BINARY (the native build, for the frames).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {test} from 'node:test';

import {bundle} from '../bundle.mjs';
import {readFrame} from './png.mjs';

// The modules as the page bundles them: the machine's facts (over the small
// module the page carries) and the presenter.
const {fitPicture, Presenter} = await import(
  'data:text/javascript,' +
    encodeURIComponent(
      bundle(
        {source: "export {fitPicture} from './machine_facts.js'; export {Presenter} from './presenter.js';"},
        process.env.SUNBRIAR_PAGE_PARTS,
        'esm',
      ),
    )
);

// The browser's ImageData, as far as the presenter uses it: pixels in an
// array of bytes.
globalThis.ImageData ??= class {
  constructor(data, width, height) {
    Object.assign(this, {data, width, height});
  }
};

// The bytes of the canvas's pixels.
const canvasBytes = (p) => Buffer.from(p.out.buffer, p.out.byteOffset, p.out.byteLength);

// A presenter over a canvas of w x h that keeps count of what is put into
// it, each put at the picture's place.
function presenter(w, h) {
  const puts = [];
  const r = fitPicture(w, h);
  const context = {
    putImageData: (image, dx, dy, x, y, pw, ph) => {
      assert.deepEqual([dx, dy], [r.x, r.y], 'put away from the picture');
      puts.push({x, y, w: pw, h: ph});
    },
  };
  const canvas = {width: 0, height: 0, style: {}, getContext: () => context};
  canvas.getBoundingClientRect = () => ({width: canvas.width, height: canvas.height});
  const p = new Presenter(canvas);
  p.layout(w, h);
  return {p, puts, r};
}

// The canvas's pixels that fall inside one VGA pixel (no pixel edge between
// their neighbours in the enlargement by whole numbers) hold that pixel's
// colour as the frame gives it, red, green, blue, opaque: the canvas's own
// byte order and the frame's colours, whatever the scaler blends elsewhere.
function checkColours(p, f, r) {
  const cell = (u, size, n) => {
    const k = Math.max(1, Math.ceil(size / n));
    const e = ((u + 0.5) * (n * k)) / size - 0.5,
      lo = Math.floor(e);
    return lo >= 0 && lo + 1 < n * k && Math.floor(lo / k) === Math.floor((lo + 1) / k) ? Math.floor(lo / k) : -1;
  };
  const out = canvasBytes(p);
  let checked = 0;
  for (let v = 0; v < r.h; ++v) {
    const cy = cell(v, r.h, 200);
    if (cy < 0) continue;
    for (let u = 0; u < r.w; ++u) {
      const cx = cell(u, r.w, 320);
      if (cx < 0) continue;
      const c = f.pixels[cy * 320 + cx] * 3,
        o = (v * r.w + u) * 4;
      const want = [f.palette[c], f.palette[c + 1], f.palette[c + 2], 255],
        got = [...out.subarray(o, o + 4)];
      assert.deepEqual(got, want, `${r.w}x${r.h}: canvas pixel ${u},${v} (VGA pixel ${cx},${cy})`);
      ++checked;
    }
  }
  assert.ok(checked > (r.w * r.h) / 8, `${r.w}x${r.h}: only ${checked} canvas pixels fall inside one VGA pixel`);
}

test("the presenter's partial redraws equal whole ones, at every size", () => {
  // Frames across the fade-in, the loop and the fade-out.
  const dir = mkdtempSync(join(tmpdir(), 'sunbriar-presenter-'));
  try {
    const run = spawnSync(process.env.SUNBRIAR_BINARY, ['--headless', '--key-at', '160', '--capture', dir], {
      encoding: 'utf8',
    });
    assert.equal(run.status, 0, `the native run failed: ${run.stderr}`);
    const frames = readdirSync(dir)
      .filter((f) => f.endsWith('.png'))
      .sort()
      .map((f) => readFrame(join(dir, f)));
    // Windows where the picture is enlarged by whole numbers one way (then
    // blended the other way), blended both ways, and smaller than 320x200,
    // down to where some of its pixels are not seen at all.
    for (const [ww, wh] of [
      [1280, 800],
      [960, 600],
      [1000, 700],
      [640, 480],
      [1920, 1080],
      [333, 250],
      [200, 150],
      [120, 90],
    ]) {
      const {p, puts, r} = presenter(ww, wh),
        whole = presenter(ww, wh).p,
        w = r.w,
        h = r.h;
      frames.forEach((f, i) => {
        // Each frame, and in the loop every other one, as a slow display
        // shows them; a pixel left stale stays so, so every few frames is
        // looked at.
        if (i > 70 && i < 130 && i % 2) return;
        p.draw(f.pixels, f.palette);
        if (i % 5 && i !== frames.length - 1) return;
        whole.layout(1, 1); // a new canvas: drawn whole
        whole.layout(ww, wh);
        whole.draw(f.pixels, f.palette);
        if (i === 100 && r.w >= 320) checkColours(whole, f, r); // smaller, every pixel blends
        assert.ok(
          Buffer.compare(canvasBytes(p), canvasBytes(whole)) === 0,
          `${w}x${h}: the canvas after frame ${i + 1} differs from the frame drawn whole`,
        );
      });
      // In the loop only a part of the picture is drawn again; the same
      // picture again draws nothing.
      const f = frames[100];
      p.draw(frames[99].pixels, frames[99].palette);
      puts.length = 0;
      p.draw(f.pixels, f.palette);
      const area = puts.reduce((sum, q) => sum + q.w * q.h, 0);
      assert.ok(area > 0 && area < (w * h) / 2, `${w}x${h}: ${area} pixels put for a frame of the loop`);
      puts.length = 0;
      p.draw(f.pixels, f.palette);
      assert.deepEqual(puts, [], `${w}x${h}: an unchanged picture was drawn`);
    }
  } finally {
    rmSync(dir, {recursive: true, force: true});
  }
});

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The native program's shareable video as a browser plays it: Debian's
// Chromium, headless, the file opened from disk. It must decode at its full
// size, last as long as the run, and show the picture, not a blank.
//
// Set by scripts/web: SUNBRIAR_BINARY (the native build), CHROMIUM.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {test} from 'node:test';

import {launchChromium} from './chromium.mjs';
import {decodePng} from './png.mjs';

test('the .mp4 plays in Chromium at 1600x1200 for the length of the run', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'sunbriar-video-'));
  const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  try {
    const video = join(dir, 'run.mp4');
    const made = spawnSync(process.env.SUNBRIAR_BINARY, ['--headless', '--key-at', '70', '--video', video]);
    assert.equal(made.status, 0, made.stderr.toString());
    const html = join(dir, 'play.html');
    writeFileSync(
      html,
      '<!doctype html><body style="margin:0"><video id="v" src="run.mp4" muted playsinline ' +
        'style="width:320px;height:240px"></video>',
    );
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(pathToFileURL(html).href);
    const seen = await page.evaluate(async () => {
      const v = document.getElementById('v');
      await new Promise((ok, fail) => {
        if (v.readyState >= 2) return ok();
        if (v.error) return fail(new Error(`cannot play: ${v.error.message}`));
        v.onloadeddata = ok;
        v.onerror = () => fail(new Error(`cannot play: ${v.error && v.error.message}`));
      });
      await v.play();
      // Playing moves the time on; a loaded machine decodes slowly, so it
      // is given a few seconds to show it.
      const start = v.currentTime;
      let advanced = 0;
      for (let waited = 0; waited < 3000 && advanced <= 0.1; waited += 100) {
        await new Promise((ok) => setTimeout(ok, 100));
        advanced = v.currentTime - start;
      }
      // A moment of the steady phase, to look at.
      v.pause();
      v.currentTime = 0.9;
      await new Promise((ok) => (v.onseeked = ok));
      return {w: v.videoWidth, h: v.videoHeight, duration: v.duration, advanced};
    });
    // The picture, not black: most of it is the lit backdrop and panels.
    const shot = decodePng(await page.locator('#v').screenshot());
    let lit = 0;
    for (let i = 0; i < shot.width * shot.height; ++i) {
      const p = shot.data.subarray(i * shot.channels, i * shot.channels + 3);
      lit += p[0] + p[1] + p[2] > 60 ? 1 : 0;
    }
    seen.lit = lit / (shot.width * shot.height);
    assert.deepEqual(errors, []);
    assert.equal(seen.w, 1600);
    assert.equal(seen.h, 1200);
    // 104 frames of the VGA's 70.086 a second, the sound's first 13 ms before them.
    assert.ok(Math.abs(seen.duration - 104 / (25175000 / 359200)) < 0.05, `duration ${seen.duration}`);
    assert.ok(seen.lit > 0.5, `only ${seen.lit} of the picture is lit`);
    assert.ok(seen.advanced > 0.1, `playing moved only ${seen.advanced} s in 3 s`);
  } finally {
    await browser.close();
    rmSync(dir, {recursive: true, force: true});
  }
});

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Chromium for the page's tests and the benchmarks: Debian's, headless,
// driven by Playwright, with nothing of its own running beside the page
// (no GPU process, no updates, no sync, no first-run pages).
//   const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
// With `sound`, a PulseAudio server, it plays there (without, on none).
import {chromium} from 'playwright-core';

export const launchChromium = (args = [], sound = null) =>
  chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    ...(sound ? {env: {...process.env, PULSE_SERVER: sound}} : {}),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
      ...args,
    ],
  });

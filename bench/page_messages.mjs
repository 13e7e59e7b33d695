// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// How late a worker's messages reach an audio worklet (page_messages.html)
// in each browser, with the page's own thread idle and busy, for
// bench/page_messages.sh, which documents the use:
//   node page_messages.mjs SECONDS [BROWSER...]
import {dirname, join} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {BROWSERS, openPage, sleep, soundServer} from './browsers.mjs';

const seconds = Number(process.argv[2]);
const names = process.argv.length > 3 ? process.argv.slice(3) : BROWSERS;
const url = pathToFileURL(join(dirname(fileURLToPath(import.meta.url)), 'page_messages.html')).href;
const sound = await soundServer('sunbriar-messages-');
const at = (sorted, p) => sorted[Math.floor(p * (sorted.length - 1))];

console.log(`${seconds} s in each browser, a message every 4 ms; how late they came (ms)`);
try {
  for (const name of names) {
    for (const busy of [0, 10, 16]) {
      const page = await openPage(name, url, {sound: sound.server});
      try {
        await page.click(10, 10);
        await page.call('starting', (busy) => window.bench.start(busy), busy);
        await sleep(1000);
        await page.call('the first second', () => window.bench.take());
        await sleep(seconds * 1000);
        const late = await page.call('the messages', () => window.bench.take());
        const errors = await page.errors();
        if (errors.length) throw new Error(`${name}: ${errors.join('; ')}`);
        console.log(
          `${name.padEnd(8)} page busy ${String(busy).padStart(2)} ms of 20: ${late.length} messages, ` +
            `late by ${at(late, 0.5)} (median), ${at(late, 0.9)}, ${at(late, 0.99)} (90th, 99th percentile), ` +
            `${late[late.length - 1]} at most`,
        );
      } finally {
        await page.close();
      }
    }
  }
} finally {
  await sound.close();
}

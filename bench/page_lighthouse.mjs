// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Lighthouse on the page (frontends/web/tests/lighthouse.mjs: served over
// HTTP with gzip, Lighthouse's defaults) ROUNDS times: each round's four
// scores (performance, accessibility, best practices, SEO), its total
// blocking time and the audits that fell short, then the lowest score of
// each category. Exits with 1 if any round scored below 100 anywhere.
//
//   node page_lighthouse.mjs PAGE [ROUNDS]
// LIGHTHOUSE names Lighthouse's command line, CHROMIUM the browser.
import {readFileSync} from 'node:fs';

import {lighthouse, scores, serveCompressed} from '../frontends/web/tests/lighthouse.mjs';

const [page, rounds = '3'] = process.argv.slice(2);
if (!page) {
  console.error('usage: node page_lighthouse.mjs PAGE [ROUNDS]');
  process.exit(2);
}
const server = await serveCompressed(readFileSync(page));
const lowest = {};
let below = false;
try {
  for (let round = 1; round <= Number(rounds); ++round) {
    const report = await lighthouse(server.url);
    const s = scores(report);
    for (const [id, score] of Object.entries(s.scores)) {
      lowest[id] = Math.min(lowest[id] ?? 100, score);
      below ||= score < 100;
    }
    const tbt = report.audits['total-blocking-time'].numericValue;
    const line = Object.entries(s.scores).map(([id, score]) => `${id} ${score}`);
    console.log(`round ${round}: ${line.join(', ')}; total blocking time ${tbt.toFixed(0)} ms`);
    if (s.short.length) console.log(`  short of 100: ${s.short.join(', ')}`);
  }
  console.log(
    `lowest: ${Object.entries(lowest)
      .map(([id, score]) => `${id} ${score}`)
      .join(', ')}`,
  );
} finally {
  await server.close();
}
process.exit(below ? 1 : 0);

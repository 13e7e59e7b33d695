// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Lighthouse's audits of the page that do not hang on the machine's speed:
// accessibility (the canvases named, the credit as text, the contrast of
// what the page says), best practices (a clean console, no deprecated
// calls) and SEO (a title, a description), each at 100, on the page served
// over HTTP with gzip. Its performance is a benchmark's
// (bench/page_lighthouse.sh).
//
// Set by scripts/web: SUNBRIAR_PAGE, LIGHTHOUSE (bench/lighthouse's), CHROMIUM.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';

import {within} from './harness.mjs';
import {lighthouse, scores, serveCompressed} from './lighthouse.mjs';

test('Lighthouse: accessibility, best practices and SEO at 100', async () => {
  const server = await serveCompressed(readFileSync(process.env.SUNBRIAR_PAGE));
  try {
    const s = scores(
      await within('Lighthouse', lighthouse(server.url, ['accessibility', 'best-practices', 'seo']), 120000),
    );
    assert.deepEqual(s.scores, {accessibility: 100, 'best-practices': 100, seo: 100}, s.short.join(', '));
  } finally {
    await server.close();
  }
});

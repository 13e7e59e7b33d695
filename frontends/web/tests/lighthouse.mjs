// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Lighthouse on the page, for the tests and the benchmark: the page served
// over HTTP with gzip, as a web server would serve it, and Lighthouse's
// command line (LIGHTHOUSE, the one bench/lighthouse installs) run on it in
// Debian's Chromium (CHROMIUM) with its defaults: a phone, its simulated
// throttling.
//   const server = await serveCompressed(html); const report = await lighthouse(server.url, ['seo']);
import {execFile} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {gzipSync} from 'node:zlib';

// An HTTP server on a free port of the loopback with `html` at
// /sunbriar.html, gzipped for a browser that takes it: {url, close()}.
export async function serveCompressed(html) {
  const gzipped = gzipSync(html);
  const server = createServer((req, res) => {
    if (req.url !== '/sunbriar.html') {
      res.writeHead(404, {'content-type': 'text/plain'});
      res.end('not here');
      return;
    }
    const gzip = /\bgzip\b/.test(req.headers['accept-encoding'] || '');
    res.writeHead(200, {
      'content-type': 'text/html; charset=utf-8',
      'cache-control': 'max-age=3600',
      ...(gzip ? {'content-encoding': 'gzip'} : {}),
    });
    res.end(gzip ? gzipped : html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/sunbriar.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Lighthouse's report on `url` (its JSON, parsed), of the categories named
// (all of them when none are).
export async function lighthouse(url, categories = []) {
  const scratch = mkdtempSync(join(tmpdir(), 'sunbriar-lighthouse-'));
  const out = join(scratch, 'report.json');
  const args = [
    url,
    `--chrome-path=${process.env.CHROMIUM || '/usr/bin/chromium'}`,
    '--chrome-flags=--headless=new --no-sandbox --disable-gpu',
    '--output=json',
    `--output-path=${out}`,
    '--quiet',
    ...(categories.length ? [`--only-categories=${categories.join(',')}`] : []),
  ];
  try {
    await new Promise((resolve, reject) =>
      execFile(process.env.LIGHTHOUSE, args, {maxBuffer: 1 << 26}, (e, stdout, stderr) =>
        e ? reject(new Error(`lighthouse failed: ${stderr || e.message}`)) : resolve(),
      ),
    );
    return JSON.parse(readFileSync(out, 'utf8'));
  } finally {
    rmSync(scratch, {recursive: true, force: true});
  }
}

// Each category's score out of 100, and the audits of weight that fell
// short in those below 100: {scores: {id: score}, short: ['audit (value)']}.
export function scores(report) {
  const out = {scores: {}, short: []};
  for (const [id, c] of Object.entries(report.categories)) {
    out.scores[id] = Math.round(c.score * 100);
    if (out.scores[id] === 100) continue;
    for (const ref of c.auditRefs) {
      const a = report.audits[ref.id];
      if (ref.weight > 0 && a.score !== null && a.score < 1)
        out.short.push(`${ref.id} (${a.displayValue || a.score})`);
    }
  }
  return out;
}

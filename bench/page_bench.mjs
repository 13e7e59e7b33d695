// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's processor time in headless Chromium beside its floor
// (page_floor.html), for bench/page_bench.sh, which documents the use:
//   node page_bench.mjs SECONDS ROUNDS WIDTHxHEIGHT FLOOR PAGE...
// Within each round the floor page and then each page given runs for
// SECONDS in a fresh tab of one browser: a page from a click on it (its start
// gesture) and its first frame, plus a second to settle. The figure is the
// processor time of all the browser's processes over that time, in % of one
// core, split by the kind of process, and the pictures drawn a second; the
// medians over the rounds are printed.
import {execFileSync} from 'node:child_process';
import {readdirSync, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {dirname, join} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..');
// The page's tests bring Playwright; the benchmark uses theirs.
const {chromium} = createRequire(join(top, 'frontends/web/tests/package.json'))('playwright-core');

const [seconds, rounds, size, floorPath, ...pagePaths] = process.argv.slice(2);
const [width, height] = size.split('x').map(Number);
const tick = Number(execFileSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every process below this one (the browser and all it started): its kind
// (the browser's --type=, "browser" for the browser itself; Chromium
// rewrites its command line as one line, hence the split at spaces too) and its
// processor time so far, in clock ticks.
function processes() {
  const parent = new Map(),
    seen = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(f[1]));
      seen.set(Number(name), {ticks: Number(f[11]) + Number(f[12]), cmd: `/proc/${name}/cmdline`});
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  const out = new Map();
  for (const [pid, s] of seen) {
    if (!below(pid)) continue;
    let kind = 'browser';
    try {
      const type = readFileSync(s.cmd, 'utf8')
        .split(/[\0 ]/)
        .find((a) => a.startsWith('--type='));
      if (type) kind = type.slice(7);
    } catch {
      continue;
    }
    out.set(pid, {kind, ticks: s.ticks});
  }
  return out;
}

// % of one core per kind of process, and in all, between two snapshots.
// A process that started in between counts from zero; one that ended is lost.
function usage(a, b, wallMs) {
  const per = {all: 0, renderer: 0, 'gpu-process': 0, other: 0};
  for (const [pid, p] of b) {
    const before = a.get(pid);
    const ticks = p.ticks - (before && before.kind === p.kind ? before.ticks : 0);
    const pct = (100 * ticks) / tick / (wallMs / 1000);
    per.all += pct;
    per[p.kind in per ? p.kind : 'other'] += pct;
  }
  return per;
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
  ],
});

// One measured run of url; start(page) brings it to where it is measured and
// shown(page) counts its pictures drawn so far.
async function measure(url, start, shown) {
  const context = await browser.newContext({viewport: {width, height}, deviceScaleFactor: 1});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(url);
  await start(page);
  await sleep(1000);
  const a = processes(),
    t0 = performance.now(),
    s0 = await shown(page);
  await sleep(seconds * 1000);
  const b = processes(),
    t1 = performance.now(),
    s1 = await shown(page);
  await context.close();
  if (errors.length) throw new Error(`${url}: ${errors.join('; ')}`);
  await sleep(500); // the closed tab's processes wind down
  return Object.assign(usage(a, b, t1 - t0), {shown: (s1 - s0) / ((t1 - t0) / 1000)});
}

const stats = (page) => page.evaluate(() => window.sunbriar.live.stats());
async function startPage(page) {
  await page.waitForFunction(() => window.sunbriar?.live?.stats().state === 'waiting', null, {timeout: 10000});
  await page.mouse.click(width / 2, height / 2);
  await page.waitForFunction(() => window.sunbriar.live.stats().firstFrameAt !== null, null, {timeout: 10000});
}

// The floor shows its picture where the page shows its own.
const probe = await browser.newContext({viewport: {width, height}, deviceScaleFactor: 1});
const probePage = await probe.newPage();
await probePage.goto(pathToFileURL(pagePaths[0]).href);
const r = (await stats(probePage)).picture;
await probe.close();
const floorUrl = `${pathToFileURL(floorPath).href}#${r.x},${r.y},${r.w},${r.h}`;

const runs = [
  {name: 'floor', url: floorUrl, start: async () => {}, shown: (p) => p.evaluate(() => window.floor.shown)},
  ...pagePaths.map((path, i) => ({
    name: `page${i || ''}`,
    url: pathToFileURL(path).href,
    start: startPage,
    shown: async (p) => (await stats(p)).shown,
  })),
];
const figures = runs.map(() => []);
for (let round = 1; round <= rounds; ++round) {
  for (const [i, run] of runs.entries()) figures[i].push(await measure(run.url, run.start, run.shown));
  console.error(`page_bench: round ${round} of ${rounds} done`);
}
await browser.close();

const median = (values) => {
  const v = values.slice().sort((a, b) => a - b),
    n = v.length;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
};
const rows = [
  ["all the browser's processes, % of a core", 'all'],
  ['  renderer', 'renderer'],
  ['  GPU process', 'gpu-process'],
  ['  browser and the rest', 'other'],
  ['pictures drawn a second', 'shown'],
];
console.log(
  `Medians of ${rounds} runs of ${seconds} s each, headless Chromium, ${width}x${height} ` +
    `(picture ${r.w}x${r.h}), ${execFileSync('nproc', {encoding: 'utf8'}).trim()} cores:`,
);
console.log(`${''.padEnd(42)}${runs.map((run) => run.name.padStart(10)).join('')}`);
for (const [label, key] of rows)
  console.log(
    `${label.padEnd(42)}${figures
      .map((f) =>
        median(f.map((x) => x[key]))
          .toFixed(1)
          .padStart(10),
      )
      .join('')}`,
  );
// The ratio within each round, then its median.
console.log(
  `${'all processes, ratio to the floor'.padEnd(42)}${''.padStart(10)}` +
    figures
      .slice(1)
      .map((f) =>
        median(f.map((x, k) => x.all / figures[0][k].all))
          .toFixed(2)
          .padStart(10),
      )
      .join(''),
);
pagePaths.forEach((path, i) => console.log(`page${i || ''}: ${path}`));

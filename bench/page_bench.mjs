// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's processor time beside its floors (page_floor.html) in
// headless Chromium, headless Firefox ESR and WebKitGTK's MiniBrowser (on an
// Xvfb of its own), for bench/page_bench.sh, which documents the use:
//   node page_bench.mjs SECONDS ROUNDS WIDTHxHEIGHT BROWSERS FLOOR WORK PAGE...
// BROWSERS is a comma-separated list of chromium, firefox and webkit; WORK is
// the page with the simple floor's drawing (page_floor_presenter.js). Within
// each round, in each engine, the two floors, WORK and then each page given
// run for SECONDS, each in a fresh browser that plays on a PulseAudio null sink of
// this script's own: a page from a click on it (its start gesture) and its
// first frame, plus a second to settle. The figure is the processor time of
// all the browser's processes over that time (its X server's too, for
// WebKit), in % of one core, split by the kind of process, and the pictures
// drawn a second; the medians over the rounds are printed, and the medians
// of each page's ratio to each floor and to WORK within a round.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {createRequire} from 'node:module';
import {loadavg, tmpdir} from 'node:os';
import {basename, dirname, join} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {startPulse, within} from '../frontends/web/tests/harness.mjs';
import {launchWebKit} from '../frontends/web/tests/webkit.mjs';

const top = join(dirname(fileURLToPath(import.meta.url)), '..');
// The page's tests bring the browsers' drivers; the benchmark uses theirs.
const require = createRequire(join(top, 'frontends/web/tests/package.json'));

const [seconds, rounds, size, engineList, floorPath, workPath, ...pagePaths] = process.argv.slice(2);
const [width, height] = size.split('x').map(Number);
const tick = Number(execFileSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const scratch = mkdtempSync(join(tmpdir(), 'sunbriar-page-bench-'));

// The sound device of every browser: a PulseAudio server with a null sink,
// not counted in the figures (it is the machine's, not the browser's).
const pulse = await startPulse(join(scratch, 'pulse'));

const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];
const viewport = {width, height};

// Each engine: its name in the figures, how it is launched (a browser with
// open(url) -> page and close()), and the kind of each of its processes
// (from its command line and its program's name): the page's own process
// (its scripts, its worker and its worklet), the one that composes and
// shows the page (Chromium's GPU process; for WebKitGTK, MiniBrowser's own
// process and the X server), or the rest.
const engines = {
  chromium: {
    name: 'headless Chromium',
    async launch() {
      const {chromium} = require('playwright-core');
      const browser = await chromium.launch({
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: CHROMIUM_ARGS,
        env: {...process.env, PULSE_SERVER: pulse.server},
      });
      return {
        async open(url) {
          const context = await browser.newContext({viewport, deviceScaleFactor: 1});
          const page = await context.newPage();
          const calling = calls(page);
          await page.goto(url);
          return calling;
        },
        close: () => browser.close(),
      };
    },
    kind(cmd) {
      // Chromium rewrites its command line as one line: split at spaces too.
      const type = cmd.split(/[\0 ]/).find((a) => a.startsWith('--type='));
      return type === '--type=renderer' ? 'page' : type === '--type=gpu-process' ? 'show' : 'rest';
    },
    show: 'GPU process',
  },
  firefox: {
    name: 'headless Firefox ESR',
    async launch() {
      const puppeteer = require('puppeteer-core');
      const browser = await puppeteer.launch({
        browser: 'firefox',
        headless: true,
        executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
        env: {...process.env, PULSE_SERVER: pulse.server},
        protocolTimeout: 30000,
      });
      return {
        async open(url) {
          const page = await browser.newPage();
          await page.setViewport(viewport);
          const calling = calls(page);
          await page.goto(url);
          return calling;
        },
        // A Firefox that stopped answering is ended.
        close: () =>
          within('closing Firefox', browser.close(), 20000).catch(() => browser.process()?.kill('SIGKILL')),
      };
    },
    // Firefox's children are -contentproc, their kind the last argument
    // ("tab" for a page's); headless, the parent composes the page. Those
    // forked from its fork server have their command line as one line.
    kind(cmd) {
      const args = cmd.split(/[\0 ]/).filter(Boolean);
      if (!args.includes('-contentproc')) return basename(args[0] || '') === 'firefox-esr' ? 'show' : 'rest';
      return args[args.length - 1] === 'tab' ? 'page' : 'rest';
    },
    show: 'the parent process',
  },
  webkit: {
    name: 'WebKitGTK MiniBrowser under Xvfb',
    async launch() {
      const browser = await launchWebKit({sound: pulse.server});
      return {
        async open(url) {
          return browser.open(url, viewport);
        },
        close: () => browser.close(),
      };
    },
    kind(cmd, comm) {
      const program = basename(cmd.split('\0')[0]);
      if (program === 'WebKitWebProcess' || comm === 'WebKitWebProces') return 'page';
      if (program === 'MiniBrowser' || program === 'Xvfb') return 'show';
      return 'rest';
    },
    show: 'MiniBrowser and the X server',
  },
};

// A Playwright or puppeteer page's calls, as WebKit's harness gives them:
// evaluate(fn, arg), click(x, y), and check(), which throws on any error the
// page reported.
function calls(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  return {
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    click: (x, y) => page.mouse.click(x, y),
    async check() {
      if (errors.length) throw new Error(errors.join('; '));
    },
  };
}

// Every process below this one but the sound server: its command line, its
// program's name and its processor time so far, in clock ticks.
function processes() {
  const parent = new Map(),
    seen = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(f[1]));
      seen.set(Number(name), {
        ticks: Number(f[11]) + Number(f[12]),
        comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
      });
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
    if (!below(pid) || s.comm === 'pulseaudio') continue;
    try {
      out.set(pid, {...s, cmd: readFileSync(`/proc/${pid}/cmdline`, 'utf8')});
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// % of one core by kind of process, and in all, between two snapshots. A
// process that started in between counts from zero; one that ended is lost.
function usage(engine, a, b, wallMs) {
  const per = {all: 0, page: 0, show: 0, rest: 0};
  for (const [pid, p] of b) {
    const before = a.get(pid);
    const ticks = p.ticks - (before && before.cmd === p.cmd ? before.ticks : 0);
    const pct = (100 * ticks) / tick / (wallMs / 1000);
    per.all += pct;
    per[engine.kind(p.cmd, p.comm)] += pct;
  }
  return per;
}

// One measured run of a page in a fresh browser of the engine; start(page)
// brings it to where it is measured, shown(page) counts its pictures drawn so
// far.
async function measureOnce(engine, url, start, shown) {
  const browser = await engine.launch();
  try {
    const page = await browser.open(url);
    await start(page);
    await sleep(1000);
    const a = processes(),
      t0 = performance.now(),
      s0 = await shown(page);
    await sleep(seconds * 1000);
    const b = processes(),
      t1 = performance.now(),
      s1 = await shown(page);
    await page.check();
    return Object.assign(usage(engine, a, b, t1 - t0), {shown: (s1 - s0) / ((t1 - t0) / 1000)});
  } finally {
    await browser.close();
    await sleep(500); // the closed browser's processes wind down
  }
}

// The same, a run that fails (a browser that stops answering: Firefox now and
// then does as a page's sound starts) run again in a fresh browser, up to
// twice; the runs taken again are counted.
const again = {};
async function measure(name, url, start, shown) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await measureOnce(engines[name], url, start, shown);
    } catch (e) {
      if (attempt >= 3) throw e;
      again[name] = (again[name] || 0) + 1;
      console.error(`page_bench: ${name}, ${url}: ${e.message.split('\n')[0]}; once more`);
    }
  }
}

async function until(page, fn, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await page.evaluate(fn))) {
    if (Date.now() > end) throw new Error(`not in ${ms / 1000} s: ${fn}`);
    await sleep(20);
  }
}
const stats = (page) => page.evaluate(() => window.sunbriar.live.stats());
async function startPage(page) {
  await until(page, () => window.sunbriar?.live?.stats().state === 'waiting');
  await page.click(width / 2, height / 2);
  await until(page, () => window.sunbriar.live.stats().firstFrameAt !== null);
}

const names = engineList.split(',');
for (const name of names)
  if (!engines[name]) throw new Error(`page_bench: no engine ${name} (chromium, firefox, webkit)`);

// The floors show their picture where the page shows its own.
const probe = await engines.chromium.launch();
const r = (await stats(await probe.open(pathToFileURL(pagePaths[0]).href))).picture;
await probe.close();
const floorUrl = (kind) => `${pathToFileURL(floorPath).href}#${kind},${r.x},${r.y},${r.w},${r.h}`;
const floorShown = (p) => p.evaluate(() => window.floor.shown);
const pageShown = async (p) => (await stats(p)).shown;
const runs = [
  {name: 'floor', url: floorUrl('all'), start: async () => {}, shown: floorShown},
  {name: 'simple', url: floorUrl('band'), start: async () => {}, shown: floorShown},
  {name: '+work', url: pathToFileURL(workPath).href, start: startPage, shown: pageShown},
  ...pagePaths.map((path, i) => ({
    name: `page${i || ''}`,
    url: pathToFileURL(path).href,
    start: startPage,
    shown: pageShown,
  })),
];
const floors = 3;

const load = [loadavg()[0]];
const figures = Object.fromEntries(names.map((name) => [name, runs.map(() => [])]));
try {
  for (let round = 1; round <= rounds; ++round) {
    for (const name of names)
      for (const [i, run] of runs.entries())
        figures[name][i].push(await measure(name, run.url, run.start, run.shown));
    load.push(loadavg()[0]);
    console.error(`page_bench: round ${round} of ${rounds} done`);
  }
} finally {
  pulse.stop();
  // The sound server may still be writing there as it ends.
  await sleep(200);
  rmSync(scratch, {recursive: true, force: true, maxRetries: 5});
}

const median = (values) => {
  const v = values.slice().sort((a, b) => a - b),
    n = v.length;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
};
const column = (s) => s.padStart(10);
console.log(
  `Medians of ${rounds} runs of ${seconds} s each, ${width}x${height} (picture ${r.w}x${r.h}), ` +
    `${execFileSync('nproc', {encoding: 'utf8'}).trim()} cores, load ${Math.min(...load).toFixed(1)} to ` +
    `${Math.max(...load).toFixed(1)} (1-minute average after each round).`,
);
console.log(
  "floor: every pixel changed, enlarged smoothly; simple: the band's rows, enlarged pixelated; " +
    "+work: the page with the simple floor's drawing.",
);
for (const name of names) {
  const engine = engines[name],
    f = figures[name];
  console.log(
    `\n${engine.name}${''.padEnd(Math.max(0, 44 - engine.name.length))}${runs.map((run) => column(run.name)).join('')}`,
  );
  const rows = [
    ['all the processes, % of a core', 'all'],
    ["  the page's process", 'page'],
    [`  ${engine.show}`, 'show'],
    ['  the rest', 'rest'],
    ['pictures drawn a second', 'shown'],
  ];
  for (const [label, key] of rows)
    console.log(`${label.padEnd(44)}${f.map((x) => column(median(x.map((y) => y[key])).toFixed(1))).join('')}`);
  if (again[name]) console.log(`(${again[name]} runs failed and were taken again in a fresh browser)`);
  // The ratios within each round, then their medians.
  for (let k = 0; k < floors; ++k) {
    console.log(
      `${`all processes, ratio to ${runs[k].name}`.padEnd(44)}${''.padStart(10 * floors)}` +
        f
          .slice(floors)
          .map((x) => column(median(x.map((y, j) => y.all / f[k][j].all)).toFixed(2)))
          .join(''),
    );
  }
}
pagePaths.forEach((path, i) => console.log(`page${i || ''}: ${path}`));

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's processor time beside its floors (page_floor.html) in
// headless Chromium, headless Firefox ESR and WebKitGTK's MiniBrowser (on an
// Xvfb of its own), for bench/page_bench.sh, which documents the use:
//   node page_bench.mjs SECONDS ROUNDS WIDTHxHEIGHT BROWSERS FLOOR WORK PAGE...
// BROWSERS is a comma-separated list of chromium, firefox and webkit; WORK is
// the page with the simple floor's drawing (page_floor_presenter.js). Within
// each round, in each engine, the two floors, WORK and then each page given
// run for SECONDS, each in a fresh browser (bench/browsers.mjs) that plays on
// a PulseAudio null sink of this script's own (Chromium on its own): a page from a click on it (its start gesture) and its
// first frame, plus a second to settle. The figure is the processor time of
// all the browser's processes over that time (its X server's too, for
// WebKit), in % of one core, split by the kind of process (the page's by its
// threads' names too), and the pictures
// drawn a second; the medians over the rounds are printed, and the medians
// of each page's ratio to each floor and to WORK within a round.
import {execFileSync} from 'node:child_process';
import {readdirSync, readFileSync} from 'node:fs';
import {loadavg} from 'node:os';
import {basename} from 'node:path';
import {pathToFileURL} from 'node:url';

import {within} from '../frontends/web/tests/harness.mjs';
import {BROWSERS, openPage, sleep, soundServer} from './browsers.mjs';

const [seconds, rounds, size, engineList, floorPath, workPath, ...pagePaths] = process.argv.slice(2);
const [width, height] = size.split('x').map(Number);
const tick = Number(execFileSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}));
const names = engineList.split(',');
for (const name of names)
  if (!BROWSERS.includes(name)) throw new Error(`page_bench: no browser ${name} (${BROWSERS.join(', ')})`);

// The sound device of Firefox and WebKit.
const sound = await soundServer('sunbriar-page-bench-');

const viewport = {width, height};

// Each browser: its name in the figures and the kind of each of its
// processes (from its command line and its program's name): the page's own
// process (its scripts, its worker and its worklet), the one that composes
// and shows the page, or the rest.
const engines = {
  chromium: {
    name: 'headless Chromium',
    kind(cmd) {
      // Chromium rewrites its command line as one line: split at spaces too.
      const type = cmd.split(/[\0 ]/).find((a) => a.startsWith('--type='));
      return type === '--type=renderer' ? 'page' : type === '--type=gpu-process' ? 'show' : 'rest';
    },
    show: 'GPU process',
  },
  firefox: {
    name: 'headless Firefox ESR',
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
    kind(cmd, comm) {
      const program = basename(cmd.split('\0')[0]);
      if (program === 'WebKitWebProcess' || comm === 'WebKitWebProces') return 'page';
      if (program === 'MiniBrowser' || program === 'Xvfb') return 'show';
      return 'rest';
    },
    show: 'MiniBrowser and the X server',
  },
};

// A step in a page, which fails after 20 s: a browser that stops answering.
const call = (page, fn) => page.call('a call into the page', fn, undefined, 20000);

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
      out.set(pid, {...s, cmd: readFileSync(`/proc/${pid}/cmdline`, 'utf8'), threads: threads(pid)});
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// The threads of process `pid`: each one's name and processor time so far.
function threads(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(tid, {
        comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
        ticks: Number(f[11]) + Number(f[12]),
      });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// % of one core by kind of process, and in all, between two snapshots. A
// process that started in between counts from zero; one that ended is lost.
function usage(engine, a, b, wallMs) {
  const per = {all: 0, page: 0, show: 0, rest: 0, threads: {}};
  const pct = (ticks) => (100 * ticks) / tick / (wallMs / 1000);
  for (const [pid, p] of b) {
    const before = a.get(pid);
    const same = before && before.cmd === p.cmd;
    const kind = engine.kind(p.cmd, p.comm);
    per.all += pct(p.ticks - (same ? before.ticks : 0));
    per[kind] += pct(p.ticks - (same ? before.ticks : 0));
    if (kind !== 'page') continue;
    // The page's process by thread, by name (threads of one name together).
    for (const [tid, t] of p.threads) {
      const was = same ? before.threads.get(tid) : undefined;
      const name = t.comm.replace(/[0-9]+$/, '#');
      per.threads[name] = (per.threads[name] || 0) + pct(t.ticks - (was && was.comm === t.comm ? was.ticks : 0));
    }
  }
  return per;
}

// One measured run of a page in a fresh browser of the engine; start(page)
// brings it to where it is measured, shown(page) counts its pictures drawn so
// far.
async function measureOnce(name, url, start, shown) {
  const page = await openPage(name, url, {sound: sound.server, viewport});
  try {
    await start(page);
    await sleep(1000);
    const a = processes(),
      t0 = performance.now(),
      s0 = await shown(page);
    await sleep(seconds * 1000);
    const b = processes(),
      t1 = performance.now(),
      s1 = await shown(page);
    const errors = await page.errors();
    if (errors.length) throw new Error(`the page reported errors: ${errors.join('; ')}`);
    return Object.assign(usage(engines[name], a, b, t1 - t0), {shown: (s1 - s0) / ((t1 - t0) / 1000)});
  } finally {
    await within('closing the browser', page.close(), 30000).catch(() => {});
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
      return await measureOnce(name, url, start, shown);
    } catch (e) {
      if (attempt >= 3) throw e;
      again[name] = (again[name] || 0) + 1;
      console.error(`page_bench: ${name}, ${url}: ${e.message.split('\n')[0]}; once more`);
    }
  }
}

async function until(page, fn, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await call(page, fn))) {
    if (Date.now() > end) throw new Error(`not in ${ms / 1000} s: ${fn}`);
    await sleep(20);
  }
}
const stats = (page) => call(page, () => window.sunbriar.live.stats());
async function startPage(page) {
  await until(page, () => window.sunbriar?.live?.stats().state === 'waiting');
  await page.click(width / 2, height / 2);
  await until(page, () => window.sunbriar.live.stats().firstFrameAt !== null);
}

const load = [loadavg()[0]];
// The first three runs are the floors and +work, the pages' measures.
const floors = 3;
let r, runs, figures;
try {
  // The floors show their picture where the page shows its own.
  const probe = await openPage('chromium', pathToFileURL(pagePaths[0]).href, {viewport});
  r = (await stats(probe)).picture;
  await probe.close();
  const floorUrl = (kind) => `${pathToFileURL(floorPath).href}#${kind},${r.x},${r.y},${r.w},${r.h}`;
  const floorShown = (p) => call(p, () => window.floor.shown);
  const pageShown = async (p) => (await stats(p)).shown;
  runs = [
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
  figures = Object.fromEntries(names.map((name) => [name, runs.map(() => [])]));
  for (let round = 1; round <= rounds; ++round) {
    for (const name of names)
      for (const [i, run] of runs.entries())
        figures[name][i].push(await measure(name, run.url, run.start, run.shown));
    load.push(loadavg()[0]);
    console.error(`page_bench: round ${round} of ${rounds} done`);
  }
} finally {
  await sound.close();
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
  // The page's process by thread: each name that takes half a percent or
  // more in some run's median.
  const names = [...new Set(f.flatMap((x) => x.flatMap((y) => Object.keys(y.threads))))];
  const byThread = names
    .map((n) => ({n, m: f.map((x) => median(x.map((y) => y.threads[n] || 0)))}))
    .filter(({m}) => Math.max(...m) >= 0.5)
    .sort((p, q) => Math.max(...q.m) - Math.max(...p.m));
  for (const {n, m} of byThread)
    console.log(`${`    thread ${n}`.padEnd(44)}${m.map((v) => column(v.toFixed(1))).join('')}`);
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

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// WebKit for the page's tests and the benchmarks: Debian's WebKitGTK, its
// MiniBrowser driven through WebKitWebDriver (a W3C WebDriver) by
// selenium-webdriver, on an X server of its own (Xvfb, on a free display)
// and, for sound, on whatever PulseAudio server the caller names.
//
//   const webkit = await launchWebKit({sound: 'unix:/path/to/socket'});
//   const page = await webkit.open(url, {width: 1280, height: 800});
//   await page.evaluate((arg) => ..., arg);   // the function runs in the page; may return a promise
//   await page.until('the start line', () => ...);
//   await page.click(640, 400); await page.press('Enter'); await page.tap(195, 422);
//   const png = await page.screenshot();
//   page.check();   // fails on any error the page reported since it was opened
//   await webkit.close();
//
// Each browser has a home of its own (its downloads land in
// webkit.downloads) and is ended with everything it started.
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

// Resolved from the tests' own modules, so that the benchmarks can import
// this file from outside them.
const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), 'package.json'));
const {Builder, Key} = require('selenium-webdriver');
const {Pointer} = require('selenium-webdriver/lib/input');

export const WEBKIT_DRIVER = process.env.WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
export const MINIBROWSER = process.env.MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const STEP_MS = 60000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `promise`, or a failure naming the step that did not finish in `ms`.
function within(step, promise, ms) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${step}: no answer in ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Xvfb on a display it picks itself: {display, stop}.
export async function startX(home) {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    env: {...process.env, HOME: home},
  });
  let stderr = '';
  x.stderr.on('data', (d) => {
    stderr += d;
  });
  const display = await within(
    'starting Xvfb',
    new Promise((resolve, reject) => {
      let out = '';
      x.stdio[3].on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(`:${out.trim()}`);
      });
      x.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
    }),
    20000,
  );
  return {display, stop: () => stopped(x)};
}

// A child ended, and waited for.
function stopped(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill();
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The driver listening on a free port: {url, process}. A port taken
// meanwhile by someone else makes it exit; another is tried.
async function startDriver(env) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const driver = spawn(WEBKIT_DRIVER, [`--port=${port}`], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    let stderr = '';
    driver.stderr.on('data', (d) => {
      stderr += d;
    });
    const url = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 200 && driver.exitCode === null; ++i) {
      const up = await fetch(`${url}/status`).then(
        (r) => r.ok,
        () => false,
      );
      if (up) return {url, process: driver};
      await sleep(25);
    }
    await stopped(driver);
    if (attempt >= 3) throw new Error(`${WEBKIT_DRIVER} did not start: ${stderr}`);
  }
}

// The keys that press() knows by name, as WebDriver's key codes; and
// those that WebDriver has none for, as X's key names, which xdotool types
// on the browser's display.
const KEYS = {
  Enter: Key.ENTER,
  Escape: Key.ESCAPE,
  Shift: Key.SHIFT,
  Control: Key.CONTROL,
  Alt: Key.ALT,
  Space: ' ',
  F11: Key.F11,
};
const X_KEYS = {PrintScreen: 'Print'};

// A browser: `sound` is the PulseAudio server to play on (PULSE_SERVER's
// form), or null for none at all; `env`, more of the browser's environment.
export async function launchWebKit({sound = null, env: extra = {}} = {}) {
  const home = mkdtempSync(join(tmpdir(), 'sunbriar-webkit-'));
  const downloads = join(home, 'Downloads');
  mkdirSync(downloads);
  // The browser saves its downloads in the user's download folder.
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const x = await startX(home);
  const env = {
    ...process.env,
    DISPLAY: x.display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_RUNTIME_DIR: home,
    PULSE_SERVER: sound || `unix:${join(home, 'no-sound-server')}`,
    ...extra,
  };
  delete env.WAYLAND_DISPLAY;
  let driver = null,
    session = null;
  const close = async () => {
    await session?.quit().catch(() => {});
    if (driver) {
      // The driver and the browser it started, with their helpers.
      try {
        process.kill(-driver.process.pid, 'SIGTERM');
      } catch {
        // gone already
      }
      await stopped(driver.process);
    }
    await x.stop();
    rmSync(home, {recursive: true, force: true});
  };
  try {
    driver = await startDriver(env);
    session = await within(
      'starting MiniBrowser',
      new Builder()
        .usingServer(driver.url)
        .withCapabilities({
          browserName: 'MiniBrowser',
          'webkitgtk:browserOptions': {binary: MINIBROWSER, args: ['--automation']},
        })
        .build(),
      STEP_MS,
    );
    await session.manage().setTimeouts({script: 300000, pageLoad: STEP_MS});
  } catch (e) {
    await close();
    throw e;
  }
  return {
    session,
    display: x.display,
    downloads,
    // The names of the files downloaded so far.
    downloaded: () =>
      readdirSync(downloads)
        .filter((f) => !f.endsWith('.wkdownload'))
        .sort(),
    open: (url, viewport) => openPage(session, x.display, url, viewport),
    close,
  };
}

// Waits for the intro's page's scripts to have run (it sets window.sunbriar
// at once; a page without its start line, as the benches' floor pages, is
// not waited for). Once in a CI run WebKit had a page open whose
// scripts had not run 10 s later; that page is opened again, and said.
async function scriptsRun(session, url) {
  const ran = () =>
    session.executeScript(
      'return [document.readyState, !document.getElementById("start") || typeof window.sunbriar !== "undefined"];',
    );
  for (let attempt = 1; ; ++attempt) {
    let state = null;
    for (const end = Date.now() + 10000; Date.now() < end; await sleep(20)) {
      state = await within('the page starting', ran(), STEP_MS);
      if (state[1]) return;
    }
    if (attempt === 2) throw new Error(`the page's scripts did not run (${state[0]}), twice`);
    console.log(`# WebKit: the page's scripts had not run 10 s after it opened (${state[0]}); opening it again`);
    await within(`opening ${url} again`, session.get(url), STEP_MS);
  }
}

// The page at `url` in the browser's window, its viewport of the size
// given. The page's errors (uncaught, unhandled rejections, console.error)
// are kept from the moment it has loaded on.
async function openPage(session, display, url, {width = 1280, height = 800} = {}) {
  const call = async (step, fn, arg, ms = STEP_MS) => {
    const r = await within(
      step,
      session.executeAsyncScript(
        `
      const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn})(arguments[0])).then((value) => done({value}),
        (e) => done({error: e && e.name ? e.name + ': ' + e.message : String(e)}));`,
        arg,
      ),
      ms,
    );
    if (r.error !== undefined) throw new Error(r.error);
    return r.value;
  };
  // The window sized so that the page's viewport comes out as asked.
  await session.manage().window().setRect({x: 0, y: 0, width, height});
  await within(`opening ${url}`, session.get(url), STEP_MS);
  await scriptsRun(session, url);
  const inner = await call('the viewport', () => [innerWidth, innerHeight]);
  if (inner[0] !== width || inner[1] !== height) {
    const rect = await session.manage().window().getRect();
    await session
      .manage()
      .window()
      .setRect({width: rect.width + width - inner[0], height: rect.height + height - inner[1]});
    for (let i = 0; i < 100; ++i) {
      const now = await call('the viewport', () => [innerWidth, innerHeight]);
      if (now[0] === width && now[1] === height) break;
      await sleep(20);
    }
  }
  await call("watching the page's errors", () => {
    window.__errors = [];
    window.addEventListener('error', (e) => window.__errors.push(`page error: ${e.message}`));
    window.addEventListener('unhandledrejection', (e) => window.__errors.push(`unhandled rejection: ${e.reason}`));
    const error = console.error.bind(console);
    console.error = (...args) => {
      window.__errors.push(`console error: ${args.join(' ')}`);
      error(...args);
    };
  });
  const pointer = (type, x, y, times = 1) => {
    const actions = session.actions({async: true});
    const device = type === 'mouse' ? actions.mouse() : new Pointer(`${type}-${Date.now()}`, type);
    const steps = [device.move({x: Math.round(x), y: Math.round(y)})];
    for (let i = 0; i < times; ++i) steps.push(device.press(), device.release());
    return within(`${type} at ${x},${y}`, actions.insert(device, ...steps).perform(), STEP_MS);
  };
  return {
    evaluate: (fn, arg) => call(`evaluate(${String(fn).slice(0, 80)})`, fn, arg, 300000),
    call,
    // Polls `fn` in the page until it returns something true. A poll that
    // throws (the page's scripts not yet there just after it opens) counts
    // as not yet; the last error is named if it never does.
    async until(step, fn, ms = 10000) {
      const end = Date.now() + ms;
      for (;;) {
        let error;
        try {
          const v = await call(step, fn, undefined, ms + STEP_MS);
          if (v) return v;
        } catch (e) {
          error = e;
        }
        if (Date.now() > end) {
          // Where the browser is, to tell a page that never started from one
          // that is slow.
          const where = await call('where the page is', () =>
            JSON.stringify({url: location.href, state: document.readyState, page: window.sunbriar}),
          ).catch((e) => e.message);
          throw new Error(`${step}: not in ${ms / 1000} s${error ? ` (${error.message})` : ''}; ${where}`);
        }
        await sleep(10);
      }
    },
    click: (x, y) => pointer('mouse', x, y),
    dblclick: (x, y) => pointer('mouse', x, y, 2),
    tap: (x, y) => pointer('touch', x, y),
    // A key by its name (KEYS, X_KEYS) or a character.
    press: (key) =>
      within(
        `pressing ${key}`,
        key in X_KEYS
          ? new Promise((resolve, reject) => {
              execFile('xdotool', ['key', X_KEYS[key]], {env: {...process.env, DISPLAY: display}}, (e) =>
                e ? reject(e) : resolve(),
              );
            })
          : // WebKitWebDriver now and then refuses a key's actions, with no
            // reason given, just after a page has opened: a second try takes.
            (async () => {
              const send = () =>
                session
                  .actions({async: true})
                  .keyDown(KEYS[key] ?? key)
                  .keyUp(KEYS[key] ?? key)
                  .perform();
              try {
                await send();
              } catch (e) {
                if (e.name !== 'WebDriverError') throw e;
                await sleep(200);
                await send();
              }
            })(),
        STEP_MS,
      ),
    screenshot: async () => Buffer.from(await within('a screenshot', session.takeScreenshot(), STEP_MS), 'base64'),
    errors: () => call("the page's errors", () => window.__errors),
    async check() {
      assert.deepEqual(await this.errors(), [], 'the page reported errors');
    },
  };
}

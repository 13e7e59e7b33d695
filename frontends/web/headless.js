// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's deterministic runs, for tests and tools (at #headless):
// window.sunbriar.run({keyAt, gus}) -> {frames: [{pixels, palette}], credit, wav},
// the same virtual-clock run as the native `--headless --key-at N --gus G`.
import {decodeUtf8, listen, pageWorker, replaceWorker} from './load.js';
import {cString, DEFAULT_CARD, machine, MAX_KEY_AT, MAX_RUN_FRAMES, parseCardBase} from './machine_facts.js';

// A card base as the native --gus takes it: its hex digits, as text (220,
// 0x220) or as a number written the same way (220), or "none" (or null).
// 0 stands for none.
function cardBase(gus) {
  if (gus === undefined) return DEFAULT_CARD;
  if (gus === null) return 0;
  let text;
  if (typeof gus === 'string') {
    text = gus;
  } else if (typeof gus === 'number' && Number.isInteger(gus) && gus >= 0) {
    text = String(gus);
  } else {
    throw new TypeError(
      `gus: expected the base port's hex digits as a string ('220') or a number (220), ` +
        `or 'none', not ${describe(gus)}`,
    );
  }
  const base = parseCardBase(text);
  if (base < 0) {
    throw new RangeError(
      `gus: ${cString(machine.sunbriar_card_base_expected())}, not ${describe(gus)}` +
        (typeof gus === 'number' ? ` (a number is read as hex digits: 0x${text})` : ''),
    );
  }
  return base;
}

// A value as a refusal names it: its type, and the value where it is short.
function describe(v) {
  if (v === null) return 'null';
  switch (typeof v) {
    case 'string':
      return `the string ${JSON.stringify(v.length > 40 ? v.slice(0, 40) + '...' : v)}`;
    case 'number':
      return `the number ${v}`;
    case 'bigint':
      return `the BigInt ${v}n`;
    case 'undefined':
      return 'undefined';
    case 'object':
      return Array.isArray(v) ? 'an array' : 'an object';
    default:
      return `a ${typeof v}`;
  }
}

let runs = Promise.resolve();

// One run at a time, in the order asked.
export function run(options) {
  const job = runs.then(() => runHeadless(options));
  runs = job.catch(() => {});
  return job;
}

async function runHeadless(options = {}) {
  if (options === null || typeof options !== 'object')
    throw new TypeError(`run: expected an options object such as {keyAt: 70, gus: '220'}, not ${describe(options)}`);
  const {keyAt, gus} = options;
  if (typeof keyAt !== 'number')
    throw new TypeError(`keyAt: expected a frame number (a Number, from 1), not ${describe(keyAt)}`);
  if (!Number.isInteger(keyAt) || keyAt < 1)
    throw new RangeError(`keyAt: expected a whole frame number from 1, not ${keyAt}`);
  if (keyAt > MAX_KEY_AT) {
    throw new RangeError(
      `keyAt: at most ${MAX_KEY_AT}, not ${keyAt}: the page holds a run of at most ` +
        `${MAX_RUN_FRAMES} frames in memory`,
    );
  }
  const base = cardBase(gus);
  const worker = await pageWorker();
  const m = await new Promise((resolve) => {
    listen(worker, resolve);
    worker.onerror = (e) => {
      e.preventDefault();
      resolve({failed: true, message: e.message || 'the worker failed'});
    };
    worker.postMessage({headless: true, keyAt, base});
  });
  worker.onerror = (e) => console.error(`sunbriar: ${e.message}`);
  if (m.failed) {
    replaceWorker();
    throw new Error(m.message);
  }
  return {frames: m.frames, credit: decodeUtf8(m.text), wav: m.wav};
}

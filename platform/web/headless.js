// The page's deterministic runs, for tests and tools (at #headless):
// window.sunbriar.run({keyAt, gus}) -> {frames: [{pixels, palette}], credit, wav},
// the same virtual-clock run as the native `--headless --key-at N --gus G`.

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
    throw new TypeError(`gus: expected the base port's hex digits as a string ('220') or a number (220), ` +
                        `or 'none', not ${describe(gus)}`);
  }
  const base = parseCardBase(text);
  if (base < 0) {
    throw new RangeError(`gus: expected a base port 200, 210, ..., 260 (hex) or none, not ${describe(gus)}` +
                         (typeof gus === 'number' ? ` (a number is read as hex digits: 0x${text})` : ''));
  }
  return base;
}

// A value as a refusal names it: its type, and the value where it is short.
function describe(v) {
  if (v === null) return 'null';
  switch (typeof v) {
    case 'string': return `the string ${JSON.stringify(v.length > 40 ? v.slice(0, 40) + '...' : v)}`;
    case 'number': return `the number ${v}`;
    case 'bigint': return `the BigInt ${v}n`;
    case 'undefined': return 'undefined';
    case 'object': return Array.isArray(v) ? 'an array' : 'an object';
    default: return `a ${typeof v}`;
  }
}

let runs = Promise.resolve();

// One run at a time, in the order asked.
function run(options = {}) {
  const job = runs.then(() => runHeadless(options));
  runs = job.catch(() => {});
  return job;
}

async function runHeadless({keyAt, gus} = {}) {
  if (!Number.isInteger(keyAt) || keyAt < 1 || keyAt > 2 ** 40)
    throw new RangeError(`keyAt: expected a frame number from 1, not ${keyAt}`);
  const base = cardBase(gus);
  const worker = await workerPromise;
  const m = await new Promise((resolve) => {
    listen(worker, resolve);
    worker.postMessage({headless: true, keyAt, base});
  });
  if (m.failed) throw new Error(m.message);
  return {frames: m.frames, credit: decodeUtf8(m.text), wav: m.wav};
}

// The page's deterministic runs, for tests and tools (at #headless):
// window.sunbriar.run({keyAt, gus}) -> {frames: [{pixels, palette}], credit, wav},
// the same virtual-clock run as the native `--headless --key-at N --gus G`.

const DEFAULT_CARD = 0x220;

// A card base as the native --gus takes it: a number, hex text (220, 0x220)
// or "none". 0 stands for none.
function cardBase(gus) {
  if (gus === undefined) return DEFAULT_CARD;
  if (gus === 'none' || gus === null) return 0;
  const v = typeof gus === 'number' ? gus : /^(0x)?[0-9a-f]+$/i.test(String(gus)) ? parseInt(gus, 16) : NaN;
  if (!(v >= 0x200 && v <= 0x260 && v % 0x10 === 0))
    throw new RangeError(`gus: expected a base port 200, 210, ..., 260 (hex) or none, not ${gus}`);
  return v;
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

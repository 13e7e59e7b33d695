// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's worker (worker.js, which holds the WebAssembly): started from
// its source and loaded with the module as soon as the page opens, and what
// it says back. The bundle carries the worker's source and the intro's
// WebAssembly, gzip-compressed.
import INTRO_WASM from 'built/intro.wasm.gz';
import WORKER_SOURCE from 'built/worker.txt';

// A script from its source, as a URL that a page opened from disk can load
// too: a Blob URL where the browser takes one, else a data: URL.
export async function load(source, use) {
  const blob = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
  try {
    return await use(blob);
  } catch {
    return use(dataUrl(source));
  } finally {
    URL.revokeObjectURL(blob);
  }
}

const dataUrl = (source) => `data:text/javascript,${encodeURIComponent(source)}`;

// An audio worklet's module from its source, into `context`. A page opened
// from disk has an opaque origin, whose Blob URLs a worklet may not load (and
// the browser says so on the console): there it starts from a data: URL,
// elsewhere from a Blob URL, then the other. A refusal of both, as under a
// Content-Security-Policy whose script-src allows neither, says so.
export async function loadWorklet(context, source) {
  const add = (url) => context.audioWorklet.addModule(url);
  try {
    if (location.protocol === 'file:') {
      try {
        return await add(dataUrl(source));
      } catch {
        return await load(source, add);
      }
    }
    return await load(source, add);
  } catch (e) {
    throw new Error(
      "the browser refused the sound's worklet (from a blob: or a data: URL), as under a " +
        `Content-Security-Policy whose script-src has neither (${e.message})`,
    );
  }
}

// The reason Emscripten's runtime gives when the module does not load, less
// its advice to the module's builder.
export const loadReason = (why) => why.replace(/[.\s]*Build with -s ASSERTIONS=1 for more info\.*\s*$/, '');

// A worker that has started (its script loaded and run), or a rejection.
function startWorker(url) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(url);
    worker.onmessage = (e) => {
      if (e.data.alive) resolve(worker);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      worker.terminate();
      reject(new Error(e.message || 'the worker did not start'));
    };
  });
}

// A worker loaded with the module; resolves once it is ready. A failure
// says, as a sentence for the page, what did not start.
async function loadWorker() {
  const stream = new Blob([INTRO_WASM]).stream().pipeThrough(new DecompressionStream('gzip'));
  const wasm = await new Response(stream).arrayBuffer();
  let worker;
  try {
    worker = await load(WORKER_SOURCE, startWorker);
  } catch (e) {
    console.error(`sunbriar: ${e.message}`);
    throw new Error(
      "The browser refused to start the intro's worker (from a blob: or a data: URL), as under a " +
        'Content-Security-Policy whose worker-src has no blob:.',
    );
  }
  await new Promise((resolve, reject) => {
    worker.onmessage = (e) => {
      if (e.data.ready) resolve();
      else if (e.data.loadFailed)
        reject(new Error(`The intro's WebAssembly did not load: ${loadReason(e.data.loadFailed)}.`));
    };
    worker.onerror = (e) => reject(new Error(`The intro's worker failed: ${e.message || 'no reason given'}.`));
    worker.postMessage({load: true, wasm}, [wasm]);
  }).catch((e) => {
    worker.terminate();
    throw e;
  });
  worker.onerror = (e) => console.error(`sunbriar: ${e.message}`);
  return worker;
}

let workerPromise = null;

// The page's worker, started on the first call (as the page opens). A run
// that failed in it may leave its module unusable: replaceWorker() starts a
// fresh one for what comes next.
export function pageWorker() {
  workerPromise ??= loadWorker();
  return workerPromise;
}

export function replaceWorker() {
  pageWorker().then(
    (w) => w.terminate(),
    () => {},
  );
  workerPromise = loadWorker();
}

// Messages from the worker go to `handle`; its reports of trouble become
// the page's errors.
export function listen(worker, handle) {
  worker.onmessage = (e) => {
    if (e.data.error) console.error(`sunbriar: ${e.data.error}`);
    else handle(e.data);
  };
}

// Asks `worker` for a PNG of a frame; answered through answer() with the
// worker's {pngMade: id, ...}.
const asked = new Map();
let lastAsked = 0;
export function askPng(worker, pixels, palette) {
  const id = ++lastAsked;
  return new Promise((resolve, reject) => {
    asked.set(id, {resolve, reject});
    worker.postMessage({png: id, pixels, palette});
  });
}
export function answerPng(m) {
  const a = asked.get(m.pngMade);
  asked.delete(m.pngMade);
  if (a && m.bytes) a.resolve(m.bytes);
  else if (a) a.reject(new Error(m.failure));
}

export function decodeUtf8(chunks) {
  const decoder = new TextDecoder();
  return chunks.map((c) => decoder.decode(c, {stream: true})).join('') + decoder.decode();
}

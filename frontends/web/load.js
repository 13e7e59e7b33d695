// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's worker (worker.js, which holds the WebAssembly): started from
// its source and loaded with the module as soon as the page opens, and what
// it says back.
//
// Set by the bundle before this script: SUNBRIAR_WASM (the WebAssembly,
// gzip-compressed, in base64), SUNBRIAR_WORKER and SUNBRIAR_WORKLET (the
// sources of the worker and of the audio worklet).

// A script from its source, as a URL that a page opened from disk can load
// too: a Blob URL where the browser takes one, else a data: URL.
async function load(source, use) {
  const blob = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
  try {
    return await use(blob);
  } catch (e) {
    return use(`data:text/javascript,${encodeURIComponent(source)}`);
  } finally {
    URL.revokeObjectURL(blob);
  }
}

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

// A worker loaded with the module; resolves once it is ready.
async function loadWorker() {
  const packed = Uint8Array.from(atob(SUNBRIAR_WASM), (c) => c.charCodeAt(0));
  const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('gzip'));
  const wasm = await new Response(stream).arrayBuffer();
  const worker = await load(SUNBRIAR_WORKER, startWorker);
  await new Promise((resolve, reject) => {
    worker.onmessage = (e) => {
      if (e.data.ready) resolve();
    };
    worker.onerror = (e) => reject(new Error(e.message || 'the worker failed'));
    worker.postMessage({load: true, wasm}, [wasm]);
  });
  worker.onerror = (e) => console.error(`sunbriar: ${e.message}`);
  return worker;
}

// The page's worker, started as the page opens. A run that failed in it may
// leave its module unusable: replaceWorker() starts a fresh one for what
// comes next.
let workerPromise = loadWorker();

function replaceWorker() {
  workerPromise.then((w) => w.terminate(), () => {});
  workerPromise = loadWorker();
}

// Messages from the worker go to `handle`; its reports of trouble become
// the page's errors.
function listen(worker, handle) {
  worker.onmessage = (e) => {
    if (e.data.error) console.error(`sunbriar: ${e.data.error}`);
    else handle(e.data);
  };
}

function decodeUtf8(chunks) {
  const decoder = new TextDecoder();
  return chunks.map((c) => decoder.decode(c, {stream: true})).join('') + decoder.decode();
}

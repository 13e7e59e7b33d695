// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What a browser must give the page for the intro to run, checked before
// anything of it starts, and the page's word when it cannot: on the page
// itself, in place of the start line, and as window.sunbriar.cannotRun (the
// reasons, for tests and tools).

// The smallest WebAssembly module: its header alone.
const EMPTY_MODULE = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);

// What this browser lacks, as sentences; none if it has all of it.
export function missing() {
  const lacks = [];
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.Module !== 'function') {
    lacks.push('This browser has no WebAssembly (or has it turned off).');
  } else {
    try {
      // WebKit compiles a module under such a policy, and refuses to make
      // an instance of it.
      new WebAssembly.Instance(new WebAssembly.Module(EMPTY_MODULE));
    } catch (e) {
      console.error(`sunbriar: ${e.message}`);
      lacks.push(
        "WebAssembly may not be compiled here, as under a Content-Security-Policy without 'wasm-unsafe-eval'.",
      );
    }
  }
  if (typeof Worker !== 'function') lacks.push('This browser has no Web Workers.');
  if (typeof DecompressionStream !== 'function') lacks.push('This browser has no DecompressionStream.');
  return lacks;
}

export function cannotRun(reasons) {
  const start = document.getElementById('start');
  start.hidden = false;
  start.textContent = ['The intro cannot run here.', ...reasons].join('\n');
  window.sunbriar = Object.assign(window.sunbriar || {}, {cannotRun: reasons});
  for (const r of reasons) console.error(`sunbriar: ${r}`);
}

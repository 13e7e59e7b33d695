// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's start: at #headless it offers window.sunbriar.run() for
// deterministic runs (headless.js) and runs nothing by itself; otherwise it
// waits for a click or a key and runs the intro live (live.js). The intro's
// worker is loaded at once, either way.
import {cannotRun} from './cannot_run.js';
import {run} from './headless.js';
import {liveMode} from './live.js';
import {pageWorker} from './load.js';

export function start() {
  const worker = pageWorker();
  if (location.hash === '#headless') {
    document.getElementById('start').textContent = 'headless';
    window.sunbriar = {run, ready: worker.then(() => true)};
    worker.catch((e) => cannotRun([e.message]));
  } else {
    liveMode();
  }
}

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's first script: what the browser lacks for the intro is checked
// before anything that needs it is even loaded (start.js and all it
// imports), so that a browser that cannot run it says why on the page.
import {cannotRun, missing} from './cannot_run.js';

const lacks = missing();
if (lacks.length > 0) {
  cannotRun(lacks);
} else {
  // A start that throws is the page's word too, not a rejection no one sees.
  import('./start.js')
    .then((m) => m.start())
    .catch((e) => cannotRun([`The page's scripts did not start: ${e.message}.`]));
}

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The keyboard on the live page: what starts the intro, what goes to the
// PC's keyboard (as keystrokes from pcKeymap, machine_facts.js), F11 and
// PrintScreen.
import {pcKeymap} from './machine_facts.js';

// `state()` is the run's state; `on.begin(e)` starts the intro,
// `on.key(keystroke, e)` hands a keystroke to it, `on.again()` goes back to
// the start line after the credit, `on.fullScreen()` switches full screen,
// `on.printScreen()` saves the frame on screen.
export function listenForKeys(state, on) {
  let startKey = null; // the key that started the intro, until it is let go

  function modifiers(e) {
    return {shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, caps: e.getModifierState('CapsLock')};
  }

  document.addEventListener('keydown', (e) => {
    if (e.code === 'F11') {
      e.preventDefault();
      if (!e.repeat) on.fullScreen();
      return;
    }
    // The PC's BIOS never puts Print Screen into the keyboard buffer, so it
    // does not end the intro; here it saves the frame on screen.
    if (e.code === 'PrintScreen') {
      e.preventDefault();
      if (!e.repeat && state() === 'running') on.printScreen();
      return;
    }
    if (state() === 'ended') {
      // The key after the credit, as at the start: a real key, once; but
      // Tab and a key on a link of the page (a screenshot to save) are the
      // browser's.
      if (e.code === 'Tab' || e.target instanceof HTMLAnchorElement) return;
      if (!e.repeat && pcKeymap(e.code, modifiers(e)) !== 0) {
        e.preventDefault();
        startKey = e.code;
        on.again();
      }
      return;
    }
    if (state() === 'waiting') {
      if (e.code === startKey) {
        // the key that ended the last run, still held
        e.preventDefault();
        return;
      }
      // A lone modifier or lock key is no key press, here as on the PC.
      if (pcKeymap(e.code, modifiers(e)) !== 0) {
        e.preventDefault();
        startKey = e.code;
        on.begin(e);
      }
      return;
    }
    if (state() !== 'running') return;
    if (e.code === startKey) {
      // the starting key, held: not a key for the intro
      e.preventDefault();
      return;
    }
    const keystroke = pcKeymap(e.code, modifiers(e));
    if (keystroke === 0) return;
    if (!e.ctrlKey && !e.metaKey) e.preventDefault();
    on.key(keystroke, e);
  });
  document.addEventListener('keyup', (e) => {
    if (e.code === startKey) startKey = null;
  });
}

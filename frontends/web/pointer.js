// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The mouse and the touch screen on the live page: a click or a tap starts
// the intro, a tap while it runs is its key, a double click switches full
// screen, and after the credit a click or a tap goes back to the start line.
//
// `state()` is the run's state; `on.begin(e)` starts the intro, `on.tap(e)`
// hands the tap's key to it, `on.again()` goes back to the start line,
// `on.fullScreen()` switches full screen.
export function listenForPointer(state, on) {
  let pointerType = 'mouse'; // of the last press
  document.addEventListener('pointerdown', (e) => {
    pointerType = e.pointerType;
    if (e.button !== 0 || (e.target instanceof Element && e.target.closest('a'))) return;
    if (state() === 'waiting') on.begin(e);
    else if (state() === 'running' && e.pointerType === 'touch') on.tap(e);
    else if (state() === 'ended') on.again();
  });
  // Taps are the intro's keys, not a double click.
  document.addEventListener('dblclick', () => {
    if (pointerType !== 'touch') on.fullScreen();
  });
}

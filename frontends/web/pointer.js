// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The mouse and the touch screen on the live page: a click or a tap starts
// the intro, a tap while it runs is its key, a double click switches full
// screen.
//
// `live` is the run's state; `on.begin(e)` starts the intro, `on.tap(e)`
// hands the tap's key to it, `on.fullScreen()` switches full screen.
export function listenForPointer(live, on) {
  let pointerType = 'mouse'; // of the last press
  document.addEventListener('pointerdown', (e) => {
    pointerType = e.pointerType;
    if (e.button !== 0) return;
    if (live.state === 'waiting') on.begin(e);
    else if (live.state === 'running' && e.pointerType === 'touch') on.tap(e);
  });
  // Taps are the intro's keys, not a double click.
  document.addEventListener('dblclick', () => {
    if (pointerType !== 'touch') on.fullScreen();
  });
}

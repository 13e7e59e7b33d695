// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Full screen on the live page: F11, a double click, and a tap that starts
// the intro on a phone or tablet. Where the browser has only the older
// webkit-prefixed form of the Fullscreen API (older Safari), that is used;
// where it has none (Safari on an iPhone), the page stays as it is, the
// picture filling the browser's viewport. Nothing here throws: a start that
// asks for full screen starts all the same.
const root = document.documentElement;

const fullScreenElement = () => document.fullscreenElement ?? document.webkitFullscreenElement ?? null;

export const isFullScreen = () => fullScreenElement() !== null;

// Calls the first of the methods `names` that `target` has; a promise it
// returns may reject, a refusal that changes nothing.
function call(target, names) {
  const name = names.find((n) => typeof target[n] === 'function');
  if (!name) return;
  try {
    const p = target[name]();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    // refused: the page stays as it is
  }
}

export function enterFullScreen() {
  call(root, ['requestFullscreen', 'webkitRequestFullscreen']);
}

export function exitFullScreen() {
  call(document, ['exitFullscreen', 'webkitExitFullscreen']);
}

export function toggleFullScreen() {
  if (isFullScreen()) exitFullScreen();
  else enterFullScreen();
}

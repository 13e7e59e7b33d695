// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Full screen on the live page: F11, a double click, and a tap that starts
// the intro on a phone or tablet.

export function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else enterFullScreen();
}

export function enterFullScreen() {
  document.documentElement.requestFullscreen().catch(() => {});
}

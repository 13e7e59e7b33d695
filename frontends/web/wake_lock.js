// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The screen kept lit while the intro runs. The browser lets go of the lock
// when the page is hidden; it is taken again when the page comes back.
// `live` is the run's state: the lock is held while live.state is
// 'running', and live.wakeLock says how it stands (none, held, released, or
// why it was refused).
export class ScreenLock {
  constructor(live) {
    this.live = live;
    this.lock = null;
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') this.hold();
    });
  }

  async hold() {
    const live = this.live;
    if (!navigator.wakeLock || live.state !== 'running' || this.lock) return;
    try {
      this.lock = await navigator.wakeLock.request('screen');
      live.wakeLock = 'held';
      this.lock.addEventListener('release', () => {
        this.lock = null;
        if (live.wakeLock === 'held') live.wakeLock = 'released';
      });
      if (live.state !== 'running') this.release();
    } catch (e) {
      live.wakeLock = `refused: ${e.message}`;
    }
  }

  release() {
    if (this.lock) this.lock.release().catch(() => {});
  }
}

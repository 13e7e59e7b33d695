// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live run: the start line ("click or press a key to start"), then the
// intro's frames on the canvas, its keys, its sound and the text screen with
// the credit; window.sunbriar.live for tests and tools.
//
// On a phone or tablet a tap starts the intro and takes the page to full
// screen, and a tap while it runs is its key (Escape, the key the window's
// close button gives natively). The screen is kept from going dark while the
// intro runs.

function liveMode() {
  const canvas = document.getElementById('screen');
  const start = document.getElementById('start');
  const presenter = new Presenter(canvas);
  const text = new TextScreen(document.getElementById('text'));
  const latest = {pixels: null, palette: null, serial: 0, presented: false};
  let drawn = 0, firstDrawn = false, mode = 'picture', sound = null, worker = null;
  let origin = null;   // the page's time (ms) at the intro's time zero
  let onScreen = null;   // the frame drawn last: {pixels, palette}
  let wakeLock = null;
  const output = [];

  const live = {
    state: 'loading',   // loading, waiting, running, ended
    gestureAt: null, firstFrameAt: null, keyAt: null, textAt: null, creditAt: null,
    frames: 0,          // frames the intro has begun (vertical retraces)
    shown: 0,           // pictures drawn on the canvas
    keys: [],           // keystrokes the intro's keyboard took
    screenshots: [],    // names of the frames saved with PrintScreen
    wakeLock: 'none',   // none, held, released, or why it was refused
    credit: '',
    exitCode: null,
  };

  function layout() {
    presenter.layout();
    if (!text.element.hidden) text.layout(presenter.rect);
    drawn = -1;   // a canvas that changed size is blank
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  let soundOpened;
  const soundPromise = new Promise((resolve) => { soundOpened = resolve; });
  function openSound() {
    sound = new SoundOut(() => origin);
    sound.ready.then((ok) => {
      if (!ok) return;
      // The worker sends the sound straight to the worklet.
      const channel = new MessageChannel();
      sound.node.port.postMessage({port: channel.port1}, [channel.port1]);
      worker.postMessage({sound: true, port: channel.port2}, [channel.port2]);
    });
    soundOpened(sound);
  }

  function animate() {
    if (live.state !== 'running') return;
    if (mode === 'picture' && latest.pixels && drawn !== latest.serial) {
      presenter.draw(latest.pixels, latest.palette);
      onScreen = {pixels: latest.pixels, palette: latest.palette};
      drawn = latest.serial;
      ++live.shown;
      if (latest.presented && !firstDrawn) {
        firstDrawn = true;
        live.firstFrameAt = performance.now();
        // Opening the sound device can hold up the page for tens of
        // milliseconds, so it waits until the first picture is up. The
        // gesture that started the intro still lets the page make sound.
        setTimeout(openSound, 0);
      }
    }
    requestAnimationFrame(animate);
  }

  function fromWorker(m) {
    if (m.frame) {
      latest.pixels = m.pixels;
      latest.palette = m.palette;
      latest.presented = latest.presented || m.presented;
      ++latest.serial;
      live.frames = m.retraces;
    } else if (m.textMode) {
      mode = 'text';
      live.textAt = performance.now();
      canvas.hidden = true;
      text.clear();
      text.element.hidden = false;
      text.layout(presenter.rect);
    } else if (m.console) {
      output.push(m.bytes);
      live.credit = decodeUtf8(output);
      text.clear();
      text.write(live.credit);
      live.creditAt = performance.now();
    } else if (m.keyTaken) {
      live.keys.push(m.keystroke);
    } else if (m.origin !== undefined) {
      origin = m.timeOrigin + m.origin - performance.timeOrigin;
    } else if (m.ended) {
      live.exitCode = m.code;
      live.state = 'ended';
      releaseWakeLock();
      // The sound has faded out; let the worklet play what it holds.
      soundPromise.then((s) => setTimeout(() => s.close(), 500));
    }
  }

  // The screen stays lit while the intro runs. The browser lets go of the
  // lock when the page is hidden; it is taken again when the page comes back.
  async function holdWakeLock() {
    if (!navigator.wakeLock || live.state !== 'running' || wakeLock) return;
    try {
      wakeLock = await navigator.wakeLock.request('screen');
      live.wakeLock = 'held';
      wakeLock.addEventListener('release', () => {
        wakeLock = null;
        if (live.wakeLock === 'held') live.wakeLock = 'released';
      });
      if (live.state !== 'running') releaseWakeLock();
    } catch (e) {
      live.wakeLock = `refused: ${e.message}`;
    }
  }

  function releaseWakeLock() {
    if (wakeLock) wakeLock.release().catch(() => {});
  }

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') holdWakeLock();
  });

  function printScreen() {
    if (mode !== 'picture' || !onScreen) return;
    saveScreenshot(onScreen.pixels, onScreen.palette).then((name) => live.screenshots.push(name),
                                                          (e) => console.error(`sunbriar: no screenshot: ${e.message}`));
  }

  function begin(e) {
    if (live.state !== 'waiting') return;
    live.state = 'running';
    live.gestureAt = e.timeStamp;
    start.hidden = true;
    if (e.pointerType === 'touch' && !document.fullscreenElement)
      document.documentElement.requestFullscreen().catch(() => {});
    holdWakeLock();
    listen(worker, fromWorker);
    worker.postMessage({live: true, base: DEFAULT_CARD});
    requestAnimationFrame(animate);
  }

  listenForKeys(live, {
    begin,
    key: (keystroke) => worker.postMessage({key: true, keystroke}),
    fullScreen: toggleFullScreen,
    printScreen,
  });
  const tapKeystroke = pcKeymap('Escape', {});
  let pointerType = 'mouse';   // of the last press
  document.addEventListener('pointerdown', (e) => {
    pointerType = e.pointerType;
    if (e.button !== 0) return;
    if (live.state === 'waiting') {
      begin(e);
    } else if (live.state === 'running' && e.pointerType === 'touch') {
      if (live.keyAt === null) live.keyAt = e.timeStamp;
      worker.postMessage({key: true, keystroke: tapKeystroke});
    }
  });
  // A double click switches full screen; taps are the intro's keys.
  document.addEventListener('dblclick', () => {
    if (pointerType !== 'touch') toggleFullScreen();
  });
  window.addEventListener('resize', layout);

  // The canvas is laid out and drawn on (black) before the start, so that
  // its first frame comes without that cost.
  layout();
  presenter.draw(new Uint8Array(64000), new Uint8Array(768));

  window.sunbriar = {
    live: {
      stats: () => Object.assign({}, live, {keys: live.keys.slice(), screenshots: live.screenshots.slice(),
                                            now: performance.now(), origin,
                                            picture: Object.assign({}, presenter.rect),
                                            sound: sound ? sound.stats() : null}),
      // What the worklet plays from the card's output between the starts
      // of frames `from` and `to` (vertical retraces, from 1):
      // {rate, left, right, underruns, skips}.
      recordSound: (from, to) => soundPromise.then((s) => s.ready.then(() => {
        if (!s.node) throw new Error('no sound');
        return s.record(retraceFrame(from), retraceFrame(to));
      })),
    },
    keystroke: (code, mods = {}) => pcKeymap(code, mods),
  };

  workerPromise.then((w) => {
    worker = w;
    live.state = 'waiting';
    start.textContent = 'click or press a key to start';
  }, (e) => {
    start.textContent = 'this browser cannot run the intro';
    console.error(`sunbriar: ${e.message}`);
  });
}

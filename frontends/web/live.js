// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live run: the start line ("click or press a key to start", or "tap to
// start" on a touch screen with no mouse), then the intro's frames on the
// canvas, its keys, its sound and the text screen with the credit;
// window.sunbriar.live for tests and tools.
//
// On a phone or tablet a tap starts the intro and takes the page to full
// screen, and a tap while it runs is its key (Escape, the key the window's
// close button gives natively). The screen is kept from going dark while the
// intro runs.
import {cannotRun} from './cannot_run.js';
import {enterFullScreen, isFullScreen, toggleFullScreen} from './full_screen.js';
import {listenForKeys} from './keys.js';
import {decodeUtf8, listen, pageWorker} from './load.js';
import {DEFAULT_CARD, PALETTE_BYTES, pcKeymap, retraceFrame, SCREEN_BYTES} from './machine_facts.js';
import {listenForPointer} from './pointer.js';
import {Presenter} from './presenter.js';
import {saveScreenshot} from './screenshot.js';
import {SoundOut} from './sound_out.js';
import {TextScreen} from './text_screen.js';
import {ScreenLock} from './wake_lock.js';

// A touch screen and no mouse or touchpad, as on a phone or a tablet: most
// likely no keyboard either (a browser does not say).
const touchOnly = () => navigator.maxTouchPoints > 0 && !matchMedia('(any-pointer: fine)').matches;

// What window.sunbriar.live.stats() reports of the run.
function runState() {
  return {
    state: 'loading', // loading, waiting, running, ended; failed if the intro cannot run here
    gestureAt: null,
    gesture: null, // what started the intro: 'key', or the pointer's type ('mouse', 'touch', 'pen')
    firstFrameAt: null,
    keyAt: null,
    textAt: null,
    creditAt: null,
    frames: 0, // frames the intro has begun (vertical retraces)
    shown: 0, // pictures drawn on the canvas
    keys: [], // keystrokes the intro's keyboard took
    screenshots: [], // names of the frames saved with PrintScreen
    wakeLock: 'none', // none, held, released, or why it was refused
    credit: '',
    exitCode: null,
  };
}

// The intro's picture on the canvas, drawn once a display refresh: the
// latest frame the worker sent, if it is not on the canvas yet.
class Screen {
  constructor(canvas) {
    this.presenter = new Presenter(canvas);
    this.latest = {pixels: null, palette: null, number: 0, serial: 0, presented: false};
    this.drawn = 0; // the serial of the frame on the canvas; -1 when it is blank
    this.onScreen = null; // the frame drawn last: {pixels, palette, number}
  }

  // A frame from the worker, for the next refresh.
  take(m) {
    const l = this.latest;
    l.pixels = m.pixels;
    l.palette = m.palette;
    l.number = m.retraces;
    l.presented = l.presented || m.presented;
    ++l.serial;
  }

  layout() {
    this.presenter.layout();
    this.drawn = -1; // a canvas that changed size is blank
  }

  // Draws the latest frame if it is new; true if it did.
  refresh() {
    const l = this.latest;
    if (!l.pixels || this.drawn === l.serial) return false;
    this.presenter.draw(l.pixels, l.palette);
    this.onScreen = {pixels: l.pixels, palette: l.palette, number: l.number};
    this.drawn = l.serial;
    return true;
  }

  // The canvas laid out and drawn on (black) before the start, so that its
  // first frame comes without that cost.
  prepare() {
    this.layout();
    this.presenter.draw(new Uint8Array(SCREEN_BYTES), new Uint8Array(PALETTE_BYTES));
  }
}

class LiveRun {
  constructor() {
    this.live = runState();
    this.canvas = document.getElementById('screen');
    this.start = document.getElementById('start');
    this.screen = new Screen(this.canvas);
    this.text = new TextScreen(document.getElementById('text'));
    this.lock = new ScreenLock(this.live);
    this.mode = 'picture'; // then 'text', once the intro has gone back to the text screen
    this.firstDrawn = false;
    this.worker = null;
    this.origin = null; // the page's time (ms) at the intro's time zero
    this.output = []; // what the intro wrote to the text screen
    this.sound = null;
    this.soundPromise = new Promise((resolve) => {
      this.soundOpened = resolve;
    });
  }

  layout() {
    this.screen.layout();
    if (!this.text.element.hidden) this.layoutText();
  }

  // The worker is loaded: the intro can start.
  ready(worker) {
    this.worker = worker;
    this.live.state = 'waiting';
    this.start.textContent = touchOnly() ? 'tap to start' : 'click or press a key to start';
  }

  // The worker did not start or load.
  failed(e) {
    this.live.state = 'failed';
    cannotRun([e.message]);
  }

  begin(e) {
    const live = this.live;
    if (live.state !== 'waiting') return;
    live.state = 'running';
    live.gestureAt = e.timeStamp;
    live.gesture = e.pointerType || 'key';
    this.start.hidden = true;
    listen(this.worker, (m) => this.fromWorker(m));
    this.worker.postMessage({live: true, base: DEFAULT_CARD});
    requestAnimationFrame(() => this.animate());
    this.lock.hold();
    if (e.pointerType === 'touch' && !isFullScreen()) enterFullScreen();
  }

  key(keystroke, e) {
    if (this.live.keyAt === null) this.live.keyAt = e.timeStamp;
    this.worker.postMessage({key: true, keystroke});
  }

  animate() {
    const live = this.live;
    if (live.state !== 'running') return;
    if (this.mode === 'picture' && this.screen.refresh()) {
      ++live.shown;
      if (this.screen.latest.presented && !this.firstDrawn) {
        this.firstDrawn = true;
        live.firstFrameAt = performance.now();
        // Opening the sound device can hold up the page for tens of
        // milliseconds, so it waits until the first picture is up. The
        // gesture that started the intro still lets the page make sound.
        setTimeout(() => this.openSound(), 0);
      }
    }
    requestAnimationFrame(() => this.animate());
  }

  openSound() {
    const sound = new SoundOut(() => this.origin);
    this.sound = sound;
    sound.ready.then((ok) => {
      if (!ok) return;
      // The worker sends the sound straight to the worklet.
      const channel = new MessageChannel();
      sound.node.port.postMessage({port: channel.port1}, [channel.port1]);
      this.worker.postMessage({sound: true, port: channel.port2}, [channel.port2]);
    });
    this.soundOpened(sound);
  }

  fromWorker(m) {
    const live = this.live;
    if (m.frame) {
      this.screen.take(m);
      live.frames = m.retraces;
    } else if (m.textMode) {
      this.showText();
    } else if (m.console) {
      this.output.push(m.bytes);
      live.credit = decodeUtf8(this.output);
      this.text.clear();
      this.text.write(live.credit);
      live.creditAt = performance.now();
    } else if (m.keyTaken) {
      live.keys.push(m.keystroke);
    } else if (m.origin !== undefined) {
      this.origin = m.timeOrigin + m.origin - performance.timeOrigin;
    } else if (m.ended) {
      this.end(m.code);
    }
  }

  // The intro has gone back to the PC's text screen.
  showText() {
    this.mode = 'text';
    this.live.textAt = performance.now();
    this.canvas.hidden = true;
    this.text.clear();
    this.text.element.hidden = false;
    this.layoutText();
  }

  // The text screen where the picture was, at its size.
  layoutText() {
    this.text.layout(this.screen.presenter.rect, this.canvas.width, this.canvas.height);
  }

  end(code) {
    this.live.exitCode = code;
    this.live.state = 'ended';
    this.lock.release();
    // The sound has faded out; let the worklet play what it holds.
    this.soundPromise.then((s) => setTimeout(() => s.close(), 500));
  }

  printScreen() {
    const frame = this.screen.onScreen;
    if (this.mode !== 'picture' || !frame) return;
    saveScreenshot(frame.pixels, frame.palette, frame.number).then(
      (name) => this.live.screenshots.push(name),
      (e) => console.error(`sunbriar: no screenshot: ${e.message}`),
    );
  }

  // window.sunbriar.live, for tests and tools.
  api() {
    const live = this.live;
    return {
      stats: () =>
        Object.assign({}, live, {
          keys: live.keys.slice(),
          screenshots: live.screenshots.slice(),
          now: performance.now(),
          origin: this.origin,
          picture: Object.assign({}, this.screen.presenter.rect),
          sound: this.sound ? this.sound.stats() : null,
          textRows: this.text.rows(),
        }),
      // The text screen as it should look on its canvas (see TextScreen.greys).
      textScreen: () => ({greys: this.text.greys(), w: this.text.element.width, h: this.text.element.height}),
      // What the worklet plays from the card's output between the starts
      // of frames `from` and `to` (vertical retraces, from 1):
      // {rate, left, right, underruns, skips}.
      recordSound: (from, to) =>
        this.soundPromise.then((s) =>
          s.ready.then(() => {
            if (!s.node) throw new Error('no sound');
            return s.record(retraceFrame(from), retraceFrame(to));
          }),
        ),
    };
  }
}

export function liveMode() {
  const run = new LiveRun();
  listenForKeys(run.live, {
    begin: (e) => run.begin(e),
    key: (keystroke, e) => run.key(keystroke, e),
    fullScreen: toggleFullScreen,
    printScreen: () => run.printScreen(),
  });
  const tapKeystroke = pcKeymap('Escape', {});
  listenForPointer(run.live, {
    begin: (e) => run.begin(e),
    tap: (e) => run.key(tapKeystroke, e),
    fullScreen: toggleFullScreen,
  });
  window.addEventListener('resize', () => run.layout());
  run.screen.prepare();
  window.sunbriar = {live: run.api(), keystroke: (code, mods = {}) => pcKeymap(code, mods)};
  pageWorker().then(
    (w) => run.ready(w),
    (e) => run.failed(e),
  );
}

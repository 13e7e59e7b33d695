// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live run: the start line ("click or press a key to start", or "tap to
// start" on a touch screen with no mouse), then the intro's frames on the
// canvas, its keys, its sound and the text screen with the credit, its
// cursor blinking; the next key, click or tap after the credit leaves full
// screen and offers the intro again; window.sunbriar.live for tests and
// tools. The credit is also given as text, for screen readers.
//
// On a phone or tablet a tap starts the intro and takes the page to full
// screen, and a tap while it runs is its key (Escape, the key the window's
// close button gives natively). The screen is kept from going dark while the
// intro runs.
import {cannotRun} from './cannot_run.js';
import {enterFullScreen, exitFullScreen, isFullScreen, toggleFullScreen} from './full_screen.js';
import {listenForKeys} from './keys.js';
import {answerPng, askPng, decodeUtf8, listen, pageWorker, replaceWorker} from './load.js';
import {DEFAULT_CARD, pcKeymap, retraceFrame, TEXT_ROWS} from './machine_facts.js';
import {listenForPointer} from './pointer.js';
import {devicePixels} from './presenter.js';
import {Screen} from './screen.js';
import {Screenshots} from './screenshot.js';
import {SoundOut} from './sound_out.js';
import {TextScreen} from './text_screen.js';
import {ScreenLock} from './wake_lock.js';

// A touch screen and no mouse or touchpad, as on a phone or a tablet: most
// likely no keyboard either (a browser does not say).
const touchOnly = () => navigator.maxTouchPoints > 0 && !matchMedia('(any-pointer: fine)').matches;

// Below this height of a character (CSS pixels), on a screen taller than
// wide, the page asks for the phone to be turned to read the text screen.
const READABLE_CELL_PX = 12;

// What window.sunbriar.live.stats() reports of the run.
function runState() {
  return {
    state: 'loading', // loading, waiting, running, ended (the credit held); failed if the intro cannot run here
    gestureAt: null,
    gesture: null, // what started the intro: 'key', or the pointer's type ('mouse', 'touch', 'pen')
    firstFrameAt: null,
    keyAt: null,
    textAt: null,
    creditAt: null,
    frames: 0, // frames the intro has begun (vertical retraces)
    shown: 0, // pictures drawn on the canvas
    keys: [], // keystrokes the intro's keyboard took
    screenshots: [], // names of the frames kept with PrintScreen
    wakeLock: 'none', // none, held, released, or why it was refused
    credit: '',
    exitCode: null,
  };
}

class LiveRun {
  constructor() {
    this.canvas = document.getElementById('screen');
    this.start = document.getElementById('start');
    this.note = document.getElementById('note');
    this.foot = document.getElementById('foot');
    this.creditText = document.getElementById('credit');
    this.screen = new Screen(this.canvas);
    this.text = new TextScreen(document.getElementById('text'));
    this.shots = new Screenshots(document.getElementById('saves'), (pixels, palette) =>
      askPng(this.worker, pixels, palette),
    );
    this.lock = new ScreenLock(null);
    this.size = [1, 1]; // the canvases' size in device pixels
    this.reset();
  }

  // What one run of the intro starts from.
  reset() {
    this.live = runState();
    this.lock.live = this.live;
    this.screen.reset();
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

  // The page at w x h device pixels.
  layout(w, h) {
    this.size = [w, h];
    this.screen.layout(w, h);
    if (!this.text.element.hidden) this.layoutText();
    this.say();
  }

  // Device pixels a CSS pixel, as the canvases are drawn.
  ratio() {
    return this.size[0] / Math.max(1, this.canvas.getBoundingClientRect().width);
  }

  // The pointer hides over the picture and shows over the letterbox.
  pointAt(e) {
    const r = this.screen.presenter.rect;
    const over = e.clientX >= r.x && e.clientX < r.x + r.w && e.clientY >= r.y && e.clientY < r.y + r.h;
    const cursor = over && this.mode === 'picture' ? 'none' : 'default';
    if (this.canvas.style.cursor !== cursor) this.canvas.style.cursor = cursor;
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
    this.say();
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
    if (this.mode === 'picture' && this.screen.refresh(this.origin)) {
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
      if (!ok) {
        this.say();
        return;
      }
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
      this.creditText.textContent = live.credit;
      live.creditAt = performance.now();
    } else if (m.pngMade !== undefined) {
      answerPng(m);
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
    // Hidden from sight, not from layout: it keeps measuring the page.
    this.canvas.style.visibility = 'hidden';
    this.text.clear();
    this.text.element.hidden = false;
    this.layoutText();
    this.text.blink(true);
    this.say();
  }

  // The text screen where the picture was, at its size.
  layoutText() {
    this.text.layout(this.screen.presenter.fit, this.size[0], this.size[1]);
  }

  end(code) {
    this.live.exitCode = code;
    this.live.state = 'ended';
    this.lock.release();
    // The sound has faded out; let the worklet play what it holds.
    this.soundPromise.then((s) => setTimeout(() => s.close(), 500));
    this.say();
  }

  // The line under the text screen: how to read it on a narrow screen, and
  // what the next key or tap does once the intro is over.
  say() {
    const lines = [];
    if (this.sound && this.sound.failure && this.live.state === 'running')
      lines.push(`no sound: ${this.sound.failure}`);
    if (this.mode === 'text') {
      const cell = this.screen.presenter.rect.h / TEXT_ROWS;
      if (cell < READABLE_CELL_PX && innerHeight > innerWidth)
        lines.push('turn the screen sideways to read the text');
    }
    if (this.live.state === 'ended')
      lines.push(touchOnly() ? 'tap to go back to the start' : 'press a key or click to go back to the start');
    const text = lines.join('\n');
    if (this.note.textContent !== text) this.note.textContent = text;
    this.note.hidden = lines.length === 0;
    this.shots.show(this.live.state !== 'running');
  }

  // After the credit: out of full screen, and the start line again, with a
  // fresh worker (the one that ran the intro is done with).
  again() {
    if (this.live.state !== 'ended') return;
    if (isFullScreen()) exitFullScreen();
    if (this.sound) this.sound.close();
    this.text.blink(false);
    this.text.element.hidden = true;
    this.creditText.textContent = '';
    this.reset();
    this.canvas.style.visibility = '';
    this.screen.prepare();
    this.start.textContent = 'loading';
    this.start.hidden = false;
    this.say();
    replaceWorker();
    pageWorker().then(
      (w) => this.ready(w),
      (e) => this.failed(e),
    );
  }

  printScreen() {
    const frame = this.screen.onScreen;
    if (this.mode !== 'picture' || !frame) return;
    this.shots.keep(frame.pixels, frame.palette, frame.number).then(
      (name) => this.live.screenshots.push(name),
      (e) => console.error(`sunbriar: no screenshot: ${e.message}`),
    );
  }

  // window.sunbriar.live, for tests and tools.
  api() {
    return {
      stats: () =>
        Object.assign({}, this.live, this.screen.lagStats(), {
          keys: this.live.keys.slice(),
          screenshots: this.live.screenshots.slice(),
          now: performance.now(),
          origin: this.origin,
          picture: Object.assign({}, this.screen.presenter.rect),
          devicePicture: Object.assign({}, this.screen.presenter.fit),
          sound: this.sound ? this.sound.stats() : null,
          textRows: this.text.rows(),
        }),
      // The text screen as it should look on its canvas, with its cursor lit
      // and unlit (see TextScreen.greys), and what the page says under it.
      textScreen: () => ({
        greys: this.text.greys(true),
        unlit: this.text.greys(false),
        ...this.text.place,
        note: this.note.hidden ? null : this.note.textContent,
        noteTop:
          this.note.hidden && this.shots.element.hidden
            ? null
            : Math.floor(this.foot.getBoundingClientRect().top * this.ratio()),
      }),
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
  const state = () => run.live.state;
  listenForKeys(state, {
    begin: (e) => run.begin(e),
    key: (keystroke, e) => run.key(keystroke, e),
    again: () => run.again(),
    fullScreen: toggleFullScreen,
    printScreen: () => run.printScreen(),
  });
  const tapKeystroke = pcKeymap('Escape', {});
  listenForPointer(state, {
    begin: (e) => run.begin(e),
    tap: (e) => run.key(tapKeystroke, e),
    again: () => run.again(),
    fullScreen: toggleFullScreen,
  });
  devicePixels([run.canvas, run.text.element], (w, h) => run.layout(w, h));
  document.addEventListener('pointermove', (e) => run.pointAt(e));
  run.screen.prepare();
  window.sunbriar = {live: run.api(), keystroke: (code, mods = {}) => pcKeymap(code, mods)};
  pageWorker().then(
    (w) => run.ready(w),
    (e) => run.failed(e),
  );
}

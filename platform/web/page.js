// The page: starts the intro's worker (worker.js, which holds the
// WebAssembly), then either waits for a click or a key and runs the intro
// live (picture on the canvas, keys to the PC's keyboard, sound through the
// audio worklet), or, at #headless, offers window.sunbriar.run() for
// deterministic runs.
//
// Set by the bundle before this script: SUNBRIAR_WASM (the WebAssembly,
// gzip-compressed, in base64), SUNBRIAR_WORKER and SUNBRIAR_WORKLET (the
// sources of the worker and of the audio worklet) and pcKeymap (keymap.js).
'use strict';

(() => {
  const CARD_RATE = 41160;   // the card's mixing rate with the intro's 15 voices
  const DEFAULT_CARD = 0x220;
  const SOUND_TARGET_MS = 24;   // sound the worklet keeps in hand, on average
  const SOUND_SLACK_MS = 16;    // beyond the target before it skips ahead: 40 ms at most in hand

  // A script from its source, as a URL that a page opened from disk can load
  // too: a Blob URL where the browser takes one, else a data: URL.
  async function load(source, use) {
    const blob = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
    try {
      return await use(blob);
    } catch (e) {
      return use(`data:text/javascript,${encodeURIComponent(source)}`);
    } finally {
      URL.revokeObjectURL(blob);
    }
  }

  // A worker that has started (its script loaded and run), or a rejection.
  function startWorker(url) {
    return new Promise((resolve, reject) => {
      const worker = new Worker(url);
      worker.onmessage = (e) => {
        if (e.data.alive) resolve(worker);
      };
      worker.onerror = (e) => {
        e.preventDefault();
        worker.terminate();
        reject(new Error(e.message || 'the worker did not start'));
      };
    });
  }

  // The worker, loaded with the module; resolves once it is ready.
  const workerPromise = (async () => {
    const packed = Uint8Array.from(atob(SUNBRIAR_WASM), (c) => c.charCodeAt(0));
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('gzip'));
    const wasm = await new Response(stream).arrayBuffer();
    const worker = await load(SUNBRIAR_WORKER, startWorker);
    await new Promise((resolve, reject) => {
      worker.onmessage = (e) => {
        if (e.data.ready) resolve();
      };
      worker.onerror = (e) => reject(new Error(e.message || 'the worker failed'));
      worker.postMessage({load: true, wasm}, [wasm]);
    });
    worker.onerror = (e) => console.error(`sunbriar: ${e.message}`);
    return worker;
  })();

  // Messages from the worker go to `handle`; its reports of trouble become
  // the page's errors.
  function listen(worker, handle) {
    worker.onmessage = (e) => {
      if (e.data.error) console.error(`sunbriar: ${e.data.error}`);
      else handle(e.data);
    };
  }

  function decodeUtf8(chunks) {
    const decoder = new TextDecoder();
    return chunks.map((c) => decoder.decode(c, {stream: true})).join('') + decoder.decode();
  }

  // A card base as the native --gus takes it: a number, hex text (220, 0x220)
  // or "none". 0 stands for none.
  function cardBase(gus) {
    if (gus === undefined) return DEFAULT_CARD;
    if (gus === 'none' || gus === null) return 0;
    const v = typeof gus === 'number' ? gus : /^(0x)?[0-9a-f]+$/i.test(String(gus)) ? parseInt(gus, 16) : NaN;
    if (!(v >= 0x200 && v <= 0x260 && v % 0x10 === 0))
      throw new RangeError(`gus: expected a base port 200, 210, ..., 260 (hex) or none, not ${gus}`);
    return v;
  }

  // --- Deterministic runs --------------------------------------------------------

  let runs = Promise.resolve();

  // run({keyAt, gus}) -> {frames: [{pixels, palette}], credit, wav}
  function run(options = {}) {
    const job = runs.then(() => runHeadless(options));
    runs = job.catch(() => {});
    return job;
  }

  async function runHeadless({keyAt, gus} = {}) {
    if (!Number.isInteger(keyAt) || keyAt < 1 || keyAt > 2 ** 40)
      throw new RangeError(`keyAt: expected a frame number from 1, not ${keyAt}`);
    const base = cardBase(gus);
    const worker = await workerPromise;
    const m = await new Promise((resolve) => {
      listen(worker, resolve);
      worker.postMessage({headless: true, keyAt, base});
    });
    if (m.failed) throw new Error(m.message);
    return {frames: m.frames, credit: decodeUtf8(m.text), wav: m.wav};
  }

  // --- The picture ---------------------------------------------------------------

  // The largest 4:3 rectangle (320x200 shown as 320x240) in w x h, centred.
  function fitPicture(w, h) {
    let pw = w, ph = Math.floor((w * 3 + 2) / 4);
    if (ph > h) {
      ph = h;
      pw = Math.floor((h * 4 + 1) / 3);
    }
    pw = Math.max(pw, 1);
    ph = Math.max(ph, 1);
    return {x: Math.floor((w - pw) / 2), y: Math.floor((h - ph) / 2), w: pw, h: ph};
  }

  // Draws the VGA's picture: enlarged by whole numbers with hard pixel
  // edges, the smallest that reach or pass the picture's size, into the
  // canvas, which the browser then reduces smoothly to the exact size as it
  // composes the page. The picture stays sharp at any size, and the page's
  // thread does only the enlargement.
  class Presenter {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext('2d', {alpha: false});
      this.source = document.createElement('canvas');
      this.source.width = 320;
      this.source.height = 200;
      this.sourceContext = this.source.getContext('2d');
      this.image = this.sourceContext.createImageData(320, 200);
      this.rgba = new Uint32Array(this.image.data.buffer);
      this.colours = new Uint32Array(256);
      this.rect = {x: 0, y: 0, w: 320, h: 240};   // in CSS pixels
    }

    // Fits the picture to the window; the rest is the page's black.
    layout() {
      const dpr = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(window.innerWidth * dpr));
      const h = Math.max(1, Math.round(window.innerHeight * dpr));
      const r = fitPicture(w, h);
      const width = Math.ceil(r.w / 320) * 320, height = Math.ceil(r.h / 200) * 200;
      if (this.canvas.width !== width || this.canvas.height !== height) {
        this.canvas.width = width;
        this.canvas.height = height;
      }
      this.rect = {x: r.x / dpr, y: r.y / dpr, w: r.w / dpr, h: r.h / dpr};
      const s = this.canvas.style;
      s.left = `${this.rect.x}px`;
      s.top = `${this.rect.y}px`;
      s.width = `${this.rect.w}px`;
      s.height = `${this.rect.h}px`;
    }

    draw(pixels, palette) {
      const c = this.colours;
      for (let i = 0; i < 256; ++i)
        c[i] = 0xff000000 | (palette[i * 3 + 2] << 16) | (palette[i * 3 + 1] << 8) | palette[i * 3];
      const out = this.rgba;
      for (let i = 0; i < 64000; ++i) out[i] = c[pixels[i]];
      this.sourceContext.putImageData(this.image, 0, 0);
      this.context.imageSmoothingEnabled = false;
      this.context.drawImage(this.source, 0, 0, this.canvas.width, this.canvas.height);
    }
  }

  // --- The text screen -------------------------------------------------------------

  // Mode 0x03 as the intro leaves it: 80x25 characters, DOS's teletype output
  // from the top left corner, in the 4:3 frame of the picture.
  class TextScreen {
    constructor(element) {
      this.element = element;
      this.pre = element.querySelector('pre');
      this.clear();
    }

    clear() {
      this.cells = Array.from({length: 25}, () => Array(80).fill(' '));
      this.row = this.col = 0;
      this.render();
    }

    write(text) {
      for (const ch of text) {
        if (ch === '\r') {
          this.col = 0;
        } else if (ch === '\n') {
          this.lineFeed();
        } else if (ch === '\b') {
          if (this.col > 0) --this.col;
        } else if (ch === '\t') {
          do this.put(' '); while (this.col % 8 !== 0);
        } else if (ch !== '\x07') {
          this.put(ch);
        }
      }
      this.render();
    }

    put(ch) {
      this.cells[this.row][this.col] = ch;
      if (++this.col === 80) {
        this.col = 0;
        this.lineFeed();
      }
    }

    lineFeed() {
      if (++this.row === 25) {
        this.cells.shift();
        this.cells.push(Array(80).fill(' '));
        this.row = 24;
      }
    }

    render() { this.pre.textContent = this.cells.map((r) => r.join('')).join('\n'); }

    // Places the screen over the picture's rectangle (CSS pixels), each
    // character cell 1/80 of its width and 1/25 of its height.
    layout(r) {
      const s = this.element.style;
      s.left = `${r.x}px`;
      s.top = `${r.y}px`;
      s.width = `${r.w}px`;
      s.height = `${r.h}px`;
      const pre = this.pre;
      pre.style.fontSize = '100px';
      pre.style.lineHeight = '100px';
      const probe = document.createElement('span');
      probe.textContent = 'M'.repeat(80);
      pre.appendChild(probe);
      const width = probe.getBoundingClientRect().width;
      pre.removeChild(probe);
      // 80 characters across; the rows then stretched to 25 down, which
      // gives the glyphs the tall shape of the PC's 9x16 cells at 4:3.
      const size = 100 * r.w / width;
      pre.style.fontSize = `${size}px`;
      pre.style.lineHeight = `${size * 1.1}px`;
      pre.style.transform = `scaleY(${r.h / 25 / (size * 1.1)})`;
    }
  }

  // --- Sound -----------------------------------------------------------------------

  // The card's output through the audio worklet. Made after the gesture that
  // starts the intro, which is what lets the page make sound.
  class SoundOut {
    constructor() {
      this.node = null;
      this.reports = 0;
      this.latency = {count: 0, sum: 0, max: 0};
      this.last = null;
      this.taps = [];
      try {
        this.context = new AudioContext({latencyHint: 'interactive'});
      } catch (e) {
        console.warn(`sunbriar: no sound: ${e.message}`);
        this.context = null;
      }
      this.ready = this.context ? this.open().catch((e) => {
        console.warn(`sunbriar: no sound: ${e.message}`);
        return false;
      }) : Promise.resolve(false);
    }

    async open() {
      await load(SUNBRIAR_WORKLET, (url) => this.context.audioWorklet.addModule(url));
      const node = new AudioWorkletNode(this.context, 'sunbriar-sound', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
        processorOptions: {sourceRate: CARD_RATE, targetMs: SOUND_TARGET_MS, slackMs: SOUND_SLACK_MS},
      });
      node.port.onmessage = (e) => this.message(e.data);
      node.connect(this.context.destination);
      if (this.context.state !== 'running') await this.context.resume();
      this.node = node;
      return true;
    }

    message(m) {
      if (m.report) this.report(m.report);
      if (m.tapped) this.taps.shift()(m.tapped);
    }

    // From where the worklet stands in the card's output and in the context's
    // time: how long after the intro made a frame of sound (the paced clock
    // puts it at origin + frame / rate on the page's clock) the worklet put it
    // out.
    report(r) {
      this.last = r;
      if (!r.playing || origin === null || ++this.reports < 20) return;   // past the start
      const now = performance.now();
      const playedAt = now + (r.time - this.context.currentTime) * 1000;
      const madeAt = origin + r.pos / CARD_RATE * 1000;
      const ms = playedAt - madeAt;
      this.latency.count += 1;
      this.latency.sum += ms;
      this.latency.max = Math.max(this.latency.max, ms);
    }

    // What the worklet plays from the card's frames [from, to).
    record(from, to) {
      if (!this.node) return Promise.reject(new Error('no sound'));
      return new Promise((resolve) => {
        this.taps.push(resolve);
        this.node.port.postMessage({tap: {from, to}});
      });
    }

    stats() {
      const c = this.context;
      return {
        running: !!this.node && c.state === 'running',
        rate: c ? c.sampleRate : 0,
        deviceLatencyMs: c ? ((c.baseLatency || 0) + (c.outputLatency || 0)) * 1000 : 0,
        latencyMs: this.latency.count ? this.latency.sum / this.latency.count : null,
        maxLatencyMs: this.latency.count ? this.latency.max : null,
        underruns: this.last ? this.last.underruns : 0,
        skips: this.last ? this.last.skips : 0,
        queuedMs: this.last ? this.last.queued / CARD_RATE * 1000 : 0,
        trim: this.last ? this.last.trim : 0,
      };
    }

    close() {
      if (this.context) this.context.close().catch(() => {});
    }
  }

  // --- The live run ----------------------------------------------------------------

  // The first of the card's frames at or after the start of vertical retrace
  // n (from 1): a frame is 359,200 dots of 1/25,175,000 s, and its retrace
  // begins 329,600 dots in.
  function retraceFrame(n) {
    const dot = BigInt(n - 1) * 359200n + 329600n;
    const ns = (dot * 40000n + 1006n) / 1007n;
    return Number(ns * BigInt(CARD_RATE) / 1000000000n);
  }

  let origin = null;   // the page's time (ms) at the intro's time zero

  const live = {
    state: 'loading',   // loading, waiting, running, ended
    gestureAt: null, firstFrameAt: null, keyAt: null, textAt: null, creditAt: null,
    frames: 0,          // frames the intro has begun (vertical retraces)
    shown: 0,           // pictures drawn on the canvas
    keys: [],           // keystrokes the intro's keyboard took
    credit: '',
    exitCode: null,
  };

  function liveMode() {
    const canvas = document.getElementById('screen');
    const start = document.getElementById('start');
    const presenter = new Presenter(canvas);
    const text = new TextScreen(document.getElementById('text'));
    const latest = {pixels: null, palette: null, serial: 0, presented: false};
    let drawn = 0, firstDrawn = false, mode = 'picture', sound = null, worker = null;
    let startKey = null;   // the key that started the intro, until it is let go
    const output = [];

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
      sound = new SoundOut();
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
        // The sound has faded out; let the worklet play what it holds.
        soundPromise.then((s) => setTimeout(() => s.close(), 500));
      }
    }

    function begin(e) {
      if (live.state !== 'waiting') return;
      live.state = 'running';
      live.gestureAt = e.timeStamp;
      if (e.type === 'keydown') startKey = e.code;
      start.hidden = true;
      listen(worker, fromWorker);
      worker.postMessage({live: true, base: DEFAULT_CARD});
      requestAnimationFrame(animate);
    }

    function modifiers(e) {
      return {shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, caps: e.getModifierState('CapsLock')};
    }

    document.addEventListener('keydown', (e) => {
      if (e.code === 'F11') {
        e.preventDefault();
        if (!e.repeat) toggleFullScreen();
        return;
      }
      if (live.state === 'waiting') {
        // A lone modifier or lock key is no key press, here as on the PC.
        if (pcKeymap(e.code, modifiers(e)) !== 0) {
          e.preventDefault();
          begin(e);
        }
        return;
      }
      if (live.state !== 'running') return;
      if (e.code === startKey) {   // the starting key, held: not a key for the intro
        e.preventDefault();
        return;
      }
      const keystroke = pcKeymap(e.code, modifiers(e));
      if (keystroke === 0) return;
      if (!e.ctrlKey && !e.metaKey) e.preventDefault();
      if (live.keyAt === null) live.keyAt = e.timeStamp;
      worker.postMessage({key: true, keystroke});
    });
    document.addEventListener('keyup', (e) => {
      if (e.code === startKey) startKey = null;
    });
    document.addEventListener('pointerdown', (e) => {
      if (e.button === 0) begin(e);
    });
    document.addEventListener('dblclick', toggleFullScreen);
    window.addEventListener('resize', layout);

    // The canvas is laid out and drawn on (black) before the start, so that
    // its first frame comes without that cost.
    layout();
    presenter.draw(new Uint8Array(64000), new Uint8Array(768));

    window.sunbriar = {
      live: {
        stats: () => Object.assign({}, live, {keys: live.keys.slice(), now: performance.now(), origin,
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

  if (location.hash === '#headless') {
    document.getElementById('start').textContent = 'headless';
    window.sunbriar = {run, ready: workerPromise.then(() => true)};
  } else {
    liveMode();
  }
})();

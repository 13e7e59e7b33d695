// The live run: the start line ("click or press a key to start"), then the
// intro's frames on the canvas, its keys, its sound and the text screen with
// the credit; window.sunbriar.live for tests and tools.

function liveMode() {
  const canvas = document.getElementById('screen');
  const start = document.getElementById('start');
  const presenter = new Presenter(canvas);
  const text = new TextScreen(document.getElementById('text'));
  const latest = {pixels: null, palette: null, serial: 0, presented: false};
  let drawn = 0, firstDrawn = false, mode = 'picture', sound = null, worker = null;
  let origin = null;   // the page's time (ms) at the intro's time zero
  const output = [];

  const live = {
    state: 'loading',   // loading, waiting, running, ended
    gestureAt: null, firstFrameAt: null, keyAt: null, textAt: null, creditAt: null,
    frames: 0,          // frames the intro has begun (vertical retraces)
    shown: 0,           // pictures drawn on the canvas
    keys: [],           // keystrokes the intro's keyboard took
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
    start.hidden = true;
    listen(worker, fromWorker);
    worker.postMessage({live: true, base: DEFAULT_CARD});
    requestAnimationFrame(animate);
  }

  listenForKeys(live, {
    begin,
    key: (keystroke) => worker.postMessage({key: true, keystroke}),
    fullScreen: toggleFullScreen,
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

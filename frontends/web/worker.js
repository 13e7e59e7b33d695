// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's own thread: a worker that holds the WebAssembly module and
// runs the intro in it, so that the intro's clock and the sound it makes do
// not wait on the page's drawing. The page talks to it with messages:
//
//   page -> worker                     worker -> page
//                                      {alive}, as soon as this script has run
//   {load, wasm}                       {ready} or {loadFailed: why}
//   {headless, keyAt, base}            {result, frames, text, wav} or {failed, message}
//   {live, base}                       {origin, timeOrigin}, {frame, ...}, {textMode},
//                                      {console, bytes}, {ended, code}
//   {key, keystroke}                   {keyTaken, keystroke}
//   {png: id, pixels, palette}         {pngMade: id, bytes} or {pngMade: id, failure}
//   {sound, port}: a port to the audio worklet, where the live run's card log goes from then on, once a frame
import createSunbriar from 'built/sunbriar_module.js';

let module = null;
let soundPort = null;
// The log before the worklet's port comes (the sound device opens after the
// intro has started): the player needs all of it, from the card's start. Kept
// for as long as a device may take to open, then let go.
let soundHeld = [];
const SOUND_HELD_MOST = 700; // frames: ten seconds

const none = () => {};
function handlers(h) {
  return Object.assign(
    {frame: none, textMode: none, console: none, sound: none, wav: none, origin: none, error: none},
    h,
  );
}

function headless({keyAt, base}) {
  const frames = [],
    text = [],
    transfer = [];
  let wav = null,
    error = null;
  module.web = handlers({
    frame(pixels, palette) {
      const frame = {pixels: pixels.slice(), palette: palette.slice()};
      frames.push(frame);
      transfer.push(frame.pixels.buffer, frame.palette.buffer);
    },
    console: (bytes) => text.push(bytes),
    wav: (bytes) => {
      wav = bytes;
    },
    error: (message) => {
      error = message;
    },
  });
  try {
    if (module._sunbriar_headless(keyAt, base) < 0) {
      postMessage({failed: true, message: `the recording failed: ${error}`});
      return;
    }
  } finally {
    module.web = handlers({});
  }
  transfer.push(wav.buffer);
  postMessage({result: true, frames, text, wav}, transfer);
}

async function live({base}) {
  module.web = handlers({
    frame(pixels, palette, presented, retraces) {
      const p = pixels.slice(),
        c = palette.slice();
      postMessage({frame: true, pixels: p, palette: c, presented, retraces}, [p.buffer, c.buffer]);
    },
    textMode: () => postMessage({textMode: true}),
    console: (bytes) => postMessage({console: true, bytes}, [bytes.buffer]),
    sound(log, now, base) {
      // The card's log since the last frame, and where the card stands: the
      // worklet's player replays it.
      const m = {log: new Uint8Array(log), now, base};
      if (soundPort) soundPort.postMessage(m, [m.log.buffer]);
      else if (soundHeld && soundHeld.length < SOUND_HELD_MOST) soundHeld.push(m);
      else soundHeld = null; // too long without a device: none is coming
    },
    origin: (ms) => postMessage({origin: ms, timeOrigin: performance.timeOrigin}),
  });
  const code = await module.ccall('sunbriar_live', 'number', ['number'], [base], {async: true});
  module.web = handlers({});
  postMessage({ended: true, code});
}

// PrintScreen's PNG of a frame ({png: id, pixels, palette}, the colours 8
// bits each) by the module's encoder: {pngMade: id, bytes} or {pngMade: id,
// failure}.
function encodePng({png: id, pixels, palette}) {
  module.HEAPU8.set(pixels, module._sunbriar_png_pixels());
  module.HEAPU8.set(palette, module._sunbriar_png_colours());
  const size = module._sunbriar_png_encode();
  if (size < 0) return {pngMade: id, failure: module.UTF8ToString(module._sunbriar_png_failure())};
  const at = module._sunbriar_png_bytes();
  return {pngMade: id, bytes: module.HEAPU8.slice(at, at + size)};
}

onmessage = async (e) => {
  const m = e.data;
  if (m.load) {
    try {
      module = await createSunbriar({wasmBinary: m.wasm, web: handlers({})});
    } catch (e) {
      postMessage({loadFailed: String((e && e.message) || e)});
      return;
    }
    postMessage({ready: true});
  } else if (m.headless) {
    try {
      headless(m);
    } catch (e) {
      postMessage({failed: true, message: String((e && e.message) || e)});
    }
  } else if (m.live) {
    await live(m);
  } else if (m.key) {
    if (module._sunbriar_key(m.keystroke)) postMessage({keyTaken: true, keystroke: m.keystroke});
  } else if (m.png) {
    postMessage(encodePng(m));
  } else if (m.sound) {
    if (!soundHeld) {
      console.warn('sunbriar: the sound device came too late: the intro plays on without sound');
      return;
    }
    soundPort = m.port;
    for (const h of soundHeld) soundPort.postMessage(h, [h.log.buffer]);
    soundHeld = null;
  }
};

// Whatever goes wrong here is the page's error too.
self.addEventListener('unhandledrejection', (e) => {
  e.preventDefault();
  postMessage({error: String((e.reason && e.reason.stack) || e.reason)});
});

postMessage({alive: true});

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The audio worklet: a shell around the player (sound_player.cpp, the same
// C++ the window plays its sound with), which holds a card of its own. The
// intro's worker sends the card's log once a frame; each render quantum the
// player renders exactly what the device asks for, each of the intro's
// accesses a fixed lead behind the intro, resampled at a fixed ratio. So
// nothing here keeps sound in hand: a log that comes late only has its
// accesses applied at once.
//
// On request it sends back what it played of a stretch of the card's output
// (the tap), and now and then it reports where it stands, for the page's
// figures.
import PLAYER from 'built/sound_player.wasm';

import {instantiateSmall} from './small_module.js';

const REPORT_EVERY = 16; // render quanta

class SunbriarSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.player = instantiateSmall(PLAYER, "the sound's module");
    this.open = false; // the first log has come
    this.playing = false; // and a quantum has played from it
    this.underruns = 0; // quanta the player could not fill once it played
    this.jumpsBefore = 0; // the player's catching up at once before the first sound
    this.blocks = 0;
    this.tap = null;
    this.port.onmessage = (e) => this.receive(e.data);
  }

  receive(m) {
    if (m.port) m.port.onmessage = (e) => this.receive(e.data); // the intro's worker, sending the log
    if (m.log) this.feed(m.log, m.now, m.base);
    if (m.tap) this.tap = {from: m.tap.from, to: m.tap.to, left: [], right: [], underruns: this.underruns};
  }

  feed(log, now, base) {
    const p = this.player;
    if (!this.open) {
      p.sunbriar_player_open(base, sampleRate);
      this.open = true;
    }
    const count = log.byteLength / p.sunbriar_player_access_bytes();
    const at = p.sunbriar_player_log(count);
    new Uint8Array(p.memory.buffer, at, log.byteLength).set(
      new Uint8Array(log.buffer, log.byteOffset, log.byteLength),
    );
    p.sunbriar_player_feed(now);
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const n = left.length;
    if (!this.open) {
      left.fill(0);
      right.fill(0);
      return true;
    }
    const p = this.player;
    if (!this.playing) this.jumpsBefore = p.sunbriar_player_jumps();
    const heard = p.sunbriar_player_heard();
    try {
      const at = p.sunbriar_player_play(n);
      const s = new Int16Array(p.memory.buffer, at, 2 * n);
      for (let i = 0; i < n; ++i) {
        left[i] = s[2 * i] / 32768;
        right[i] = s[2 * i + 1] / 32768;
      }
      this.playing = true;
    } catch (e) {
      left.fill(0);
      right.fill(0);
      ++this.underruns;
    }
    if (this.tap && heard >= this.tap.from) this.record(left, right, heard);
    if (++this.blocks % REPORT_EVERY === 0) {
      this.port.postMessage({
        report: {
          pos: heard,
          time: currentTime,
          playing: this.playing,
          underruns: this.underruns,
          // Nothing is ever dropped: the player renders every frame the device
          // asks for. After a device stood still, it catches up at once: the
          // intro's accesses meanwhile are applied late (jumps).
          skips: 0,
          jumps: p.sunbriar_player_jumps() - this.jumpsBefore,
          late: p.sunbriar_player_late(),
          marginMs: p.sunbriar_player_margin_ms(),
        },
      });
    }
    return true;
  }

  // The tap: every output frame played from the card's frames [from, to),
  // and how often the player could not play meanwhile, which would leave a
  // seam in what it holds.
  record(left, right, heard) {
    const tap = this.tap;
    if (heard < tap.to) {
      tap.left.push(left.slice());
      tap.right.push(right.slice());
      return;
    }
    const join = (parts) => {
      const all = new Float32Array(parts.reduce((sum, a) => sum + a.length, 0));
      let at = 0;
      for (const a of parts) all.set(a, (at += a.length) - a.length);
      return all;
    };
    const l = join(tap.left),
      r = join(tap.right);
    this.port.postMessage(
      {
        tapped: {
          left: l,
          right: r,
          rate: sampleRate,
          underruns: this.underruns - tap.underruns,
          skips: 0,
        },
      },
      [l.buffer, r.buffer],
    );
    this.tap = null;
  }
}

registerProcessor('sunbriar-sound', SunbriarSound);

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro in a browser: the machine and the intro compiled to WebAssembly,
// driven from the intro's worker (frontends/web/worker.js).
//
// Two ways to run:
// - headless: the virtual clock of the native headless run, as fast as it
//   goes, with a scripted keystroke; every frame presented, the credit and
//   the card's recording go to the worker;
// - live: the intro's time follows the browser's clock (PacedClock), keys
//   come from the page, what the VGA shows goes to the page's canvas and the
//   card's output to the audio worklet.
//
// What leaves the module goes through the `web` object the worker hands it
// (Module.web): frame, textMode, console, sound, wav, error and origin.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "intro/intro.h"
#include "machine/pc/card_device.h"
#include "machine/pc/machine.h"
#include "frontends/web/paced_clock.h"
#include "frontends/web/recording.h"
#include "player/player.h"

// clang-format off
EM_JS(void, web_frame, (const uint8_t* pixels, int pixel_bytes, const uint8_t* palette, int palette_bytes,
                       int presented, double retraces), {
  Module.web.frame(HEAPU8.subarray(pixels, pixels + pixel_bytes), HEAPU8.subarray(palette, palette + palette_bytes),
                   presented !== 0, retraces);
});
EM_JS(void, web_text_mode, (), { Module.web.textMode(); });
EM_JS(void, web_console, (const char* bytes, int size), {
  Module.web.console(HEAPU8.slice(bytes, bytes + size));
});
EM_JS(void, web_sound, (const int16_t* stereo, int frames, double at), {
  Module.web.sound(HEAP16.subarray(stereo >> 1, (stereo >> 1) + frames * 2), at);
});
EM_JS(void, web_wav, (const uint8_t* bytes, int size), { Module.web.wav(HEAPU8.slice(bytes, bytes + size)); });
EM_JS(void, web_error, (const char* message), { Module.web.error(UTF8ToString(message)); });
EM_JS(void, web_origin, (double ms), { Module.web.origin(ms); });
// clang-format on

namespace web {

namespace {

using pc::Machine;
using pc::MachineConfig;

// DOS's display-string output, to the worker.
std::FILE* console_stream() {
  static std::FILE* f = [] {
    cookie_io_functions_t io{};
    io.write = [](void*, const char* data, size_t size) -> ssize_t {
      web_console(data, int(size));
      return ssize_t(size);
    };
    return fopencookie(nullptr, "w", io);
  }();
  return f;
}

std::optional<uint16_t> card_base(int base) {
  if (base == 0) return std::nullopt;
  return uint16_t(base);
}

// What the display shows, handed over with its palette in 8 bits.
void show(const pc::Scanout& s) {
  static uint8_t palette[sizeof(pc::Dac)];
  for (size_t i = 0; i < sizeof palette; ++i) palette[i] = pc::expand6((*s.dac)[i]);
  web_frame(s.pixels, screen_bytes, palette, int(sizeof palette), s.presented ? 1 : 0, double(s.retraces));
}

// The live run's card output, on its way to the audio worklet: the card's
// log replayed on a card of the player's, sample for sample.
class SoundOut {
 public:
  explicit SoundOut(pc::CardDevice* card) : card_(card), buffer_(8192 * 2) {
    if (card_) player_.emplace(card_->start_log());
  }
  // Sends everything the card has played up to the machine's present moment.
  void send() {
    if (!card_) return;
    uint64_t now = 0;
    if (!card_->take_log(log_, &now)) return;  // one thread: the card is never held elsewhere
    player_->feed(log_, now);
    log_.clear();
    while (player_->position() < now) {
      const size_t n = size_t(std::min<uint64_t>(now - player_->position(), buffer_.size() / 2));
      player_->render_card(buffer_.data(), n);
      web_sound(buffer_.data(), int(n), double(sent_));
      sent_ += n;
    }
  }

 private:
  pc::CardDevice* card_;
  std::optional<player::Player> player_;
  std::vector<pc::CardAccess> log_;
  std::vector<int16_t> buffer_;
  uint64_t sent_ = 0;  // frames sent so far: where the next one stands in the card's output
};

Machine* live_machine = nullptr;

}  // namespace

}  // namespace web

using namespace web;

extern "C" {

// Runs the intro headless with a keystroke from the start of frame `key_at`
// (from 1) and the card at `base` (0: none). Every frame presented goes to
// web.frame, the credit to web.console and the recording to web.wav.
// Returns the intro's exit code, or -1 if the recording failed.
EMSCRIPTEN_KEEPALIVE int sunbriar_headless(double key_at, int base) {
  MachineConfig config;
  config.virtual_clock = true;
  config.card_base = card_base(base);
  config.key_at_frame = uint64_t(key_at);
  config.console_out = console_stream();
  Machine m(config);
  Recording recording(m.card());
  m.vga().on_scanout([](const pc::Scanout& s) {
    if (s.presented) show(s);
  });
  bool ok = true;
  m.on_frame([&](uint64_t) { ok = recording.drain() && ok; });
  const int code = m.run(pc::Program{intro_load, intro_main});
  const uint64_t end = pc::Vga::run_end_ns(m.vga().retraces());
  if (!ok || !recording.finish(end)) {
    web_error(recording.error().message().c_str());
    return -1;
  }
  web_wav(recording.bytes().data(), int(recording.bytes().size()));
  return code;
}

// Runs the intro live with the card at `base` (0: none). Returns when the
// intro ends; through Asyncify, the call gives the worker back to its event
// loop whenever the intro waits, and goes on from there.
EMSCRIPTEN_KEEPALIVE int sunbriar_live(int base) {
  std::unique_ptr<SoundOut> sound;
  PacedClock clock([&](uint64_t) {
    if (sound) sound->send();
  });
  MachineConfig config;
  config.clock = &clock;
  config.card_base = card_base(base);
  config.console_out = console_stream();
  Machine m(config);
  sound = std::make_unique<SoundOut>(m.card());
  m.vga().on_scanout(show);
  m.vga().on_text_mode([] { web_text_mode(); });
  // Waiting for a key, the intro waits on the clock in steps until one comes.
  m.keyboard().set_waiter([&] { clock.sleep_until(clock.now_ns() + PacedClock::step_ns); });
  live_machine = &m;
  web_origin(clock.origin_ms());
  const int code = m.run(pc::Program{intro_load, intro_main});
  live_machine = nullptr;
  sound->send();
  return code;
}

// A keystroke from the page (scan code << 8 | character) into the keyboard
// buffer of the live run, between two of the intro's steps. Returns 1 if the
// buffer took it.
EMSCRIPTEN_KEEPALIVE int sunbriar_key(int keystroke) {
  if (!live_machine) return 0;
  return live_machine->keyboard().push(uint16_t(keystroke)) ? 1 : 0;
}

}  // extern "C"

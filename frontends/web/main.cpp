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
#include "machine/pc/card_recording.h"
#include "machine/pc/machine.h"
#include "machine/pc/vga.h"
#include "frontends/web/paced_clock.h"
#include "frontends/web/recording.h"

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
EM_JS(void, web_sound, (const uint8_t* log, int bytes, double now, int base), {
  Module.web.sound(HEAPU8.subarray(log, log + bytes), now, base);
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

// The live run's sound, on its way to the audio worklet: the card's log,
// which the player there replays on a card of its own (sound_player.cpp).
class SoundOut {
 public:
  explicit SoundOut(pc::CardDevice* card) : card_(card) {
    // From the card as the machine made it: the player starts from the same.
    if (card_) card_->start_log();
  }
  // Sends what the intro did to the card since the last time, and where the
  // card stands: at each of the intro's waits, so once a frame, and while
  // it waits for a key, once a frame's time.
  void send() {
    if (!card_) return;
    uint64_t now = 0;
    if (!card_->take_log(pending_, &now)) return;  // one thread: the card is never held elsewhere
    log_.insert(log_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    if (log_.empty() && now - sent_at_ < frame_ticks) return;
    sent_at_ = now;
    web_sound(reinterpret_cast<const uint8_t*>(log_.data()), int(log_.size() * sizeof(pc::CardAccess)), double(now),
              card_->base());
    log_.clear();
  }

 private:
  // A frame's time in the card's samples.
  static constexpr uint64_t frame_ticks =
      pc::CardRecording::frames_by(pc::vga_timing::dot_to_ns(pc::vga_timing::dots_per_frame));
  pc::CardDevice* card_;
  std::vector<pc::CardAccess> log_, pending_;
  uint64_t sent_at_ = 0;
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
  m.keyboard().set_waiter([&] { clock.sleep_until(clock.now_ns() + PacedClock::key_poll_ns); });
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

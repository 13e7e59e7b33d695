// What the page's own thread needs of the machine, as a small WebAssembly
// module of its own (no imports, no runtime), which the page instantiates at
// once: the card's rate, where the retraces fall in the card's output, where
// the picture stands on the page (and by how much it is enlarged), the card base's parsing and the PC
// keyboard. The page's scripts take these from here and keep no copy.
#include <emscripten.h>

#include <cstdint>
#include <string_view>

#include "platform/pc/card_base.h"
#include "platform/pc/card_recording.h"
#include "platform/pc/pc_keyboard.h"
#include "platform/pc/picture_fit.h"
#include "platform/pc/vga.h"

namespace {

// Text from the page (a card base), written here before a call.
char text[64];

int fit[6];

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE unsigned sunbriar_card_rate() { return pc::CardRecording::rate; }

EMSCRIPTEN_KEEPALIVE unsigned sunbriar_default_card_base() { return pc::default_card_base; }

// The first of the card's frames at or after the start of vertical retrace
// n (from 1).
EMSCRIPTEN_KEEPALIVE double sunbriar_retrace_frame(double n) {
  const uint64_t ns = pc::Vga::retrace_start_ns(uint64_t(n));
  const uint64_t rate = pc::CardRecording::rate, second = 1000000000;
  return double(ns / second * rate + ns % second * rate / second);
}

// Where the picture stands in a w x h drawable: x, y, width and height,
// then the whole-number factors it is first enlarged by with sharp pixels:
// six ints at the address returned.
EMSCRIPTEN_KEEPALIVE int* sunbriar_fit_picture(int w, int h) {
  const pc::Rect r = pc::fit_picture(w, h);
  fit[0] = r.x;
  fit[1] = r.y;
  fit[2] = r.w;
  fit[3] = r.h;
  pc::prescale_factors(r, &fit[4], &fit[5]);
  return fit;
}

// Where up to 63 bytes of text go before a call that reads them.
EMSCRIPTEN_KEEPALIVE char* sunbriar_text() { return text; }

// The card base in the `size` bytes at sunbriar_text(): the base, 0 for
// none, or -1 if it names none.
EMSCRIPTEN_KEEPALIVE int sunbriar_parse_card_base(int size) {
  if (size < 0 || size >= int(sizeof text)) return -1;
  uint16_t base = 0;
  return pc::parse_card_base(std::string_view(text, size_t(size)), &base) ? base : -1;
}

// The PC keyboard's keys: their usage codes and KeyboardEvent.code names.
EMSCRIPTEN_KEEPALIVE int sunbriar_key_count() { return int(pc::pc_key_count); }
EMSCRIPTEN_KEEPALIVE unsigned sunbriar_key_usage(int i) { return pc::pc_keys[i].usage; }
EMSCRIPTEN_KEEPALIVE const char* sunbriar_key_code(int i) { return pc::pc_keys[i].code; }

// The keystroke for the key `usage` with modifiers (1 Shift, 2 Ctrl, 4 Alt,
// 8 Caps Lock), or 0.
EMSCRIPTEN_KEEPALIVE unsigned sunbriar_keystroke(unsigned usage, unsigned mods) {
  return pc::pc_keystroke(usage, {.shift = (mods & 1) != 0, .ctrl = (mods & 2) != 0, .alt = (mods & 4) != 0,
                                  .caps = (mods & 8) != 0});
}

}  // extern "C"

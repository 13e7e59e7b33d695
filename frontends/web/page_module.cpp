// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the page's own thread needs of the machine, as a small WebAssembly
// module of its own (no runtime; all it imports is a note that its memory
// grew and an exit), which the page instantiates at once: the card's rate,
// the length of a run and the longest one the page takes, where the
// retraces fall in the card's output, where the picture stands on the page
// (and by how much it is enlarged), the card base's parsing, the PC
// keyboard, and the picture enlarged to its size on the page by the window's
// own scaler. The page's scripts take these from here and keep no copy.
#include <emscripten.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "capture/screenshot_name.h"
#include "intro/intro.h"
#include "machine/pc/card_base.h"
#include "machine/pc/card_recording.h"
#include "machine/pc/pc_keyboard.h"
#include "view/picture_fit.h"
#include "machine/pc/vga.h"
#include "view/changes.h"
#include "view/damage.h"
#include "view/sharp_scaler.h"
#include "view/text_screen.h"
#include "machine/pc/console.h"

namespace {

// Text from the page (a card base), written here before a call.
char text[64];

int fit[6];

// The PC's text screen as the window draws it (view::TextScreen), for the
// credit: the console's text is written into it here, in pieces of up to
// sizeof console_text bytes, and it is drawn at the picture's size.
view::TextScreen text_screen;
char console_text[4096];
std::vector<uint32_t> text_pixels;
std::string text_row;

// The longest deterministic run the page takes: its frames (64,000 colour
// indices and a 768-byte palette each) are all held in memory, in the worker
// and then on the page, until the run hands them over; 1 GiB of them.
constexpr uint64_t max_run_frames = (uint64_t(1) << 30) / (screen_bytes + dac_bytes);

// The latest keystroke frame whose run fits in max_run_frames.
constexpr uint64_t max_key_at() {
  uint64_t lo = 1, hi = max_run_frames;
  while (lo < hi) {
    const uint64_t mid = (lo + hi + 1) / 2;
    if (intro_run_frames(mid) <= max_run_frames)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// The picture on one canvas, enlarged as the window's processor presenter
// enlarges it: the same change tracking, scaler and damage rectangles, so the
// page shows the window's pixels at the same size. The canvas takes bytes
// red, green, blue, alpha, a word 0xAABBGGRR: the scaler is given the colours
// in that order (it treats the channels alike).
struct PageScaler {
  uint8_t pixels[screen_bytes];      // the next frame, written by the page
  uint8_t palette[sizeof(pc::Dac)];  // its colours, 8 bits each
  pc::Dac dac{};
  view::ChangeTracker shown;
  view::SharpScaler scaler;
  uint32_t colours[256];
  std::vector<uint32_t> out;  // the canvas's pixels
  static constexpr int max_rects = 256;
  view::Rect rects[max_rects];
};

}  // namespace

extern "C" {

// A scaler of its own for one canvas.
EMSCRIPTEN_KEEPALIVE PageScaler* sunbriar_scaler_new() { return new PageScaler; }
EMSCRIPTEN_KEEPALIVE uint8_t* sunbriar_scaler_pixels(PageScaler* s) { return s->pixels; }
EMSCRIPTEN_KEEPALIVE uint8_t* sunbriar_scaler_palette(PageScaler* s) { return s->palette; }

// A canvas of w x h: its pixels (w * h words) at the address returned, drawn
// whole at the next frame.
EMSCRIPTEN_KEEPALIVE uint32_t* sunbriar_scaler_configure(PageScaler* s, int w, int h) {
  s->scaler.configure(w, h);
  s->out.assign(size_t(w) * size_t(h), 0xFF000000u);
  s->shown.forget();
  return s->out.data();
}

// The canvas lost what it held: the next frame is drawn whole.
EMSCRIPTEN_KEEPALIVE void sunbriar_scaler_forget(PageScaler* s) { s->shown.forget(); }

// Draws the frame at sunbriar_scaler_pixels and _palette (its colours as the
// worker hands them, each of the DAC's 6 bits widened to 8) into the canvas's
// pixels: -1 when all of them were drawn, else how many rectangles (x, y, w,
// h, four ints each at sunbriar_scaler_rects) cover what was drawn again, 0
// for an unchanged picture.
EMSCRIPTEN_KEEPALIVE int sunbriar_scaler_draw(PageScaler* s) {
  for (size_t i = 0; i < sizeof s->palette; ++i) s->dac[i] = uint8_t(s->palette[i] >> 2);  // expand6's inverse
  const view::ChangeTracker::Change change = s->shown.update(s->pixels, s->dac);
  if (change == view::ChangeTracker::Change::none) return 0;
  const uint32_t* argb = s->shown.argb();
  for (int i = 0; i < 256; ++i)
    s->colours[i] = (argb[i] & 0xFF00FF00u) | (argb[i] >> 16 & 0xFF) | (argb[i] & 0xFF) << 16;
  const int w = s->scaler.width();
  if (change == view::ChangeTracker::Change::all) {
    s->scaler.render(s->pixels, s->colours, s->out.data(), w);
    return -1;
  }
  s->scaler.render_changes(s->pixels, s->colours, s->shown.spans(), s->out.data(), w);
  return view::damage(s->scaler, s->scaler.redrawn(), s->rects, PageScaler::max_rects);
}

EMSCRIPTEN_KEEPALIVE view::Rect* sunbriar_scaler_rects(PageScaler* s) { return s->rects; }

// The VGA's picture: its width and height in pixels (one colour index a
// byte), and the bytes of its palette (red, green and blue of each colour).
EMSCRIPTEN_KEEPALIVE unsigned sunbriar_screen_width() { return screen_width; }
EMSCRIPTEN_KEEPALIVE unsigned sunbriar_screen_height() { return screen_height; }
EMSCRIPTEN_KEEPALIVE unsigned sunbriar_palette_bytes() { return sizeof(pc::Dac); }

// The PC's text screen: its rows of characters.
EMSCRIPTEN_KEEPALIVE int sunbriar_text_rows() { return view::TextScreen::rows; }

// The text screen: cleared (as a mode change leaves it), the console's text
// (UTF-8, `size` bytes at sunbriar_console_text()) written on it, drawn into
// w x h words (at the address returned; alike in red, green and blue, alpha
// in the top byte), and a row of its characters as UTF-8, for tests.
EMSCRIPTEN_KEEPALIVE void sunbriar_text_screen_clear() { text_screen.clear(); }
EMSCRIPTEN_KEEPALIVE char* sunbriar_console_text() { return console_text; }
EMSCRIPTEN_KEEPALIVE int sunbriar_console_text_size() { return int(sizeof console_text); }
EMSCRIPTEN_KEEPALIVE void sunbriar_text_screen_write(int size) {
  if (size > 0 && size <= int(sizeof console_text)) text_screen.write(std::string_view(console_text, size_t(size)));
}
// The cursor lit or not; whether the VGA shows it `ms` after the text screen
// came up, and how long after that it next blinks (ms).
EMSCRIPTEN_KEEPALIVE void sunbriar_text_screen_light_cursor(int lit) { text_screen.light_cursor(lit != 0); }
EMSCRIPTEN_KEEPALIVE int sunbriar_text_cursor_lit_at(double ms) {
  return view::TextScreen::cursor_lit_at(uint64_t(ms * 1e6));
}
EMSCRIPTEN_KEEPALIVE double sunbriar_text_next_blink(double ms) {
  return double(view::TextScreen::next_blink_ns(uint64_t(ms * 1e6))) / 1e6;
}
EMSCRIPTEN_KEEPALIVE uint32_t* sunbriar_text_screen_draw(int w, int h) {
  text_pixels.assign(size_t(w) * size_t(h), view::TextScreen::black);
  text_screen.render(text_pixels.data(), w, w, h);
  return text_pixels.data();
}
EMSCRIPTEN_KEEPALIVE const char* sunbriar_text_screen_row(int row) {
  text_row.clear();
  for (int c = 0; row >= 0 && row < view::TextScreen::rows && c < view::TextScreen::columns; ++c)
    text_row += pc::cp437_to_utf8(text_screen.at(c, row));
  return text_row.c_str();
}

EMSCRIPTEN_KEEPALIVE unsigned sunbriar_card_rate() { return pc::CardRecording::rate; }

EMSCRIPTEN_KEEPALIVE unsigned sunbriar_default_card_base() { return gf1::factory_base; }
EMSCRIPTEN_KEEPALIVE const char* sunbriar_card_base_expected() { return pc::card_base_expected; }

// The first of the card's frames at or after the start of vertical retrace
// n (from 1).
EMSCRIPTEN_KEEPALIVE double sunbriar_retrace_frame(double n) {
  return double(pc::CardRecording::frames_by(pc::Vga::retrace_start_ns(uint64_t(n))));
}

// The limits of the runs the page takes.
EMSCRIPTEN_KEEPALIVE double sunbriar_max_run_frames() { return double(max_run_frames); }
EMSCRIPTEN_KEEPALIVE double sunbriar_max_key_at() { return double(max_key_at()); }

// Where the picture stands in a w x h drawable: x, y, width and height,
// then the whole-number factors it is first enlarged by with sharp pixels:
// six ints at the address returned.
EMSCRIPTEN_KEEPALIVE int* sunbriar_fit_picture(int w, int h) {
  const view::Rect r = view::fit_picture(w, h);
  fit[0] = r.x;
  fit[1] = r.y;
  fit[2] = r.w;
  fit[3] = r.h;
  view::prescale_factors(r, &fit[4], &fit[5]);
  return fit;
}

// PrintScreen's name for a screenshot, as the window gives it, at
// sunbriar_text(): for the local date and time the page gives (the month from
// 1) and the number of the frame on screen, the `n`th it may take, the first
// being free (capture::screenshot_file_name); the page counts `n` up from 1
// past the names it has given.
EMSCRIPTEN_KEEPALIVE const char* sunbriar_screenshot_name(int year, int month, int day, int hour, int minute,
                                                          int second, double frame, unsigned n) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  const std::string name = capture::screenshot_file_name(capture::screenshot_stem(local, uint64_t(frame)), n);
  text[name.copy(text, sizeof text - 1)] = 0;
  return text;
}

// Where up to sunbriar_text_bytes() - 1 bytes of text go before a call that
// reads them.
EMSCRIPTEN_KEEPALIVE char* sunbriar_text() { return text; }
EMSCRIPTEN_KEEPALIVE int sunbriar_text_bytes() { return int(sizeof text); }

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
  return pc::pc_keystroke(
      usage, {.shift = (mods & 1) != 0, .ctrl = (mods & 2) != 0, .alt = (mods & 4) != 0, .caps = (mods & 8) != 0});
}

}  // extern "C"

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frontends/sdl/framebuffer.h"
#include "frontends/sdl/keymap.h"
#include "frontends/sdl/x11_window.h"

namespace sdl {

namespace {

// PrintScreen, and Pause for where the desktop takes PrintScreen for its own
// screenshots: neither ever reaches the PC's keyboard buffer.
bool screenshot_key(const SDL_Keysym& k) {
  return k.scancode == SDL_SCANCODE_PRINTSCREEN || k.scancode == SDL_SCANCODE_PAUSE;
}

}  // namespace

void Window::prepare(const char* driver) {
  // Xlib's input method reads the locale's table of compose sequences,
  // thousands of lines, when SDL starts; the intro reads keys, never text.
  // (On Wayland xkbcommon reads the table, and calls an empty one an error.)
  if (driver && std::strcmp(driver, "x11") == 0) setenv("XCOMPOSEFILE", "/dev/null", 1);
}

Window::~Window() {
  presenter_.reset();
  if (window_) SDL_DestroyWindow(window_);
}

bool Window::open(bool fullscreen, std::function<void()> on_display_lost, host::Say say, host::Failure* error) {
  // Full screen starts at the desktop's size, so the window covers the screen
  // even where no window manager acts on the full-screen request.
  int w = 640, h = 480;
  SDL_DisplayMode desktop;
  if (fullscreen && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    w = desktop.w;
    h = desktop.h;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (fullscreen && driver && std::strcmp(driver, "x11") == 0) {
    if (!open_full_screen_x11(w, h)) {
      error->set(std::string("cannot open a window: ") + SDL_GetError());
      return false;
    }
  } else {
    // On Wayland the window's framebuffer follows the scale itself.
    const bool wayland = driver && std::strcmp(driver, "wayland") == 0;
    const uint32_t flags = SDL_WINDOW_RESIZABLE | (wayland ? 0 : SDL_WINDOW_ALLOW_HIGHDPI) |
                           (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    window_ = SDL_CreateWindow("sunbriar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!window_) {
      error->set(std::string("cannot open a window: ") + SDL_GetError());
      return false;
    }
  }
  SDL_SetWindowMinimumSize(window_, screen_width, screen_height * 6 / 5);
  install_x_error_handlers(window_, std::move(on_display_lost), std::move(say));
  // A renderer chosen by hand (SDL_RENDER_DRIVER) is used as it is; without a
  // framebuffer to draw in, a renderer tries.
  host::Failure why;
  if (!std::getenv("SDL_RENDER_DRIVER") && !hardware_rendering(window_))
    presenter_ = make_cpu_presenter(window_, &why);
  if (!presenter_) presenter_ = make_gpu_presenter(window_, error);
  if (!presenter_) {
    // A display of 256 colours or fewer (an X server at depth 8, say) has
    // no format SDL draws in: that, not SDL's words, is what stops it.
    const int bits = colour_depth(window_);
    if (bits > 0 && bits < 15) {
      const std::string lead = "cannot draw in the window: ";
      std::string said = error->message();
      if (said.rfind(lead, 0) == 0) said.erase(0, lead.size());
      error->set(lead + "the display has " + std::to_string(bits) +
                 "-bit colour, and the picture needs 15-bit colour or more (SDL: " + said + ")");
    }
    return false;
  }
  hide_pointer_if_over_picture();
  return true;
}

// SDL's own full screen on X11 waits, once the window is mapped, up to a
// tenth of a second for the window manager to move or resize it, and a
// window that already has the desktop's size may never be (nor is it
// without a window manager). Asking for full screen on the window before it
// is mapped, as the extended window manager hints (EWMH) allow, needs no wait.
bool Window::open_full_screen_x11(int w, int h) {
  window_ = SDL_CreateWindow("sunbriar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!window_) return false;
  request_full_screen_x11(window_, false, true);
  SDL_ShowWindow(window_);
  own_full_screen_ = true;
  return true;
}

// On X11 full screen is asked of the window manager (EWMH) without waiting
// for it, as at the start: SDL's own waits for the window manager at every
// switch, and quick switches held up the picture for seconds. With no window
// manager to do it, the window covers the screen by itself.
void Window::toggle_full_screen() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    return;
  }
  own_full_screen_ = !own_full_screen_;
  request_full_screen_x11(window_, true, own_full_screen_);
  if (own_full_screen_) {
    SDL_Rect screen{};
    if (!window_manager_x11(window_) && SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &screen) == 0) {
      SDL_SetWindowPosition(window_, screen.x, screen.y);
      SDL_SetWindowSize(window_, screen.w, screen.h);
    }
    return;
  }
  SDL_SetWindowSize(window_, 640, 480);
  SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

// The text screen's cursor as the VGA blinks it; true if it changed.
bool Window::blink() {
  const auto since = std::chrono::steady_clock::now() - text_since_;
  const bool lit = view::TextScreen::cursor_lit_at(uint64_t(std::chrono::nanoseconds(since).count()));
  if (lit == text_.cursor_lit()) return false;
  text_.light_cursor(lit);
  return true;
}

void Window::present() {
  if (text_mode_) {
    blink();
    presenter_->present_text(text_);
    return;
  }
  presenter_->present(have_picture_ ? picture_.get() : nullptr);
  // The first picture counts as shown once it is on the screen.
  if (have_picture_ && !shown_once_) presenter_->finish();
  if (have_picture_ && fresh_) note_drawn();
  fresh_ = false;
}

void Window::update_cursor(int x, int y) {
  // The pointer hides over the picture and shows over the letterbox.
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  presenter_->drawable_size(&ow, &oh);
  if (ww > 0 && wh > 0) {
    x = x * ow / ww;
    y = y * oh / wh;
  }
  const Rect r = presenter_->picture_rect();
  const bool over = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
  SDL_ShowCursor(over ? SDL_DISABLE : SDL_ENABLE);
}

// Where the pointer already is when the window opens, before it moves.
void Window::hide_pointer_if_over_picture() {
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  update_cursor(x, y);
}

// What the intro posted: the newest picture, the change to text mode, the
// text printed. True if the window must be drawn again.
bool Window::take_news(const FrameMailbox::News& news) {
  bool redraw = false;
  if (news.picture && mailbox_.take(&picture_)) {
    // Swapped out under the mailbox's lock, drawn without it.
    have_picture_ = true;
    fresh_ = true;
    redraw = true;
  }
  if (news.text_mode) {
    if (keep_text_screen_) {
      text_mode_ = true;
      text_.clear();
      text_since_ = std::chrono::steady_clock::now();
      redraw = true;
    } else {
      SDL_HideWindow(window_);
    }
  }
  if (news.text) {
    text_.write(mailbox_.take_text());
    redraw = text_mode_;
  }
  return redraw;
}

// One of the window's events while the intro runs; false once the user
// insists on leaving, with how in `*end`.
bool Window::handle(const SDL_Event& e, pc::Keyboard& keyboard, bool* redraw, End* end) {
  if (e.type == SDL_QUIT && wayland_connection_lost(window_)) lose_display();
  if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
    // The first close is a key press: the intro fades out and ends as
    // after any key. A second one leaves at once.
    if (++closes_ == 1) {
      keyboard.push(close_keystroke);
      return true;
    }
    *end = End::closed;
    return false;
  }
  if (relayout(e)) {
    *redraw = true;
  } else if (e.type == SDL_MOUSEMOTION) {
    update_cursor(e.motion.x, e.motion.y);
  } else if ((e.type == SDL_AUDIODEVICEREMOVED || e.type == SDL_AUDIODEVICEADDED) && !e.adevice.iscapture) {
    if (on_sound_device) on_sound_device(e.type == SDL_AUDIODEVICEREMOVED ? e.adevice.which : 0);
  } else if (e.type == SDL_KEYDOWN) {
    const SDL_Keysym k = e.key.keysym;
    if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) && (k.mod & KMOD_ALT)) {
      if (!e.key.repeat) toggle_full_screen();
    } else if (k.scancode == SDL_SCANCODE_C && (k.mod & KMOD_CTRL)) {
      *end = End::interrupted;
      return false;
    } else if (screenshot_key(k)) {
      if (!e.key.repeat) print_screen();
    } else if (const uint16_t ks = pc_keystroke(k.scancode, k.mod)) {
      keyboard.push(ks);
    }
  }
  return true;
}

Window::End Window::run(pc::Keyboard& keyboard, const std::function<void()>& on_first_frame) {
  bool first_frame_done = false;
  for (;;) {
    // Wake for a new picture from the intro, or often enough to answer the
    // window's own events promptly. The intro's thread never has to talk to
    // the display server to wake us.
    const FrameMailbox::News news = mailbox_.wait(std::chrono::milliseconds(20));
    bool redraw = take_news(news);
    if (news.done) {
      if (redraw) present();
      return End::done;
    }
    SDL_Event e;
    End end = End::done;
    while (SDL_PollEvent(&e))
      if (!handle(e, keyboard, &redraw, &end)) return end;
    if (redraw || (text_mode_ && blink())) present();
    expire_note();
    if (!first_frame_done && shown_once_) {
      first_frame_done = true;
      if (on_first_frame) on_first_frame();
    }
  }
}

// What is on screen: the text screen once it is shown, else the picture.
void Window::print_screen() {
  if (text_mode_) {
    if (on_print_text_screen) on_print_text_screen(text_);
  } else if (have_picture_ && on_print_screen) {
    on_print_screen(*picture_);
  }
}

void Window::note_in_title(const std::string& text) {
  SDL_SetWindowTitle(window_, text.c_str());
  note_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  noted_ = true;
}

void Window::expire_note() {
  if (noted_ && std::chrono::steady_clock::now() >= note_until_) {
    SDL_SetWindowTitle(window_, "sunbriar");
    noted_ = false;
  }
}

bool Window::relayout(const SDL_Event& e) {
  if (e.type != SDL_WINDOWEVENT ||
      (e.window.event != SDL_WINDOWEVENT_SIZE_CHANGED && e.window.event != SDL_WINDOWEVENT_EXPOSED))
    return false;
  presenter_->layout();
  return true;
}

void Window::hold_text_screen() {
  if (!text_mode_) return;
  for (;;) {
    SDL_Event e;
    expire_note();
    // Awake for the cursor's next blink, and often enough for the title.
    const uint64_t since = uint64_t(std::chrono::nanoseconds(std::chrono::steady_clock::now() - text_since_).count());
    const uint64_t blink_ms = (view::TextScreen::next_blink_ns(since) - since) / 1000000 + 1;
    if (!SDL_WaitEventTimeout(&e, int(std::min<uint64_t>(blink_ms, 100)))) {
      if (blink()) present();
      continue;
    }
    bool redraw = false;
    do {
      if (e.type == SDL_QUIT && wayland_connection_lost(window_)) lose_display();
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) return;
      if (relayout(e)) {
        redraw = true;
      } else if (e.type == SDL_KEYDOWN && !e.key.repeat) {
        const SDL_Keysym k = e.key.keysym;
        if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) && (k.mod & KMOD_ALT))
          toggle_full_screen();
        else if (screenshot_key(k))
          print_screen();
        else if (pc_keystroke(k.scancode, k.mod) || (k.scancode == SDL_SCANCODE_C && (k.mod & KMOD_CTRL)))
          return;
      }
    } while (SDL_PollEvent(&e));
    if (redraw) present();
  }
}

void Window::note_drawn() {
  // Each picture taken from the intro counts once, when it is drawn: one
  // that was passed over for a newer before it could be drawn does not.
  const auto now = std::chrono::steady_clock::now();
  if (!shown_once_) {
    shown_once_ = true;
    first_shown_ = now;
  }
  ++pictures_drawn_;
  last_shown_ = now;
}

double Window::pictures_per_second() const {
  const double s = std::chrono::duration<double>(last_shown_ - first_shown_).count();
  return s > 0 ? double(pictures_drawn_ - 1) / s : 0;
}

double Window::first_frame_ms(std::chrono::steady_clock::time_point since) const {
  if (!shown_once_) return -1;
  return std::chrono::duration<double, std::milli>(first_shown_ - since).count();
}

}  // namespace sdl

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/window.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontends/sdl/keymap.h"

namespace sdl {

namespace {

// True when the display is likely drawn by a graphics processor. On X11 that
// shows in the server's direct-rendering extensions, which a virtual server
// such as Xvfb lacks.
bool hardware_rendering(SDL_Window* w) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  int op = 0, ev = 0, er = 0;
  return XQueryExtension(info.info.x11.display, "DRI3", &op, &ev, &er) ||
         XQueryExtension(info.info.x11.display, "DRI2", &op, &ev, &er);
}

// The bits of colour a pixel of the window has: its X visual's depth on
// X11 (where SDL knows no format for a depth of 8), else SDL's format's.
int colour_depth(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a)) return a.depth;
  }
  return int(SDL_BITSPERPIXEL(SDL_GetWindowPixelFormat(w)));
}

// What to do when the connection to the X server is lost; Xlib ends the
// process after its handler returns, so the handler does not return.
std::function<void()> display_lost;
// Where a refused request is told.
std::function<void(const std::string&)> say_refused;

int x_io_error(Display*) {
  if (display_lost) display_lost();
  std::fflush(stderr);
  std::_Exit(1);
}

// A failed request is told in one line, and the run goes on.
int x_error(Display* d, XErrorEvent* e) {
  char text[256] = "";
  XGetErrorText(d, e->error_code, text, sizeof text);
  if (say_refused) say_refused(std::string("the display refused a request: ") + text);
  return 0;
}

void install_x_error_handlers(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSetErrorHandler(&x_error);
  XSetIOErrorHandler(&x_io_error);
}

// Asks the window manager (EWMH) to put an X11 window in or out of full
// screen: on the window itself before it is mapped, to the root window after.
void request_full_screen_x11(SDL_Window* w, bool mapped, bool on) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* d = info.info.x11.display;
  Atom state = XInternAtom(d, "_NET_WM_STATE", False), full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  if (!mapped) {
    XChangeProperty(d, info.info.x11.window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&full), 1);
    return;
  }
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = info.info.x11.window;
  e.xclient.message_type = state;
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  e.xclient.data.l[1] = long(full);
  e.xclient.data.l[3] = 1;  // from an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
  XFlush(d);
}

// Whether a window manager runs on the window's X display: one that follows
// the extended hints says so on the root window.
bool window_manager_x11(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* d = info.info.x11.display;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0,
                                        1, False, XA_WINDOW, &type, &format, &items, &left, &data) == Success &&
                     type == XA_WINDOW && items == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

void Window::prepare() {
  // Xlib's input method reads the locale's table of compose sequences,
  // thousands of lines, when SDL starts; the intro reads keys, never text.
  setenv("XCOMPOSEFILE", "/dev/null", 1);
}

Window::~Window() {
  presenter_.reset();
  if (window_) SDL_DestroyWindow(window_);
}

bool Window::open(bool fullscreen, std::function<void()> on_display_lost, std::function<void(const std::string&)> say,
                  host::Failure* error) {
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
    const uint32_t flags =
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    window_ = SDL_CreateWindow("sunbriar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!window_) {
      error->set(std::string("cannot open a window: ") + SDL_GetError());
      return false;
    }
  }
  SDL_SetWindowMinimumSize(window_, screen_width, screen_height * 6 / 5);
  display_lost = std::move(on_display_lost);
  say_refused = std::move(say);
  install_x_error_handlers(window_);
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

void Window::present() {
  if (text_mode_) {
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

Window::End Window::run(pc::Keyboard& keyboard, const std::function<void()>& on_first_frame) {
  bool first_frame_done = false;
  for (;;) {
    // Wake for a new picture from the intro, or often enough to answer the
    // window's own events promptly. The intro's thread never has to talk to
    // the display server to wake us.
    const FrameMailbox::News news = mailbox_.wait(std::chrono::milliseconds(20));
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
        redraw = true;
      } else {
        SDL_HideWindow(window_);
      }
    }
    if (news.text) {
      text_.write(mailbox_.take_text());
      redraw = text_mode_;
    }
    if (news.done) {
      if (redraw) present();
      return End::done;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        // The first close is a key press: the intro fades out and ends as
        // after any key. A second one leaves at once.
        if (++closes_ == 1)
          keyboard.push(close_keystroke);
        else
          return End::closed;
      } else if (relayout(e)) {
        redraw = true;
      } else if (e.type == SDL_MOUSEMOTION) {
        update_cursor(e.motion.x, e.motion.y);
      } else if ((e.type == SDL_AUDIODEVICEREMOVED || e.type == SDL_AUDIODEVICEADDED) && !e.adevice.iscapture) {
        if (on_sound_device) on_sound_device(e.type == SDL_AUDIODEVICEREMOVED ? e.adevice.which : 0);
      } else if (e.type == SDL_KEYDOWN) {
        const SDL_Keysym k = e.key.keysym;
        if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) && (k.mod & KMOD_ALT)) {
          if (!e.key.repeat) toggle_full_screen();
        } else if (k.scancode == SDL_SCANCODE_C && (k.mod & KMOD_CTRL)) {
          return End::interrupted;
        } else if (k.scancode == SDL_SCANCODE_PRINTSCREEN) {
          if (!e.key.repeat && have_picture_ && on_print_screen) on_print_screen(*picture_);
        } else if (const uint16_t ks = pc_keystroke(k.scancode, k.mod)) {
          keyboard.push(ks);
        }
      }
    }
    if (redraw) present();
    expire_note();
    if (!first_frame_done && shown_once_) {
      first_frame_done = true;
      if (on_first_frame) on_first_frame();
    }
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
    if (!SDL_WaitEventTimeout(&e, 100)) continue;
    bool redraw = false;
    do {
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) return;
      if (relayout(e)) {
        redraw = true;
      } else if (e.type == SDL_KEYDOWN && !e.key.repeat) {
        const SDL_Keysym k = e.key.keysym;
        if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) && (k.mod & KMOD_ALT))
          toggle_full_screen();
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

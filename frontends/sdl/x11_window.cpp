// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/x11_window.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sdl {

// True when the display is likely drawn by a graphics processor. On X11 that
// shows in the server's direct-rendering extensions, which a virtual server
// such as Xvfb lacks.
//
// On Wayland the picture is always enlarged on the processor into memory
// shared with the compositor: that is drawn in the display's own pixels at
// any scale the compositor gives, which SDL's renderer there is not at a
// fractional one.
bool hardware_rendering(SDL_Window* w) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "wayland") == 0) return false;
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

namespace {

// What to do when the connection to the X server is lost; Xlib ends the
// process after its handler returns, so the handler does not return.
std::function<void()> display_lost;
// Where a refused request is told.
host::Say say_refused;

int x_io_error(Display*) { lose_display(); }

// A failed request is told in one line, and the run goes on.
int x_error(Display* d, XErrorEvent* e) {
  char text[256] = "";
  XGetErrorText(d, e->error_code, text, sizeof text);
  if (say_refused) say_refused(std::string("the display refused a request: ") + text);
  return 0;
}

}  // namespace

void lose_display() {
  if (display_lost) display_lost();
  std::fflush(stderr);
  std::_Exit(1);
}

void install_x_error_handlers(SDL_Window* w, std::function<void()> on_lost, host::Say say) {
  display_lost = std::move(on_lost);
  say_refused = std::move(say);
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


}  // namespace sdl

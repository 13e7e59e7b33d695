// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Where the processor's presenter draws: the window's pixels in memory, as
// 0xAARRGGBB words, and a way to show parts of them.
//
// On X11 the pixels are an image in memory shared with the X server
// (MIT-SHM), handed over a rectangle at a time; the server's taking of one
// frame is confirmed by a reply that is only read when the next frame is
// drawn, so presenting never waits for the server while it works. Elsewhere
// (another video driver, or an X server that cannot share memory with us)
// they are SDL's window surface. On Wayland they are memory shared with the
// compositor, handed over a buffer at a time.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/failure.h"
#include "view/picture_fit.h"

namespace sdl {

using view::Rect;

class Framebuffer {
 public:
  virtual ~Framebuffer() = default;

  struct Pixels {
    uint32_t* data;  // null: nothing to draw in
    int pitch;       // words from one row to the next
    int w, h;        // the drawable's size in pixels
    bool fresh;      // made anew (at the first use or a new size): its contents are undefined
    int slot;        // which of the framebuffer's buffers, 0 to buffers - 1, each holding what was drawn in it last
  };
  // Buffers that take turns: each begin() may give another, which holds
  // what was drawn in it the last time it was given.
  static constexpr int buffers = 3;
  // Ready to be drawn in: waits until the display has taken what was shown
  // before, and follows the window's size.
  virtual Pixels begin() = 0;
  // Once drawn: shows these rectangles of it (none: nothing changed), or
  // all of it. Banded rectangles (as sdl::damage gives them) go to the X
  // server as the clip of one request; others one request each.
  virtual void show(const Rect* rects, int n) = 0;
  virtual void show_all() = 0;
  // Returns once what was shown last is on the screen.
  virtual void finish() = 0;
  // The size begin() will give, in pixels.
  virtual void size(int* w, int* h) = 0;
};

// The X server's shared image, if the window is on X11 and the server can
// share memory with us; otherwise null with the reason.
std::unique_ptr<Framebuffer> make_x11_framebuffer(SDL_Window* window, host::Failure* error);
// Memory shared with the Wayland compositor, in the display's own pixels at
// any scale, if the window is on Wayland; otherwise null with the reason.
std::unique_ptr<Framebuffer> make_wayland_framebuffer(SDL_Window* window, host::Failure* error);
// Whether the window is on Wayland and the connection to its compositor is lost.
bool wayland_connection_lost(SDL_Window* window);
// SDL's window surface; null with the reason if the window has none.
std::unique_ptr<Framebuffer> make_sdl_framebuffer(SDL_Window* window, host::Failure* error);

}  // namespace sdl

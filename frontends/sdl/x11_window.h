// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The window's dealings with an X11 display that SDL leaves to us: whether
// it is drawn by a graphics processor, its depth, its lost connection and
// refused requests, and full screen asked of the window manager. On any
// other display each does nothing (or says so).
#pragma once

#include <SDL.h>

#include <functional>
#include <string>

#include "host/failure.h"

namespace sdl {

// True when the display is likely drawn by a graphics processor.
bool hardware_rendering(SDL_Window* w);
// The bits of colour a pixel of the window has.
int colour_depth(SDL_Window* w);
// Should the connection to the X server be lost, `on_lost` runs (and ends
// the process: if it returns, the process ends with exit code 1); a request
// the server refuses is told to `say`, and the run goes on.
void install_x_error_handlers(SDL_Window* w, std::function<void()> on_lost, host::Say say);
// The display's connection is lost (the X server's, or a Wayland
// compositor's): `on_lost` runs, then the process ends with exit code 1.
[[noreturn]] void lose_display();
// Asks the window manager (EWMH) to put an X11 window in or out of full
// screen: on the window itself before it is mapped, to the root window after.
void request_full_screen_x11(SDL_Window* w, bool mapped, bool on);
// Whether a window manager runs on the window's X display.
bool window_manager_x11(SDL_Window* w);

}  // namespace sdl

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// SDL's start for a live run: its messages in our voice, the settings it
// needs before it starts, and a video driver that shows a picture.
#pragma once

#include <string>

#include "host/failure.h"

namespace sdl {

class Startup {
 public:
  Startup() = default;
  ~Startup();  // SDL_Quit, once it was started
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // Opens the display the window will go on. False with the reason, one line
  // without our prefix, when there is none to show the intro on.
  bool open_display(host::Failure* why);

 private:
  bool started_ = false;
};

}  // namespace sdl

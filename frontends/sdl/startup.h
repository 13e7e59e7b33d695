// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// SDL's start for a live run: its messages in our voice, the settings it
// needs before it starts, and a video driver that shows a picture.
#pragma once

#include <SDL_log.h>

#include <functional>
#include <memory>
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
  // without our prefix, when there is none to show the intro on. What SDL
  // says of its own goes to `say`, a line each.
  bool open_display(host::Say say, host::Failure* error);

  // SDL is left as it is at the end: a thread held by a sound server that
  // never answers would hold SDL_Quit too.
  void leave_running() { started_ = false; }

 private:
  bool started_ = false;
  std::unique_ptr<host::Say> say_;  // SDL's log goes there
  // SDL's own log, put back at the end.
  SDL_LogOutputFunction sdl_default_log_ = nullptr;
  void* sdl_default_log_data_ = nullptr;
};

}  // namespace sdl

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/startup.h"

#include <SDL.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontends/sdl/window.h"

namespace sdl {

namespace {

// SDL's own messages come out in our voice, one line each.
void sdl_log(void* say, int, SDL_LogPriority, const char* message) {
  (*static_cast<host::Say*>(say))(std::string("SDL: ") + message);
}

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// SDL_Init, with what is written straight to standard error meanwhile (the
// X library's connection writes the server's reason for refusing us there)
// caught in `said`, one line.
bool init_catching_stderr(std::string* said) {
  const int sink = ::memfd_create("sunbriar-stderr", MFD_CLOEXEC);
  const int saved = sink >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  if (saved < 0) {
    if (sink >= 0) ::close(sink);
    return SDL_Init(SDL_INIT_VIDEO) == 0;
  }
  std::fflush(stderr);
  ::dup2(sink, STDERR_FILENO);
  const bool ok = SDL_Init(SDL_INIT_VIDEO) == 0;
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[512];
  ssize_t n;
  while (text.size() < 4096 && (n = ::pread(sink, buffer, sizeof buffer, off_t(text.size()))) > 0)
    text.append(buffer, size_t(n));
  ::close(sink);
  if (ok) {
    // Nothing is hidden from a run that goes on.
    if (!text.empty() && ::write(STDERR_FILENO, text.data(), text.size()) < 0) {
    }
    return true;
  }
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  *said = text;
  return false;
}

}  // namespace

Startup::~Startup() {
  if (started_) SDL_Quit();
  if (say_) SDL_LogSetOutputFunction(sdl_default_log_, sdl_default_log_data_);
}

// SDL's video on a display the user can see. SDL would fall back to drivers
// that show nothing (offscreen, dummy), and the intro would run unseen and,
// with no key to press, never end: a driver the user did not ask for by name
// (SDL_VIDEODRIVER) is taken only from those that show a picture.
bool Startup::open_display(host::Say say, host::Failure* error) {
  say_ = std::make_unique<host::Say>(std::move(say));
  SDL_LogGetOutputFunction(&sdl_default_log_, &sdl_default_log_data_);
  SDL_LogSetOutputFunction(&sdl_log, say_.get());
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // One close of the window is one event: without this SDL adds a quit event
  // to the window's own close, and one close would count as two.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (set("SDL_VIDEODRIVER")) {
    Window::prepare(std::getenv("SDL_VIDEODRIVER"));
    started_ = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (!started_) error->set(std::string("cannot open the display: ") + SDL_GetError());
    return started_;
  }
  std::string tried, x_said;
  // In a Wayland session the window is a Wayland client, not one of X11
  // through the compositor's X server.
  for (const char* driver : {"wayland", "x11", "kmsdrm"}) {
    const bool x11 = std::strcmp(driver, "x11") == 0;
    if (x11 && !set("DISPLAY")) continue;
    if (std::strcmp(driver, "wayland") == 0 && !set("WAYLAND_DISPLAY")) continue;
    Window::prepare(driver);
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    if (x11 ? init_catching_stderr(&x_said) : SDL_Init(SDL_INIT_VIDEO) == 0) return started_ = true;
    tried += std::string(tried.empty() ? "" : "; ") + driver + ": " + SDL_GetError();
  }
  // An X server that answered and refused us says why; one that did not
  // answer says nothing.
  const char* const display_variable = std::getenv("DISPLAY");
  const std::string display = display_variable ? display_variable : "";
  error->set(std::string("no display to show the intro on (") +
             (display.empty()  ? "DISPLAY is not set"
              : x_said.empty() ? "DISPLAY names no X server"
                               : "the X server at DISPLAY=" + display + " refused us: " + x_said) +
             ")" + (tried.empty() ? "" : ": " + tried) + "; --headless runs without one");
  return false;
}

}  // namespace sdl

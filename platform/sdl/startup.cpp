#include "platform/sdl/startup.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/window.h"

namespace sdl {

namespace {

// SDL's own messages come out in our voice, one line each.
void sdl_log(void*, int, SDL_LogPriority, const char* message) { std::fprintf(stderr, "sunbriar: SDL: %s\n", message); }

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

Startup::~Startup() {
  if (started_) SDL_Quit();
}

// SDL's video on a display the user can see. SDL would fall back to drivers
// that show nothing (offscreen, dummy), and the intro would run unseen and,
// with no key to press, never end: a driver the user did not ask for by name
// (SDL_VIDEODRIVER) is taken only from those that show a picture.
bool Startup::open_display(std::string* why) {
  SDL_LogSetOutputFunction(&sdl_log, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // One close of the window is one event: without this SDL adds a quit event
  // to the window's own close, and one close would count as two.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  Window::prepare();
  if (set("SDL_VIDEODRIVER")) {
    started_ = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (!started_) *why = std::string("cannot open the display: ") + SDL_GetError();
    return started_;
  }
  std::string tried;
  for (const char* driver : {"x11", "wayland", "kmsdrm"}) {
    if (std::strcmp(driver, "x11") == 0 && !set("DISPLAY")) continue;
    if (std::strcmp(driver, "wayland") == 0 && !set("WAYLAND_DISPLAY")) continue;
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return started_ = true;
    tried += std::string(tried.empty() ? "" : "; ") + driver + ": " + SDL_GetError();
  }
  *why = std::string("no display to show the intro on (") +
         (set("DISPLAY") ? "DISPLAY names no X server" : "DISPLAY is not set") + ")" +
         (tried.empty() ? "" : ": " + tried) + "; --headless runs without one";
  return false;
}

}  // namespace sdl

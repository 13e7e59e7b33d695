#include "platform/sdl/window.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/keymap.h"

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

// What to do when the connection to the X server is lost; Xlib ends the
// process after its handler returns, so the handler does not return.
std::function<void()> display_lost;

int x_io_error(Display*) {
  std::fprintf(stderr, "sunbriar: lost the connection to the display\n");
  if (display_lost) display_lost();
  std::fflush(stderr);
  std::_Exit(1);
}

// A failed request is reported in one line, and the run goes on.
int x_error(Display* d, XErrorEvent* e) {
  char text[256] = "";
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "sunbriar: the display refused a request: %s\n", text);
  return 0;
}

void install_x_error_handlers(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSetErrorHandler(&x_error);
  XSetIOErrorHandler(&x_io_error);
}

}  // namespace

Window::~Window() {
  presenter_.reset();
  if (window_) SDL_DestroyWindow(window_);
}

bool Window::open(bool fullscreen, std::function<void()> on_display_lost, std::string* error) {
  const uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  // Full screen starts at the desktop's size, so the window covers the screen
  // even where no window manager acts on the full-screen request.
  int w = 640, h = 480;
  SDL_DisplayMode desktop;
  if (fullscreen && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    w = desktop.w;
    h = desktop.h;
  }
  window_ = SDL_CreateWindow("sunbriar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!window_) {
    *error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, screen_width, screen_height * 6 / 5);
  display_lost = std::move(on_display_lost);
  install_x_error_handlers(window_);
  // A renderer chosen by hand (SDL_RENDER_DRIVER) is used as it is; without a
  // framebuffer to draw in, a renderer tries.
  std::string why;
  if (!std::getenv("SDL_RENDER_DRIVER") && !hardware_rendering(window_)) presenter_ = make_cpu_presenter(window_, &why);
  if (!presenter_) presenter_ = make_gpu_presenter(window_, error);
  if (!presenter_) return false;
  hide_pointer_if_over_picture();
  return true;
}

void Window::present() {
  presenter_->present(have_picture_ ? &picture_ : nullptr);
  // The first picture counts as shown once it is on the screen.
  if (have_picture_ && !shown_once_) presenter_->finish();
  if (have_picture_) ++frames_shown_;
  note_shown(have_picture_ ? picture_.number : 0);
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
    if (news.picture) {
      // Copied out under the mailbox's lock, drawn without it.
      have_picture_ = mailbox_.take(&picture_);
      redraw = true;
    }
    if (news.text_mode) SDL_HideWindow(window_);
    if (news.done) return End::done;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT ||
                 (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        // The first close is a key press: the intro fades out and ends as
        // after any key. A second one leaves at once.
        if (++closes_ == 1)
          keyboard.push(close_keystroke);
        else
          return End::closed;
      } else if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                                               e.window.event == SDL_WINDOWEVENT_EXPOSED)) {
        presenter_->layout();
        redraw = true;
      } else if (e.type == SDL_MOUSEMOTION) {
        update_cursor(e.motion.x, e.motion.y);
      } else if (e.type == SDL_KEYDOWN) {
        const SDL_Keysym k = e.key.keysym;
        if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) && (k.mod & KMOD_ALT)) {
          if (!e.key.repeat) {
            const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
          }
        } else if (k.scancode == SDL_SCANCODE_C && (k.mod & KMOD_CTRL)) {
          return End::interrupted;
        } else if (const uint16_t ks = pc_keystroke(k.scancode, k.mod)) {
          keyboard.push(ks);
        }
      }
    }
    if (redraw) present();
    if (!first_frame_done && shown_once_) {
      first_frame_done = true;
      if (on_first_frame) on_first_frame();
    }
  }
}

void Window::note_shown(uint64_t number) {
  // Counts each frame the intro presented once, however often it is drawn.
  if (number == 0 || number == shown_number_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!shown_once_) {
    shown_once_ = true;
    first_shown_ = now;
  } else {
    frames_since_first_ += number - shown_number_;
  }
  shown_number_ = number;
  last_shown_ = now;
}

double Window::frames_per_second() const {
  const double s = std::chrono::duration<double>(last_shown_ - first_shown_).count();
  return s > 0 ? double(frames_since_first_) / s : 0;
}

double Window::first_frame_ms(std::chrono::steady_clock::time_point since) const {
  if (!shown_once_) return -1;
  return std::chrono::duration<double, std::milli>(first_shown_ - since).count();
}

}  // namespace sdl

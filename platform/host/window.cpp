#include "platform/host/window.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/keymap.h"
#include "platform/host/scaler.h"

namespace host {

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

}  // namespace

Window::~Window() {
  if (enlarged_) SDL_DestroyTexture(enlarged_);
  if (picture_) SDL_DestroyTexture(picture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

bool Window::open(bool fullscreen, std::string* error) {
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
  SDL_SetWindowMinimumSize(window_, 320, 240);
  // A renderer chosen by hand (SDL_RENDER_DRIVER) is used as it is.
  use_surface_ = !std::getenv("SDL_RENDER_DRIVER") && !hardware_rendering(window_);
  if (use_surface_) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_GetWindowSurface(window_)) {
      layout();
      present_surface();
      hide_pointer_if_over_picture();
      return true;
    }
    use_surface_ = false;   // no framebuffer to draw in: let a renderer try
  }
  return open_renderer(error);
}

bool Window::open_renderer(std::string* error) {
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) {
    *error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 200);
  if (!picture_) {
    *error = std::string("cannot make a texture: ") + SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
  layout();
  hide_pointer_if_over_picture();
  // Until the intro draws, the screen is black.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}


void Window::post(const Scanout& s) {
  {
    std::lock_guard lock(mutex_);
    std::memcpy(pixels_, s.pixels, sizeof pixels_);
    dac_ = *s.dac;
    have_picture_ = true;
    if (s.presented) ++frame_number_;
    // One wake-up for any number of pictures: the newest is the one shown.
    picture_pending_ = true;
  }
  wake_.notify_one();
}

void Window::post_text_mode() {
  {
    std::lock_guard lock(mutex_);
    text_mode_pending_ = true;
  }
  wake_.notify_one();
}

void Window::post_done() {
  {
    std::lock_guard lock(mutex_);
    done_pending_ = true;
  }
  wake_.notify_one();
}

void Window::layout() {
  int w = 0, h = 0;
  if (use_surface_) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    w = surface->w;
    h = surface->h;
    const Rect r = fit_picture(w, h);
    dest_ = SDL_Rect{r.x, r.y, r.w, r.h};
    scaler_.configure(r.w, r.h);
    surface_dirty_ = true;
    return;
  }
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  const Rect r = fit_picture(w, h);
  dest_ = SDL_Rect{r.x, r.y, r.w, r.h};
  int fx = 1, fy = 1;
  prescale_factors(r, &fx, &fy);
  // Whole-number enlargement keeps every pixel sharp; only the last step, a
  // smooth reduction by less than one picture pixel, blends the rows and
  // columns where pixel edges fall between screen pixels, so nothing shimmers
  // as the band moves.
  if (!enlarged_ || enlarged_w_ != 320 * fx || enlarged_h_ != 200 * fy) {
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    enlarged_w_ = 320 * fx;
    enlarged_h_ = 200 * fy;
    enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, enlarged_w_, enlarged_h_);
    if (enlarged_) SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
  }
}

void Window::present() {
  if (use_surface_)
    present_surface();
  else
    present_renderer();
}

void Window::present_surface() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  if (surface->w != dest_.w + 2 * dest_.x || surface->h != dest_.h + 2 * dest_.y || scaler_.width() != dest_.w)
    layout();
  const bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                      surface->format->Gmask == 0xFF00 && surface->format->Bmask == 0xFF;
  if (surface_dirty_) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  }
  bool have = false;
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = frame_number_;
    have = have_picture_;
    if (have) {
      if (direct) {
        SDL_LockSurface(surface);
        auto* base = static_cast<uint32_t*>(surface->pixels) + dest_.y * (surface->pitch / 4) + dest_.x;
        const int pitch = surface->pitch / 4;
        // What is on screen already needs only the pixels that changed.
        if (shown_valid_ && !surface_dirty_ && shown_dac_ == dac_) {
          changed_spans(shown_, pixels_, &spans_);
          scaler_.render_changes(pixels_, argb_palette_, spans_, base, pitch);
        } else {
          dac_to_argb(dac_, argb_palette_);
          scaler_.render(pixels_, argb_palette_, base, pitch);
        }
        SDL_UnlockSurface(surface);
        std::memcpy(shown_, pixels_, sizeof shown_);
        shown_dac_ = dac_;
        shown_valid_ = true;
      } else {
        dac_to_argb(dac_, argb_palette_);
        if (converted_.size() < size_t(dest_.w) * size_t(dest_.h)) converted_.resize(size_t(dest_.w) * size_t(dest_.h));
        scaler_.render(pixels_, argb_palette_, converted_.data(), dest_.w);
      }
    }
  }
  if (have && !direct) {
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(converted_.data(), dest_.w, dest_.h, 32, dest_.w * 4,
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (src) {
      SDL_Rect d = dest_;
      SDL_BlitSurface(src, nullptr, surface, &d);
      SDL_FreeSurface(src);
    }
  }
  if (surface_dirty_) {
    SDL_UpdateWindowSurface(window_);
    surface_dirty_ = false;
  } else {
    SDL_UpdateWindowSurfaceRects(window_, &dest_, 1);
  }
  if (have) ++frames_shown_;
  note_shown(number);
}

void Window::present_renderer() {
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    if (!have_picture_) return;
    number = frame_number_;
    converter_.update(pixels_, dac_, argb_);
  }
  SDL_UpdateTexture(picture_, nullptr, argb_, 320 * 4);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (enlarged_ && (enlarged_w_ != dest_.w || enlarged_h_ != dest_.h)) {
    SDL_SetRenderTarget(renderer_, enlarged_);
    SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, enlarged_, nullptr, &dest_);
  } else {
    SDL_RenderCopy(renderer_, picture_, nullptr, &dest_);
  }
  SDL_RenderPresent(renderer_);
  ++frames_shown_;
  note_shown(number);
}

void Window::update_cursor(int x, int y) {
  // The pointer hides over the picture and shows over the letterbox.
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  if (renderer_)
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  else
    SDL_GetWindowSizeInPixels(window_, &ow, &oh);
  if (ww > 0 && wh > 0) {
    x = x * ow / ww;
    y = y * oh / wh;
  }
  const bool over = x >= dest_.x && x < dest_.x + dest_.w && y >= dest_.y && y < dest_.y + dest_.h;
  SDL_ShowCursor(over ? SDL_DISABLE : SDL_ENABLE);
}

// Where the pointer already is when the window opens, before it moves.
void Window::hide_pointer_if_over_picture() {
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  update_cursor(x, y);
}

Window::End Window::run(Keyboard& keyboard) {
  for (;;) {
    // Wake for a new picture from the intro, or often enough to answer the
    // window's own events promptly. The intro's thread never has to talk to
    // the display server to wake us.
    bool redraw = false, hide = false, done = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(20),
                     [this] { return picture_pending_ || text_mode_pending_ || done_pending_; });
      redraw = picture_pending_;
      hide = text_mode_pending_;
      done = done_pending_;
      picture_pending_ = text_mode_pending_ = false;
    }
    if (hide) SDL_HideWindow(window_);
    if (done) return End::done;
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
        layout();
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

}  // namespace host

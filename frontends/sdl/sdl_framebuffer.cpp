// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The window's pixels as SDL's window surface. Where its pixels are not the
// scaler's words, the drawing goes to a buffer of our own and is converted
// into the surface a rectangle at a time.
#include <vector>

#include "frontends/sdl/framebuffer.h"

namespace sdl {

namespace {

class SdlFramebuffer final : public Framebuffer {
 public:
  explicit SdlFramebuffer(SDL_Window* window) : window_(window) {}
  ~SdlFramebuffer() override {
    if (view_) SDL_FreeSurface(view_);
  }

  Pixels begin() override {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return Pixels{};
    // SDL makes a new surface when the window's size changes.
    const bool fresh = s != surface_ || s->w != w_ || s->h != h_;
    surface_ = s;
    w_ = s->w;
    h_ = s->h;
    direct_ = s->format->BytesPerPixel == 4 && s->format->Rmask == 0xFF0000 && s->format->Gmask == 0xFF00 &&
              s->format->Bmask == 0xFF;
    if (direct_) {
      SDL_LockSurface(s);
      return Pixels{static_cast<uint32_t*>(s->pixels), s->pitch / 4, w_, h_, fresh, 0};
    }
    if (fresh || !view_) {
      if (view_) SDL_FreeSurface(view_);
      converted_.assign(size_t(w_) * size_t(h_), 0);
      view_ = SDL_CreateRGBSurfaceWithFormatFrom(converted_.data(), w_, h_, 32, w_ * 4, SDL_PIXELFORMAT_ARGB8888);
      if (!view_) return Pixels{};
      SDL_SetSurfaceBlendMode(view_, SDL_BLENDMODE_NONE);
    }
    return Pixels{converted_.data(), w_, w_, h_, fresh, 0};
  }

  void show(const Rect* rects, int n) override {
    if (!surface_) return;
    if (direct_) SDL_UnlockSurface(surface_);
    if (n == 0) return;
    rects_.resize(size_t(n));
    for (int i = 0; i < n; ++i) rects_[size_t(i)] = SDL_Rect{rects[i].x, rects[i].y, rects[i].w, rects[i].h};
    if (!direct_ && view_)
      for (SDL_Rect r : rects_) {
        SDL_Rect d = r;
        SDL_BlitSurface(view_, &r, surface_, &d);
      }
    // SDL waits here until the display has taken it.
    SDL_UpdateWindowSurfaceRects(window_, rects_.data(), n);
  }

  void show_all() override {
    if (!surface_) return;
    if (direct_) SDL_UnlockSurface(surface_);
    if (!direct_ && view_) SDL_BlitSurface(view_, nullptr, surface_, nullptr);
    SDL_UpdateWindowSurface(window_);
  }

  void finish() override {}

  void size(int* w, int* h) override { SDL_GetWindowSizeInPixels(window_, w, h); }

 private:
  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;
  int w_ = 0, h_ = 0;
  bool direct_ = true;
  std::vector<uint32_t> converted_;
  SDL_Surface* view_ = nullptr;  // converted_ as a surface to blit from
  std::vector<SDL_Rect> rects_;
};

}  // namespace

std::unique_ptr<Framebuffer> make_sdl_framebuffer(SDL_Window* window, host::Failure* error) {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!SDL_GetWindowSurface(window)) {
    error->set(std::string("no framebuffer: ") + SDL_GetError());
    return nullptr;
  }
  return std::make_unique<SdlFramebuffer>(window);
}

}  // namespace sdl

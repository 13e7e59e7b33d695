// The picture enlarged on the processor straight into the window's
// framebuffer: only the runs that changed since the last frame are scaled,
// unless the colours or the layout changed.
#include <cstring>
#include <vector>

#include "platform/sdl/presenter.h"

namespace sdl {

namespace {

class CpuPresenter final : public Presenter {
 public:
  explicit CpuPresenter(SDL_Window* window) : window_(window) {}

  void layout() override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    // The size the layout was made for: the next present compares with it.
    surface_w_ = surface->w;
    surface_h_ = surface->h;
    rect_ = fit_picture(surface_w_, surface_h_);
    scaler_.configure(rect_.w, rect_.h);
    dirty_ = true;
  }

  void present(const Picture* picture) override;

  Rect picture_rect() const override { return rect_; }

  void drawable_size(int* w, int* h) const override { SDL_GetWindowSizeInPixels(window_, w, h); }

 private:
  SDL_Window* window_;
  int surface_w_ = 0, surface_h_ = 0;
  Rect rect_{};
  SharpScaler scaler_;
  bool dirty_ = true;   // the letterbox needs clearing and the picture a whole redraw
  // What the framebuffer shows, to redraw only what changes.
  uint8_t shown_[screen_bytes] = {};
  Dac shown_dac_{};
  bool shown_valid_ = false;
  RowSpans spans_{};
  uint32_t argb_palette_[256] = {};
  std::vector<uint32_t> converted_;   // for framebuffers of another pixel format
};

void CpuPresenter::present(const Picture* picture) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  if (surface->w != surface_w_ || surface->h != surface_h_) layout();
  if (dirty_) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    shown_valid_ = false;
  }
  const bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                      surface->format->Gmask == 0xFF00 && surface->format->Bmask == 0xFF;
  if (picture && direct) {
    SDL_LockSurface(surface);
    const int pitch = surface->pitch / 4;
    auto* base = static_cast<uint32_t*>(surface->pixels) + rect_.y * pitch + rect_.x;
    if (shown_valid_ && shown_dac_ == picture->dac) {
      changed_spans(shown_, picture->pixels, &spans_);
      scaler_.render_changes(picture->pixels, argb_palette_, spans_, base, pitch);
    } else {
      dac_to_argb(picture->dac, argb_palette_);
      scaler_.render(picture->pixels, argb_palette_, base, pitch);
    }
    SDL_UnlockSurface(surface);
    std::memcpy(shown_, picture->pixels, sizeof shown_);
    shown_dac_ = picture->dac;
    shown_valid_ = true;
  } else if (picture) {
    dac_to_argb(picture->dac, argb_palette_);
    converted_.resize(size_t(rect_.w) * size_t(rect_.h));
    scaler_.render(picture->pixels, argb_palette_, converted_.data(), rect_.w);
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(converted_.data(), rect_.w, rect_.h, 32, rect_.w * 4,
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (src) {
      SDL_Rect d{rect_.x, rect_.y, rect_.w, rect_.h};
      SDL_BlitSurface(src, nullptr, surface, &d);
      SDL_FreeSurface(src);
    }
  }
  if (dirty_) {
    SDL_UpdateWindowSurface(window_);
    dirty_ = false;
  } else {
    const SDL_Rect d{rect_.x, rect_.y, rect_.w, rect_.h};
    SDL_UpdateWindowSurfaceRects(window_, &d, 1);
  }
}

}  // namespace

std::unique_ptr<Presenter> make_cpu_presenter(SDL_Window* window, std::string* error) {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!SDL_GetWindowSurface(window)) {
    *error = std::string("no framebuffer: ") + SDL_GetError();
    return nullptr;
  }
  auto p = std::make_unique<CpuPresenter>(window);
  p->layout();
  p->present(nullptr);
  return p;
}

}  // namespace sdl

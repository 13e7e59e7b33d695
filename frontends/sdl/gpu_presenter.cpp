// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture drawn by the SDL renderer: converted to a 320x200 texture
// (only the pixels whose index or colour changed), enlarged by whole
// numbers with sharp pixels into a target texture, then reduced smoothly to
// the window, in step with the display's refresh.
#include "view/picture_fit.h"
#include "view/picture_converter.h"
#include "frontends/sdl/presenter.h"

namespace sdl {

namespace {

class GpuPresenter final : public Presenter {
 public:
  GpuPresenter(SDL_Renderer* renderer, SDL_Texture* picture) : renderer_(renderer), picture_(picture) {}
  ~GpuPresenter() override {
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    if (text_) SDL_DestroyTexture(text_);
    SDL_DestroyTexture(picture_);
    SDL_DestroyRenderer(renderer_);
  }

  void layout() override;
  void present(const Picture* picture) override;
  void present_text(const view::TextScreen& screen) override;
  Rect picture_rect() const override { return rect_; }
  void drawable_size(int* w, int* h) const override { SDL_GetRendererOutputSize(renderer_, w, h); }

 private:
  SDL_Renderer* renderer_;
  SDL_Texture* picture_;             // 320x200, sharp
  SDL_Texture* enlarged_ = nullptr;  // whole-number enlargement, reduced smoothly to the screen
  int enlarged_w_ = 0, enlarged_h_ = 0;
  SDL_Texture* text_ = nullptr;  // the text screen at the picture's size, drawn on the processor
  int text_w_ = 0, text_h_ = 0;
  Rect rect_{};
  view::PictureConverter converter_;
  uint32_t argb_[screen_bytes] = {};
};

void GpuPresenter::layout() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  rect_ = view::fit_picture(w, h);
  int fx = 1, fy = 1;
  view::prescale_factors(rect_, &fx, &fy);
  // Whole-number enlargement keeps every pixel sharp; only the last step, a
  // smooth reduction by less than one picture pixel, blends the rows and
  // columns where pixel edges fall between screen pixels, so nothing shimmers
  // as the band moves.
  if (!enlarged_ || enlarged_w_ != screen_width * fx || enlarged_h_ != screen_height * fy) {
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    enlarged_w_ = screen_width * fx;
    enlarged_h_ = screen_height * fy;
    enlarged_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, enlarged_w_, enlarged_h_);
    if (enlarged_) SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
  }
}

void GpuPresenter::present(const Picture* picture) {
  if (!picture) return;
  converter_.update(picture->pixels, picture->dac, argb_);
  SDL_UpdateTexture(picture_, nullptr, argb_, screen_width * 4);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  const SDL_Rect dest{rect_.x, rect_.y, rect_.w, rect_.h};
  if (enlarged_ && (enlarged_w_ != dest.w || enlarged_h_ != dest.h)) {
    SDL_SetRenderTarget(renderer_, enlarged_);
    SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, enlarged_, nullptr, &dest);
  } else {
    SDL_RenderCopy(renderer_, picture_, nullptr, &dest);
  }
  SDL_RenderPresent(renderer_);
}

void GpuPresenter::present_text(const view::TextScreen& screen) {
  if (!text_ || text_w_ != rect_.w || text_h_ != rect_.h) {
    if (text_) SDL_DestroyTexture(text_);
    text_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, rect_.w, rect_.h);
    text_w_ = rect_.w;
    text_h_ = rect_.h;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  void* pixels = nullptr;
  int pitch = 0;
  if (text_ && SDL_LockTexture(text_, nullptr, &pixels, &pitch) == 0) {
    screen.render(static_cast<uint32_t*>(pixels), pitch / 4, rect_.w, rect_.h);
    SDL_UnlockTexture(text_);
    const SDL_Rect dest{rect_.x, rect_.y, rect_.w, rect_.h};
    SDL_RenderCopy(renderer_, text_, nullptr, &dest);
  }
  SDL_RenderPresent(renderer_);
}

}  // namespace

std::unique_ptr<Presenter> make_gpu_presenter(SDL_Window* window, host::Failure* error) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) {
    error->set(std::string("cannot draw in the window: ") + SDL_GetError());
    return nullptr;
  }
  SDL_Texture* picture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
  if (!picture) {
    error->set(std::string("cannot make a texture: ") + SDL_GetError());
    SDL_DestroyRenderer(renderer);
    return nullptr;
  }
  SDL_SetTextureScaleMode(picture, SDL_ScaleModeNearest);
  auto p = std::make_unique<GpuPresenter>(renderer, picture);
  p->layout();
  // Until the intro draws, the screen is black.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  return p;
}

}  // namespace sdl

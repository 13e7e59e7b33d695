// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture enlarged on the processor straight into the window's pixels:
// only what changed since the last frame is scaled and handed to the display,
// unless the layout changed. Where the framebuffer's buffers take turns,
// what changed since that buffer was drawn last.
#include <algorithm>
#include <cstring>

#include "view/changes.h"
#include "view/damage.h"
#include "frontends/sdl/framebuffer.h"
#include "view/picture_fit.h"
#include "frontends/sdl/presenter.h"

namespace sdl {

namespace {

constexpr uint32_t black = 0xFF000000u;

class CpuPresenter final : public Presenter {
 public:
  CpuPresenter(SDL_Window* window, std::unique_ptr<Framebuffer> fb, bool shared)
      : window_(window), fb_(std::move(fb)), shared_(shared) {
    layout();
  }

  void layout() override {
    int w = 0, h = 0;
    fb_->size(&w, &h);
    place(w, h);
    for (Slot& s : slots_) s.dirty = true;
  }

  void present(const Picture* picture) override;
  void present_text(const view::TextScreen& screen) override;

  void finish() override { fb_->finish(); }

  Rect picture_rect() const override { return rect_; }

  void drawable_size(int* w, int* h) const override { fb_->size(w, h); }

 private:
  void place(int w, int h) {
    w_ = w;
    h_ = h;
    rect_ = view::fit_picture(std::max(w, 1), std::max(h, 1));
    for (Slot& s : slots_) s.scaler.configure(rect_.w, rect_.h);
  }
  void clear_letterbox(const Framebuffer::Pixels& px) const;

  SDL_Window* window_;
  std::unique_ptr<Framebuffer> fb_;
  bool shared_;  // fb_ is the X server's shared image
  int w_ = 0, h_ = 0;
  Rect rect_{};
  // What each of the framebuffer's buffers shows, to redraw in it only what
  // changed since it was drawn last; the scaler's rows enlarged across are
  // those of that picture too.
  struct Slot {
    bool dirty = true;          // the letterbox needs clearing and the picture a whole redraw
    view::ChangeTracker shown;  // the picture it holds
    view::SharpScaler scaler;
  };
  Slot slots_[Framebuffer::buffers];
  static constexpr int max_damage = 256;
  Rect damage_[max_damage];
};

void CpuPresenter::clear_letterbox(const Framebuffer::Pixels& px) const {
  const auto fill = [&](int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r) std::fill_n(px.data + size_t(r) * size_t(px.pitch) + size_t(x), size_t(w), black);
  };
  fill(0, 0, w_, rect_.y);
  fill(0, rect_.y + rect_.h, w_, h_ - rect_.y - rect_.h);
  fill(0, rect_.y, rect_.x, rect_.h);
  fill(rect_.x + rect_.w, rect_.y, w_ - rect_.x - rect_.w, rect_.h);
}

void CpuPresenter::present(const Picture* picture) {
  Framebuffer::Pixels px = fb_->begin();
  if (!px.data && shared_) {
    // The X server stopped sharing memory with us (at a new size, say):
    // SDL's window surface from now on.
    host::Failure why;
    if (auto fb = make_sdl_framebuffer(window_, &why)) {
      fb_ = std::move(fb);
      shared_ = false;
      for (Slot& s : slots_) s.dirty = true;
      px = fb_->begin();
    }
  }
  if (!px.data) return;
  if (px.w != w_ || px.h != h_) {
    place(px.w, px.h);
    for (Slot& s : slots_) s.dirty = true;
  }
  Slot& slot = slots_[px.slot];
  if (px.fresh) slot.dirty = true;
  if (slot.dirty) {
    clear_letterbox(px);
    slot.shown.forget();
  }
  int damaged = -1;  // rectangles of the picture to show; -1: all of it
  uint32_t* base = px.data + size_t(rect_.y) * size_t(px.pitch) + size_t(rect_.x);
  if (!picture) {
    damaged = 0;
    if (slot.dirty)
      for (int y = 0; y < rect_.h; ++y) std::fill_n(base + size_t(y) * size_t(px.pitch), size_t(rect_.w), black);
  } else {
    switch (slot.shown.update(picture->pixels, picture->dac)) {
      case view::ChangeTracker::Change::none:
        damaged = 0;
        break;
      case view::ChangeTracker::Change::some:
        slot.scaler.render_changes(picture->pixels, slot.shown.argb(), slot.shown.spans(), base, px.pitch);
        damaged = view::damage(slot.scaler, slot.scaler.redrawn(), damage_, max_damage);
        break;
      case view::ChangeTracker::Change::all:
        slot.scaler.render(picture->pixels, slot.shown.argb(), base, px.pitch);
        break;
    }
  }
  if (slot.dirty) {
    fb_->show_all();
    slot.dirty = false;
  } else if (damaged < 0) {
    fb_->show(&rect_, 1);
  } else {
    for (int i = 0; i < damaged; ++i) {
      damage_[i].x += rect_.x;
      damage_[i].y += rect_.y;
    }
    fb_->show(damage_, damaged);
  }
}

void CpuPresenter::present_text(const view::TextScreen& screen) {
  const Framebuffer::Pixels px = fb_->begin();
  if (!px.data) return;
  if (px.fresh || px.w != w_ || px.h != h_) place(px.w, px.h);
  clear_letterbox(px);
  screen.render(px.data + size_t(rect_.y) * size_t(px.pitch) + size_t(rect_.x), px.pitch, rect_.w, rect_.h);
  fb_->show_all();
  // The next picture is drawn whole, and in the other buffers the letterbox too.
  for (Slot& s : slots_) {
    s.shown.forget();
    s.dirty = true;
  }
  slots_[px.slot].dirty = false;
}

}  // namespace

std::unique_ptr<Presenter> make_cpu_presenter(SDL_Window* window, host::Failure* error) {
  host::Failure why;
  if (auto fb = make_x11_framebuffer(window, &why))
    return std::make_unique<CpuPresenter>(window, std::move(fb), true);
  auto fb = make_wayland_framebuffer(window, &why);
  if (!fb) fb = make_sdl_framebuffer(window, error);
  if (!fb) return nullptr;
  auto p = std::make_unique<CpuPresenter>(window, std::move(fb), false);
  // Black until the intro draws. (An X window's own background already is;
  // a Wayland window is shown once it has a picture.)
  p->present(nullptr);
  return p;
}

}  // namespace sdl

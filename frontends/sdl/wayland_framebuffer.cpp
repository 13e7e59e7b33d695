// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The window's pixels in memory shared with the Wayland compositor (wl_shm),
// attached to the surface of the window SDL made, in the display's own
// pixels: the buffer is the window's logical size times the output's scale,
// fractional or whole, and the viewporter shows it at the logical size, so
// the compositor puts it on the screen pixel for pixel instead of
// enlarging a smaller one. Without the viewporter the scale is the output's
// whole-number one, as the surface's buffer scale.
//
// The compositor reads a buffer until it lets go of it (its release), so
// up to three take turns, each keeping what was drawn in it: the presenter
// redraws in each only what changed since it was drawn last.
#include <SDL_syswm.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fractional-scale-v1.h"
#include "frontends/sdl/framebuffer.h"
#include "frontends/sdl/wayland_outputs.h"
#include "viewporter.h"

namespace sdl {

namespace {

struct Buffer {
  wl_buffer* buffer = nullptr;
  uint32_t* data = nullptr;
  size_t bytes = 0;
  int w = 0, h = 0;
  int slot = 0;
  bool busy = false;    // the compositor has it
  bool orphan = false;  // of an old size: goes once released
  bool drawn = false;   // handed out to be drawn in before

  ~Buffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data) munmap(data, bytes);
  }
};

void released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener buffer_listener{released};

void preferred_scale(void* data, wp_fractional_scale_v1*, uint32_t scale) { *static_cast<int*>(data) = int(scale); }
const wp_fractional_scale_v1_listener fraction_listener{preferred_scale};

class WaylandFramebuffer final : public Framebuffer {
 public:
  WaylandFramebuffer(SDL_Window* window, wl_surface* surface) : window_(window), surface_(surface) {}
  ~WaylandFramebuffer() override {
    buffers_.clear();
    if (fraction_) wp_fractional_scale_v1_destroy(fraction_);
    if (viewport_) wp_viewport_destroy(viewport_);
    wl_display_flush(outputs_.display());
  }

  bool start(wl_display* display, host::Failure* error) {
    if (!outputs_.open(display, error)) return false;
    if (outputs_.viewporter()) viewport_ = wp_viewporter_get_viewport(outputs_.viewporter(), surface_);
    if (viewport_ && outputs_.fractional()) {
      fraction_ = wp_fractional_scale_manager_v1_get_fractional_scale(outputs_.fractional(), surface_);
      wp_fractional_scale_v1_add_listener(fraction_, &fraction_listener, &preferred120_);
    }
    return true;
  }

  void size(int* w, int* h) override {
    outputs_.dispatch_pending();
    int lw = 0, lh = 0;
    SDL_GetWindowSize(window_, &lw, &lh);
    const int s = scale120();
    if (viewport_) {
      *w = (lw * s + 60) / 120;
      *h = (lh * s + 60) / 120;
    } else {
      *w = lw * (s / 120);
      *h = lh * (s / 120);
    }
  }

  Pixels begin() override;
  void show(const Rect* rects, int n) override;
  void show_all() override {
    const Rect all{0, 0, w_, h_};
    show(&all, 1);
  }
  void finish() override { wl_display_roundtrip_queue(outputs_.display(), outputs_.queue()); }

 private:
  int scale120() const {
    if (fraction_ && preferred120_ > 0) return preferred120_;
    SDL_Rect on{-1, -1, 0, 0};
    SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &on);
    return std::max(outputs_.scale120_at(on.x, on.y, viewport_ != nullptr), 120);
  }
  Buffer* free_buffer();
  Buffer* make_buffer();

  SDL_Window* window_;
  wl_surface* surface_;  // SDL's
  WaylandOutputs outputs_;
  wp_viewport* viewport_ = nullptr;
  wp_fractional_scale_v1* fraction_ = nullptr;
  int preferred120_ = 0;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  Buffer* drawing_ = nullptr;  // handed out by begin()
  Buffer* front_ = nullptr;    // shown last
  int w_ = 0, h_ = 0;          // the buffers' size
  int lw_ = 0, lh_ = 0;        // the window's logical size they are for
};

Buffer* WaylandFramebuffer::make_buffer() {
  auto b = std::make_unique<Buffer>();
  // A slot no buffer of this size holds.
  for (bool taken = true; taken; ++b->slot) {
    taken = false;
    for (const auto& other : buffers_) taken = taken || (!other->orphan && other->slot == b->slot);
    if (!taken) break;
  }
  b->w = w_;
  b->h = h_;
  b->bytes = size_t(w_) * size_t(h_) * 4;
  const int fd = memfd_create("sunbriar-window", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* at = ftruncate(fd, off_t(b->bytes)) == 0 ? mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                                 : MAP_FAILED;
  if (at == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  b->data = static_cast<uint32_t*>(at);
  wl_shm_pool* pool = wl_shm_create_pool(outputs_.shm(), fd, int32_t(b->bytes));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, w_, h_, w_ * 4, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(b->buffer, &buffer_listener, b.get());
  buffers_.push_back(std::move(b));
  return buffers_.back().get();
}

// A buffer of the current size the compositor does not hold: one let go
// of, or a new one, or one let go of within a few milliseconds. Otherwise
// none, and this picture is not drawn: the window's events do not wait on
// a compositor that holds on to all of them.
Buffer* WaylandFramebuffer::free_buffer() {
  for (int wait = 0; wait < 5; ++wait) {
    buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                                  [&](const auto& b) { return b->orphan && !b->busy && b.get() != front_; }),
                   buffers_.end());
    for (auto& b : buffers_)
      if (!b->busy && !b->orphan) return b.get();
    size_t live = 0;
    for (const auto& b : buffers_) live += b->orphan ? 0 : 1;
    if (live < size_t(buffers)) return make_buffer();
    if (!outputs_.dispatch(4)) return nullptr;
  }
  return nullptr;  // the compositor holds them all
}

Framebuffer::Pixels WaylandFramebuffer::begin() {
  if (!outputs_.dispatch_pending()) return Pixels{};
  int w = 0, h = 0;
  size(&w, &h);
  if (w <= 0 || h <= 0) return Pixels{};
  SDL_GetWindowSize(window_, &lw_, &lh_);
  if (w != w_ || h != h_) {
    for (auto& b : buffers_) b->orphan = true;
    w_ = w;
    h_ = h;
  }
  Buffer* b = free_buffer();
  if (!b) return Pixels{};
  drawing_ = b;
  const bool fresh = !b->drawn;  // a new buffer holds nothing yet
  b->drawn = true;
  return Pixels{b->data, w_, w_, h_, fresh, b->slot};
}

void WaylandFramebuffer::show(const Rect* rects, int n) {
  Buffer* b = drawing_;
  drawing_ = nullptr;
  if (!b || (n == 0 && b == front_)) return;  // nothing new on the screen
  // A buffer with no change of its own may still hold another picture than
  // the one on the screen: it goes there whole.
  const Rect all{0, 0, w_, h_};
  if (n == 0) {
    rects = &all;
    n = 1;
  }
  if (viewport_) {
    wp_viewport_set_destination(viewport_, lw_, lh_);
  } else {
    wl_surface_set_buffer_scale(surface_, std::max(w_ / std::max(lw_, 1), 1));
  }
  wl_surface_attach(surface_, b->buffer, 0, 0);
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4) {
    // Each request costs an allocation on both sides: the rectangles of a
    // band of rows (as the damage comes) go as one, from the first to the last.
    for (int i = 0; i < n;) {
      Rect r = rects[i];
      for (++i; i < n && rects[i].y == r.y && rects[i].h == r.h; ++i) r.w = rects[i].x + rects[i].w - r.x;
      if (r.w > 0 && r.h > 0) wl_surface_damage_buffer(surface_, r.x, r.y, r.w, r.h);
    }
  } else {
    wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
  }
  wl_surface_commit(surface_);
  wl_display_flush(outputs_.display());
  b->busy = true;
  front_ = b;
}

// libwayland's messages in our voice, one line each; that the connection
// broke is said once, as the display lost.
void wayland_log(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  for (int e : {EPIPE, ECONNRESET})
    if (line.find(std::strerror(e)) != std::string::npos) return;
  host::report("Wayland: " + line);
}

wl_display* wayland_display(SDL_Window* window, wl_surface** surface) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return nullptr;
  if (surface) *surface = info.info.wl.surface;
  return info.info.wl.display;
}

}  // namespace

std::unique_ptr<Framebuffer> make_wayland_framebuffer(SDL_Window* window, host::Failure* error) {
  wl_surface* surface = nullptr;
  wl_display* display = wayland_display(window, &surface);
  if (!display || !surface) {
    error->set("not a Wayland window");
    return nullptr;
  }
  wl_log_set_handler_client(&wayland_log);
  auto fb = std::make_unique<WaylandFramebuffer>(window, surface);
  if (!fb->start(display, error)) return nullptr;
  return fb;
}

bool wayland_connection_lost(SDL_Window* window) {
  wl_display* display = wayland_display(window, nullptr);
  return display && wl_display_get_error(display) != 0;
}

}  // namespace sdl

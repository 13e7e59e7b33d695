// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/wayland_outputs.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fractional-scale-v1.h"
#include "viewporter.h"
#include "xdg-output-unstable-v1.h"

namespace sdl {

namespace {

using Output = WaylandOutputs::Output;

// Every listener here gets its Output as `data` and writes straight into it. Only the transform is
// kept of the geometry: position and size come from xdg-output, in logical units.
void geometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
              int32_t transform) {
  static_cast<Output*>(data)->transform = transform;
}
void mode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
  // Modes not in use may be announced as well; taking one would give a wrong scale.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* o = static_cast<Output*>(data);
  o->mode_w = w;
  o->mode_h = h;
}
void done(void*, wl_output*) {}
// Kept at 1 or more, so that scale120_at never returns zero from it.
void scale(void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->scale = std::max(factor, 1); }
// libwayland aborts on an event whose listener entry is null, so even events that are ignored need
// a function.
void name(void*, wl_output*, const char*) {}
void description(void*, wl_output*, const char*) {}
const wl_output_listener output_listener{geometry, mode, done, scale, name, description};

void logical_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
}
void logical_size(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* o = static_cast<Output*>(data);
  o->logical_w = w;
  o->logical_h = h;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void*, zxdg_output_v1*, const char*) {}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener xdg_output_listener{logical_position, logical_size, xdg_done, xdg_name,
                                                  xdg_description};

const wl_registry_listener registry_listener{&WaylandOutputs::global, &WaylandOutputs::global_remove};

// The scale in 120ths that the output's mode has against its logical size;
// 0 where that is not known.
int mode_scale120(const Output& o) {
  // The mode is given unturned, the logical size turned. A 1920x1080 mode at transform 1 with a
  // logical size of 720x1280 compares 1080 with 720: 180, which is 1.5.
  const bool turned = o.transform & 1;  // 90 or 270 degrees
  const int mode_w = turned ? o.mode_h : o.mode_w;
  if (o.logical_w <= 0 || mode_w <= 0) return 0;
  // Half the divisor is added to round to the nearest: 1920 over 1098 gives 210, where plain
  // division would give 209.
  return (mode_w * 120 + o.logical_w / 2) / o.logical_w;
}

}  // namespace

// Each object goes only if it was made, so this also cleans up after an open() that failed
// halfway. The queue goes last, after the proxies attached to it. The display is not ours and
// stays connected.
WaylandOutputs::~WaylandOutputs() {
  for (auto& o : outputs_) {
    if (o->xdg) zxdg_output_v1_destroy(o->xdg);
    wl_output_destroy(o->output);
  }
  if (xdg_outputs_) zxdg_output_manager_v1_destroy(xdg_outputs_);
  if (fractional_) wp_fractional_scale_manager_v1_destroy(fractional_);
  if (viewporter_) wp_viewporter_destroy(viewporter_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  if (wrapper_) wl_proxy_wrapper_destroy(wrapper_);
  if (queue_) wl_event_queue_destroy(queue_);
}

bool WaylandOutputs::open(wl_display* display, host::Failure* error) {
  display_ = display;
  queue_ = wl_display_create_queue(display);
  wrapper_ = queue_ ? static_cast<wl_display*>(wl_proxy_create_wrapper(display)) : nullptr;
  if (!wrapper_) {
    error->set("cannot make an event queue on the Wayland connection");
    return false;
  }
  // New proxies inherit the queue of the one that makes them. Setting it on the wrapper puts the
  // registry, and all that is bound through it, on our queue, and leaves the display's own queue
  // as it was.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
  registry_ = wl_display_get_registry(wrapper_);
  wl_registry_add_listener(registry_, &registry_listener, this);
  // The globals, then what the outputs bound among them say of themselves.
  if (wl_display_roundtrip_queue(display, queue_) < 0 || wl_display_roundtrip_queue(display, queue_) < 0) {
    error->set("the Wayland compositor did not answer");
    return false;
  }
  if (!shm_) {
    error->set("the Wayland compositor offers no shared memory");
    return false;
  }
  return true;
}

void WaylandOutputs::global(void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t version) {
  auto* self = static_cast<WaylandOutputs*>(data);
  // Binding a version above the one offered is a protocol error, and one above `most` could send
  // events the listeners have no entry for.
  const auto bind = [&](const wl_interface* i, uint32_t most) {
    return wl_registry_bind(r, name, i, std::min(version, most));
  };
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_) {
    self->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0 && !self->viewporter_) {
    self->viewporter_ = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
  } else if (std::strcmp(interface, wp_fractional_scale_manager_v1_interface.name) == 0 && !self->fractional_) {
    self->fractional_ =
        static_cast<wp_fractional_scale_manager_v1*>(bind(&wp_fractional_scale_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !self->xdg_outputs_) {
    self->xdg_outputs_ = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
    // Globals come in any order: outputs announced before the manager get their xdg-output here,
    // later ones in add_output().
    for (auto& o : self->outputs_) self->watch_logical(o.get());
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
    self->add_output(name, version);
  }
}

void WaylandOutputs::global_remove(void* data, wl_registry*, uint32_t name) {
  auto* self = static_cast<WaylandOutputs*>(data);
  auto& v = self->outputs_;
  for (auto it = v.begin(); it != v.end(); ++it)
    if ((*it)->name == name) {
      if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
      wl_output_destroy((*it)->output);
      // This frees the Output the listeners point to, so both proxies are destroyed first.
      v.erase(it);
      return;
    }
}

void WaylandOutputs::add_output(uint32_t name, uint32_t version) {
  auto o = std::make_unique<Output>();
  o->owner = this;
  o->name = name;
  o->output = static_cast<wl_output*>(wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 4u)));
  // The listener keeps this raw pointer. The Output is on the heap, so it stays put when the
  // vector grows.
  wl_output_add_listener(o->output, &output_listener, o.get());
  watch_logical(o.get());
  outputs_.push_back(std::move(o));
}

void WaylandOutputs::watch_logical(Output* o) {
  if (!xdg_outputs_ || o->xdg) return;
  o->xdg = zxdg_output_manager_v1_get_xdg_output(xdg_outputs_, o->output);
  zxdg_output_v1_add_listener(o->xdg, &xdg_output_listener, o);
}

bool WaylandOutputs::dispatch_pending() {
  return wl_display_dispatch_queue_pending(display_, queue_) >= 0 && wl_display_get_error(display_) == 0;
}

bool WaylandOutputs::dispatch(int timeout_ms) {
  if (!dispatch_pending()) return false;
  // What is already queued for us is handled; otherwise read the socket, as
  // SDL does for its own queue, once it has something.
  while (wl_display_prepare_read_queue(display_, queue_) != 0)
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
  // EAGAIN only means the socket is full; the rest goes out with a later flush. After a successful
  // prepare, each way out must read or cancel, or other threads reading this connection would wait
  // forever.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display_);
    return false;
  }
  pollfd p{wl_display_get_fd(display_), POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready <= 0) {
    wl_display_cancel_read(display_);
    // A timeout or a signal is no lost connection.
    return ready == 0 || errno == EINTR;
  }
  // This sorts events into all the connection's queues, SDL's included, but runs no handlers; ours
  // run in the next call.
  if (wl_display_read_events(display_) < 0) return false;
  return dispatch_pending();
}

int WaylandOutputs::scale120_at(int x, int y, bool fractional_ok) const {
  const Output* on = nullptr;
  for (const auto& o : outputs_)
    if (x >= 0 && x >= o->x && y >= o->y && x < o->x + o->logical_w && y < o->y + o->logical_h) on = o.get();
  // An output without a logical size has an empty rectangle and never matches, so without
  // xdg-output this always picks the first.
  if (!on && !outputs_.empty()) on = outputs_.front().get();
  if (!on) return 120;
  const int derived = fractional_ok ? mode_scale120(*on) : 0;
  // For a 1920 mode 1280 wide with a whole scale of 2, this gives 180 with `fractional_ok` and 240
  // without.
  return derived > 0 ? derived : on->scale * 120;
}

}  // namespace sdl

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the Wayland framebuffer needs of the compositor, bound on an event
// queue of its own beside SDL's on the connection SDL opened: shared memory,
// the viewporter and fractional scales where offered, and the outputs with
// their modes, scales and logical sizes.
//
// Where the compositor gives no fractional scale of its own, an output's
// true scale shows in its mode beside its logical size (xdg-output): a
// 1920-pixel mode 1280 wide is at 1.5, where wl_output only says 2.
#pragma once

#include <wayland-client.h>

#include <memory>
#include <string>
#include <vector>

#include "host/failure.h"

struct wp_viewporter;
struct wp_fractional_scale_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace sdl {

class WaylandOutputs {
 public:
  WaylandOutputs() = default;
  ~WaylandOutputs();
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // Binds what the compositor offers; false with the reason if it has no
  // shared memory.
  bool open(wl_display* display, host::Failure* error);

  // Handles what arrived on our queue, without waiting; false once the
  // connection is lost.
  bool dispatch_pending();
  // Waits up to `timeout_ms` for events on our queue and handles them;
  // false once the connection is lost.
  bool dispatch(int timeout_ms);

  wl_display* display() const { return display_; }
  wl_event_queue* queue() const { return queue_; }
  wl_shm* shm() const { return shm_; }
  wp_viewporter* viewporter() const { return viewporter_; }
  wp_fractional_scale_manager_v1* fractional() const { return fractional_; }

  // The scale, in 120ths, of the output whose logical rectangle holds
  // (x, y), or of the first output if none does (or the position is not
  // known: x < 0): its mode against its logical size where xdg-output says
  // so and `fractional_ok`, else its whole-number scale. 120 without outputs.
  int scale120_at(int x, int y, bool fractional_ok) const;

  struct Output {
    WaylandOutputs* owner = nullptr;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    uint32_t name = 0;  // the global's
    int mode_w = 0, mode_h = 0, transform = 0, scale = 1;
    int x = 0, y = 0, logical_w = 0, logical_h = 0;
  };

  // The registry's listener.
  static void global(void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t version);
  static void global_remove(void* data, wl_registry* r, uint32_t name);

 private:
  void add_output(uint32_t name, uint32_t version);
  void watch_logical(Output* o);

  wl_display* display_ = nullptr;
  wl_event_queue* queue_ = nullptr;
  wl_display* wrapper_ = nullptr;  // the display as a proxy on our queue
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wp_viewporter* viewporter_ = nullptr;
  wp_fractional_scale_manager_v1* fractional_ = nullptr;
  zxdg_output_manager_v1* xdg_outputs_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace sdl

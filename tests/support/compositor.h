// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A Wayland compositor of our own for tests: sway on its headless backend,
// drawing on the processor, with a runtime folder, sockets and an X server
// (Xwayland, where asked for) of its own, stopped when the object goes.
// Screenshots through grim, its outputs and windows through swaymsg, keys
// through a virtual keyboard with the standard keymap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

struct CompositorSetup {
  int width = 1280, height = 720;  // the output's logical size
  double scale = 1;
  bool xwayland = false;
  bool floating = false;  // new windows float instead of taking a tile
};

class Compositor {
 public:
  Compositor(const std::string& dir, const CompositorSetup& setup);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // `argv` as the user the compositor runs as, as the programs of a
  // session do: where the tests run as root, nobody (sway will not run as
  // root, and its X server takes no one else's connections).
  static std::vector<std::string> as_its_user(std::vector<std::string> argv);

  // Whether sway, swaymsg, grim and jq are installed.
  static bool available();

  // Waits until clients can connect (Xwayland too, where asked for); false
  // if it did not start, with its log in log().
  bool wait_ready(int timeout_s);
  // What a client needs to find it: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, and
  // DISPLAY, empty without Xwayland.
  const std::vector<std::string>& env() const { return env_; }
  std::string log() const;

  // swaymsg with `args`; its reply in `out`.
  Result msg(const std::vector<std::string>& args);
  // The tree of windows, through jq's `filter`: its output.
  std::string query_tree(const std::string& filter);
  // A screenshot of the whole output in its own pixels.
  bool screenshot(const std::string& png);
  // Ends the compositor at once, as a crash would.
  void kill_now();

 private:
  std::string dir_, runtime_;
  bool xwayland_ = false;
  std::vector<std::string> env_;
  std::unique_ptr<Background> sway_;
};

// A keyboard on the compositor's seat, as a device plugged in: the standard
// keymap (evdev rules, pc105, us), its keys by their Linux input codes.
class VirtualKeyboard {
 public:
  explicit VirtualKeyboard(const Compositor& compositor);
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;
  bool ok() const { return ok_; }
  // Presses and lets go of `key` (KEY_* of linux/input-event-codes.h) with
  // Left Alt held if `alt`.
  void tap(int key, bool alt = false);

 private:
  struct Link;
  std::unique_ptr<Link> link_;
  bool ok_ = false;
};

}  // namespace testing_support

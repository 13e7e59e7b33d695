// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/compositor.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/png_read.h"
#include "tests/support/virtual_display.h"
#include "virtual-keyboard-unstable-v1.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Sway will not run as root (it could not give root up for good): there it
// runs as nobody, in a runtime folder nobody owns.
constexpr uid_t nobody = 65534;

// Builds the whole sway configuration as text. The "exec" line writes to a ".new" name and renames
// it, so wait_ready finds either no ready file or a complete one.
std::string config(const CompositorSetup& s, const std::string& ready) {
  char scale[32];
  std::snprintf(scale, sizeof scale, "%g", s.scale);
  // The mode is in physical pixels, so the logical size is multiplied by the scale and rounded to
  // the nearest whole number: 1280x720 at scale 1.5 becomes a 1920x1080 mode, which sway's "scale
  // 1.5" brings back to 1280x720 for clients.
  const int mode_w = int(s.width * s.scale + 0.5), mode_h = int(s.height * s.scale + 0.5);
  std::string c = "output HEADLESS-1 resolution " + std::to_string(mode_w) + "x" + std::to_string(mode_h) +
                  " scale " + scale + "\n";
  // "force" starts Xwayland with the compositor instead of when the first X client connects;
  // wait_ready counts on that.
  c += s.xwayland ? "xwayland force\n" : "xwayland disable\n";
  if (s.floating) c += "for_window [title=\".*\"] floating enable\n";
  // Once the configuration is read and the sockets are up: what a client
  // needs, in a file.
  c += "exec sh -c 'echo \"$WAYLAND_DISPLAY $DISPLAY\" > " + ready + ".new && mv " + ready + ".new " + ready + "'\n";
  return c;
}

std::vector<std::string> sway_command(const std::string& config_file) {
  return Compositor::as_its_user({"sway", "--config", config_file});
}

}  // namespace

// setpriv replaces itself with the command it is given, so a signal sent to the started process
// reaches the command and not a wrapper.
std::vector<std::string> Compositor::as_its_user(std::vector<std::string> argv) {
  if (geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

bool Compositor::available() { return on_path("sway") && on_path("swaymsg") && on_path("grim") && on_path("jq"); }

// The runtime folder has a short name of its own: the sockets' paths in it
// must fit in a socket address.
Compositor::Compositor(const std::string& dir, const CompositorSetup& setup) : dir_(dir), xwayland_(setup.xwayland) {
  // The counter gives every Compositor in this process a folder name of its own: "wl1", then
  // "wl2".
  static int made = 0;
  runtime_ = temp_dir("wl" + std::to_string(++made));
  fs::permissions(runtime_, fs::perms::owner_all);
  // On failure sway_ stays null, which wait_ready reports as false and the destructor takes as
  // nothing to stop.
  if (geteuid() == 0 && chown(runtime_.c_str(), nobody, nobody) != 0) return;
  const std::string config_file = dir + "/sway.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before sway
  // starts and reads it.
  std::ofstream(config_file) << config(setup, runtime_ + "/ready");
  // The pixman renderer draws in software, and WLR_LIBINPUT_NO_DEVICES lets sway start without
  // input devices. SWAYSOCK fixes the path of the control socket, which wait_ready later puts into
  // env_ for swaymsg.
  sway_ = std::make_unique<Background>(
      sway_command(config_file),
      std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_, "SWAYSOCK=" + runtime_ + "/ipc",
                               "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                               "WAYLAND_DISPLAY=", "DISPLAY=", "XCURSOR_SIZE=24"},
      dir + "/sway.out", dir + "/sway.log");
}

// SIGTERM gives sway the chance to shut down by itself; SIGKILL follows only if wait gives a
// negative result.
Compositor::~Compositor() {
  if (!sway_) return;
  sway_->kill_now(SIGTERM);
  if (sway_->wait(5) < 0) sway_->kill_now(SIGKILL);
}

std::string Compositor::log() const { return read_file(dir_ + "/sway.log"); }

// Works in up to three stages, each with its own limit of about timeout_s: the ready file, then
// with Xwayland the display name, then a real X connection. The whole wait can therefore last
// longer than timeout_s.
bool Compositor::wait_ready(int timeout_s) {
  if (!sway_) return false;
  std::string wayland, x;
  // Twenty rounds a second of 50 ms each; a filled env_ is what ends the loop early.
  for (int i = 0; i < timeout_s * 20 && env_.empty(); ++i) {
    if (!sway_->running()) return false;
    const std::string ready = read_file(runtime_ + "/ready");
    // The space is written even when DISPLAY is empty, so finding it means the file is there.
    // "wayland-1 :0" splits into "wayland-1" and ":0".
    const size_t space = ready.find(' ');
    if (space != std::string::npos) {
      wayland = ready.substr(0, space);
      x = ready.substr(space + 1);
      while (!x.empty() && (x.back() == '\n' || x.back() == ' ')) x.pop_back();
      // The order matters: DISPLAY must stay at index 2, where it is replaced below once
      // Xwayland's display is known.
      env_ = {"WAYLAND_DISPLAY=" + wayland, "XDG_RUNTIME_DIR=" + runtime_, "DISPLAY=" + x,
              "SWAYSOCK=" + runtime_ + "/ipc"};
    } else {
      sleep_ms(50);
    }
  }
  if (env_.empty()) return false;
  if (!xwayland_) return true;
  // Xwayland comes a little after the compositor, and its display with it:
  // the commands the compositor starts then have it.
  const std::string display = runtime_ + "/display";
  // The shell that sway starts expands $DISPLAY, so the answer is sway's value and not this
  // process's. It runs apart from swaymsg, hence the pause before its file is read.
  for (int i = 0; i < timeout_s * 10 && x.empty(); ++i) {
    msg({"exec", "echo \"$DISPLAY\" > " + display + ".new && mv " + display + ".new " + display});
    sleep_ms(100);
    x = read_file(display);
    while (!x.empty() && (x.back() == '\n' || x.back() == ' ')) x.pop_back();
  }
  env_[2] = "DISPLAY=" + x;
  // A display name does not prove that the server answers, so xdotool has to connect and succeed
  // once. With no name found the loop is skipped and the result is false.
  for (int i = 0; i < timeout_s * 20 && !x.empty(); ++i) {
    if (run(as_its_user({"xdotool", "getdisplaygeometry"}), env_, 5).exit_code == 0) return true;
    sleep_ms(50);
  }
  return false;
}

// swaymsg finds the compositor through SWAYSOCK in env_, so wait_ready must have filled env_
// first.
Result Compositor::msg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, env_, 20);
}

// The tree goes through a file because jq is run as a separate command; each call overwrites the
// last tree. With -r jq prints strings without their quotes.
std::string Compositor::query_tree(const std::string& filter) {
  const std::string tree = dir_ + "/tree.json";
  std::ofstream(tree) << msg({"-t", "get_tree", "-r"}).out;
  return run({"jq", "-r", filter, tree}, {}, 20).out;
}

bool Compositor::screenshot(const std::string& png) { return run({"grim", png}, env_, 20).exit_code == 0; }

// sway_ is kept, so the destructor still waits for the process.
void Compositor::kill_now() {
  if (sway_) sway_->kill_now(SIGKILL);
}

// The client's side of the virtual keyboard.
struct VirtualKeyboard::Link {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  // The timestamp of the last key event in milliseconds; tap moves it on by 10 for each press or
  // release, so it never repeats between events.
  uint32_t time = 0;

  // Called once for each interface the compositor announces; the first seat is kept if there are
  // several.
  static void global(void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<Link*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat)
      self->seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
      self->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
  // libwayland calls through the listener table, so this slot has to be filled even though nothing
  // is done here.
  static void global_remove(void*, wl_registry*, uint32_t) {}

  // The objects belong to the connection, so they go first and the display last. Each may be null,
  // as the constructor can stop partway.
  ~Link() {
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // The standard keymap, as xkbcommon makes it from its defaults, in
  // memory the compositor reads.
  bool upload_keymap() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    bool ok = false;
    if (text) {
      // The size counts the terminating zero, which is sent as part of the keymap text.
      const size_t size = std::strlen(text) + 1;
      const int fd = memfd_create("keymap", MFD_CLOEXEC);
      if (fd >= 0 && write(fd, text, size) == ssize_t(size)) {
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
        // The roundtrip returns once the compositor has handled the keymap request, so a refused
        // request shows up here as a negative result.
        ok = wl_display_roundtrip(display) >= 0;
      }
      if (fd >= 0) close(fd);
      // xkbcommon hands the string over to the caller, who frees it with free().
      std::free(text);
    }
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
    return ok;
  }
};

VirtualKeyboard::VirtualKeyboard(const Compositor& compositor) : link_(std::make_unique<Link>()) {
  std::string name, runtime;
  for (const auto& e : compositor.env()) {
    // Both prefixes are 16 characters long, so the same offset cuts either value out.
    if (e.rfind("WAYLAND_DISPLAY=", 0) == 0) name = e.substr(16);
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) runtime = e.substr(16);
  }
  // A name that starts with a slash is taken as the socket's full path, so this process's own
  // XDG_RUNTIME_DIR plays no part.
  link_->display = wl_display_connect((runtime + "/" + name).c_str());
  if (!link_->display) return;
  static const wl_registry_listener listener{&Link::global, &Link::global_remove};
  link_->registry = wl_display_get_registry(link_->display);
  wl_registry_add_listener(link_->registry, &listener, link_.get());
  // The registry's announcements have all arrived when the roundtrip returns, so a seat or manager
  // still null is one the compositor does not offer.
  if (wl_display_roundtrip(link_->display) < 0 || !link_->seat || !link_->manager) return;
  link_->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(link_->manager, link_->seat);
  // The protocol requires a keymap before the first key event, so tap does nothing unless this
  // succeeded.
  ok_ = link_->upload_keymap();
  // The seat has a keyboard now: SDL takes it up when it hears of it.
  sleep_ms(300);
}

// Defined here because unique_ptr needs the complete Link to delete it, and the header only
// declares it.
VirtualKeyboard::~VirtualKeyboard() = default;

void VirtualKeyboard::tap(int key, bool alt) {
  if (!ok_) return;
  constexpr int left_alt = 56;      // KEY_LEFTALT
  constexpr uint32_t alt_mask = 8;  // Mod1 in the standard keymap
  auto* k = link_->keyboard;
  const auto press = [&](int code, bool down) {
    zwp_virtual_keyboard_v1_key(k, link_->time += 10, uint32_t(code),
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  };
  if (alt) {
    press(left_alt, true);
    // In this protocol the client reports modifier state itself, beside the key events; the
    // matching request below clears it, or Alt would stay held for later taps.
    zwp_virtual_keyboard_v1_modifiers(k, alt_mask, 0, 0, 0);
  }
  press(key, true);
  press(key, false);
  if (alt) {
    press(left_alt, false);
    zwp_virtual_keyboard_v1_modifiers(k, 0, 0, 0, 0);
  }
  // On return the compositor has handled the events; the window that receives them may not have
  // reacted yet.
  wl_display_roundtrip(link_->display);
}

}  // namespace testing_support

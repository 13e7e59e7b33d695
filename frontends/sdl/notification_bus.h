// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The conversation with the desktop's notification service over the D-Bus
// session bus (sd-bus), on the one thread that owns it: the notifications
// sent, the clicks on them answered by opening their file with xdg-open.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sdl {

class NotificationBus {
 public:
  // How long a call to the service may take before it counts as lost, and
  // how long connecting to the bus may.
  static constexpr std::chrono::seconds call_timeout{5}, connect_timeout{2};

  NotificationBus() = default;
  ~NotificationBus();
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  // Shows a notification, connecting first if need be; with `open` set and a
  // service that offers actions, its default action (a click) opens that
  // file. Without a bus or a service it does nothing.
  void notify(const std::string& summary, const std::string& body, const std::string& open);
  // Answers what came from the bus (clicks, notifications closed) and reaps
  // the programs it started, then waits for more or for `wake_fd` to be
  // readable: at most a second, and as long as the bus's own timers allow.
  void serve(int wake_fd);

 private:
  bool connect();
  bool wait_ready();
  void read_capabilities();
  void drop();
  void open(const std::string& path, const std::string& token);
  void reap();
  static int on_action(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_token(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_closed(sd_bus_message* m, void* self, sd_bus_error*);

  sd_bus* bus_ = nullptr;
  bool actions_ = false;                           // the service offers actions
  bool markup_ = false;                            // and markup in the body
  std::map<uint32_t, std::string> open_on_click_;  // a notification's id, and its file
  std::map<uint32_t, std::string> tokens_;         // its activation token, once given
  std::vector<pid_t> children_;                    // the openers started, until reaped
};

}  // namespace sdl

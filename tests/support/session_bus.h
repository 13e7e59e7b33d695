// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A D-Bus session bus of our own for tests (dbus-daemon on a socket in a
// folder of the test's), and on it, where asked, the test's notification
// service (tests/support/notification_service.cpp), each stopped when the
// object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

class SessionBus {
 public:
  // Nothing is started on the bus but the daemon: no service is started on
  // demand either.
  explicit SessionBus(const std::string& dir);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The bus's address once it accepts connections, "" if it did not start.
  std::string wait_ready(int timeout_s);
  // DBUS_SESSION_BUS_ADDRESS=..., for a program's environment.
  std::string variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

  // Starts the notification service with `args` (after its log), logging to
  // dir/notifications.log; false if it did not take its name in time.
  bool start_service(const std::vector<std::string>& args, int timeout_s = 20);
  // Stops it, if it runs, and forgets its log.
  void stop_service();
  // Each call the service has logged, its fields split at the tabs.
  std::vector<std::vector<std::string>> calls() const;

 private:
  std::string dir_, address_;
  std::unique_ptr<Background> daemon_, service_;
};

}  // namespace testing_support

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/session_bus.h"

#include <signal.h>

#include <cstdio>
#include <sstream>

#include "tests/support/png_read.h"
#include "tests/support/virtual_display.h"

namespace testing_support {

// Runs a private dbus-daemon and, on request, a notification service, following both through files
// in dir_: the daemon prints its address to bus.address, the service writes its calls to
// notifications.log. wait_ready() must succeed before start_service() or variable() is used, as it
// alone fills address_. --nofork keeps the daemon the very process that daemon_ polls and signals.
SessionBus::SessionBus(const std::string& dir) : dir_(dir) {
  // The system's session configuration would start the services installed
  // on the machine when they are asked for: this one knows of none.
  const std::string config = dir + "/bus.conf";
  if (std::FILE* f = std::fopen(config.c_str(), "w")) {
    std::fprintf(f,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>\n"
                 "<policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n",
                 dir.c_str());
    std::fclose(f);
  }
  daemon_ = std::make_unique<Background>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
      std::vector<std::string>{}, dir + "/bus.address", dir + "/bus.log");
}

// The service goes before the bus it is connected to. The daemon gets five seconds to act on
// SIGTERM, after which wait() kills it.
SessionBus::~SessionBus() {
  service_.reset();
  daemon_->kill_now(SIGTERM);
  daemon_->wait(5);
}

std::string SessionBus::wait_ready(int timeout_s) {
  // Twenty polls a second: a timeout of 20 gives 400 tries, 50 ms apart, cut short if the daemon
  // exits.
  for (int i = 0; i < timeout_s * 20 && daemon_->running(); ++i, sleep_ms(50)) {
    const std::string a = read_file(dir_ + "/bus.address");
    // The closing newline shows that the whole address has been written.
    if (!a.empty() && a.back() == '\n') return address_ = a.substr(0, a.size() - 1);
  }
  return "";
}

void SessionBus::stop_service() {
  if (service_) {
    service_->kill_now(SIGTERM);
    service_->wait(5);
    service_.reset();
  }
  // A leftover log would still begin with "ready", and start_service() would return before the new
  // service had its name.
  std::remove((dir_ + "/notifications.log").c_str());
}

bool SessionBus::start_service(const std::vector<std::string>& args, int timeout_s) {
  stop_service();
  std::vector<std::string> argv = {SUNBRIAR_NOTIFICATION_SERVICE, dir_ + "/notifications.log"};
  argv.insert(argv.end(), args.begin(), args.end());
  service_ = std::make_unique<Background>(argv, std::vector<std::string>{variable()}, "", dir_ + "/service.err");
  for (int i = 0; i < timeout_s * 20 && service_->running(); ++i, sleep_ms(50))
    if (read_file(dir_ + "/notifications.log").rfind("ready\n", 0) == 0) return true;
  return false;
}

std::vector<std::vector<std::string>> SessionBus::calls() const {
  std::vector<std::vector<std::string>> calls;
  std::istringstream log(read_file(dir_ + "/notifications.log"));
  for (std::string line; std::getline(log, line);) {
    if (line == "ready") continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    // Empty fields between tabs are kept, so positions hold, but getline yields none after a final
    // tab.
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    calls.push_back(fields);
  }
  return calls;
}

}  // namespace testing_support

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/virtual_display.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/png_read.h"

namespace testing_support {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// -noreset: by default the server resets itself whenever its last client
// disconnects, and refuses the connections that come meanwhile; a test's
// short-lived clients (xdotool) would make a program starting next fail.
namespace {
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

VirtualDisplay::VirtualDisplay(const std::string& dir, const std::vector<std::string>& extra,
                               const std::string& screen)
    : number_file_(dir + "/display"),
      server_(joined({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, extra), {},
              number_file_, dir + "/xvfb.log") {}

VirtualDisplay::~VirtualDisplay() {
  // Let it remove its lock and socket.
  server_.kill_now(SIGTERM);
  if (server_.wait(5) < 0) server_.kill_now(SIGKILL);
}

std::string VirtualDisplay::wait_ready(int timeout_s) {
  for (int i = 0; i < timeout_s * 20; ++i) {
    std::string n = read_file(number_file_);
    if (!n.empty() && n.back() == '\n') {
      n.pop_back();
      n.insert(n.begin(), ':');
      return n;
    }
    if (!server_.running()) return "";
    sleep_ms(50);
  }
  return "";
}

}  // namespace testing_support

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/virtual_display.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/png_read.h"

namespace testing_support {

// Gives tests a working X display, or a display number where connections are refused.
// VirtualDisplay runs Xvfb as a Background whose standard output goes to a file; the server writes
// its display number there and wait_ready() polls for it. UnusedDisplay binds the addresses of a
// number without listening on them, and holds the sockets until it is destroyed. on_path() tries
// each non-empty PATH entry in turn.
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

namespace {

// A socket bound to `addr` and left unlistened, or -1.
int bind_socket(int family, const sockaddr* addr, socklen_t size) {
  // SOCK_CLOEXEC keeps programs started by the test from inheriting the socket, which would hold
  // the address after this process closes it.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, addr, size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

UnusedDisplay::UnusedDisplay() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200 && name_.empty(); ++attempt) {
    // Picks 100 to 999, so the TCP ports tried below are 6100 to 6999.
    const int n = 100 + int(random() % 900);
    const std::string number = std::to_string(n);
    std::string socket_file = "/tmp/.X11-unix/X", lock_file = "/tmp/.X";
    socket_file += number;
    lock_file += number;
    lock_file += "-lock";
    if (std::filesystem::exists(socket_file) || std::filesystem::exists(lock_file)) continue;
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path + 1, socket_file.data(), socket_file.size());  // abstract: a leading 0
    // The length covers just the leading zero and the name, because every counted byte is part of
    // an abstract name. For display 123 that is 1 + 19 bytes after the family field.
    const int abstract = bind_socket(AF_UNIX, reinterpret_cast<sockaddr*>(&un),
                                     socklen_t(offsetof(sockaddr_un, sun_path) + 1 + socket_file.size()));
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(uint16_t(6000 + n));
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int tcp4 = bind_socket(AF_INET, reinterpret_cast<sockaddr*>(&in4), sizeof in4);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(uint16_t(6000 + n));
    in6.sin6_addr = in6addr_loopback;
    // Bound last, so that the errno tested below comes from the IPv6 attempt.
    const int tcp6 = bind_socket(AF_INET6, reinterpret_cast<sockaddr*>(&in6), sizeof in6);
    for (int fd : {abstract, tcp4, tcp6})
      if (fd >= 0) held_.push_back(fd);
    // Without IPv6 on the machine no server can listen there either.
    if (abstract < 0 || tcp4 < 0 || (tcp6 < 0 && errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL)) {
      // A number counts only if all its addresses could be had, so a partial success is released
      // before the next try.
      for (int fd : held_) ::close(fd);
      held_.clear();
      continue;
    }
    char name[16];
    std::snprintf(name, sizeof name, ":%d", n);
    name_ = name;
  }
}

UnusedDisplay::~UnusedDisplay() {
  for (int fd : held_) ::close(fd);
}

// `number_file_` is declared before `server_` and so is set first, which the server's start relies
// on. It is the server's descriptor 1, the one -displayfd names.
VirtualDisplay::VirtualDisplay(const std::string& dir, const std::vector<std::string>& extra,
                               const std::string& screen)
    : number_file_(dir + "/display"),
      server_(joined({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, extra), {},
              number_file_, dir + "/xvfb.log") {}

VirtualDisplay::~VirtualDisplay() {
  // Let it remove its lock and socket.
  server_.kill_now(SIGTERM);
  // The server gets up to five seconds to exit by itself; wait() kills it after that.
  if (server_.wait(5) < 0) server_.kill_now(SIGKILL);
}

std::string VirtualDisplay::wait_ready(int timeout_s) {
  // Twenty rounds of 50 ms make about a second, so a timeout of 5 allows 100 rounds.
  for (int i = 0; i < timeout_s * 20; ++i) {
    std::string n = read_file(number_file_);
    // The newline shows that the number is complete; without it "12" might be the start of "123".
    // "99\n" becomes ":99".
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

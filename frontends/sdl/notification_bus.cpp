// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/notification_bus.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace sdl {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object = "/org/freedesktop/Notifications";
constexpr const char* opener = "xdg-open";

uint64_t usec(std::chrono::microseconds d) { return uint64_t(d.count()); }

// Whether `program` is an executable file in a folder of PATH.
bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = std::min(dirs.find(':'), dirs.size());
    const std::string dir(dirs.substr(0, colon));
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// `path` as a file: URI, every byte but the unreserved ones and the
// slashes percent-encoded.
std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-._~/", c)) {
      uri += char(c);
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      uri.append(1, '%').append(1, hex[c >> 4]).append(1, hex[c & 15]);
    }
  }
  return uri;
}

// Text for a body that the service reads as markup.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The environment a program we start gets: ours, but for what was set for
// this program's own sake (the window's empty table of compose sequences)
// and an older activation token, with `token` as the one that lets the
// opened window take the focus, where there is one.
std::vector<std::string> opener_environment(const std::string& token) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    if (v == "XCOMPOSEFILE=/dev/null" || v.starts_with("XDG_ACTIVATION_TOKEN=") ||
        v.starts_with("DESKTOP_STARTUP_ID="))
      continue;
    env.emplace_back(v);
  }
  if (!token.empty()) env.insert(env.end(), {"XDG_ACTIVATION_TOKEN=" + token, "DESKTOP_STARTUP_ID=" + token});
  return env;
}

}  // namespace

NotificationBus::~NotificationBus() { drop(); }

void NotificationBus::drop() {
  // Closed without flushing: every call made was answered or timed out, and
  // a stuck bus must not hold us here.
  if (bus_) sd_bus_close_unref(bus_);
  bus_ = nullptr;
  open_on_click_.clear();
  tokens_.clear();
}

// Waits, at most connect_timeout, for the bus to accept us.
bool NotificationBus::wait_ready() {
  const auto until = std::chrono::steady_clock::now() + connect_timeout;
  while (sd_bus_is_ready(bus_) <= 0) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || sd_bus_wait(bus_, usec(left)) < 0) return false;
  }
  return true;
}

bool NotificationBus::connect() {
  if (bus_) return true;
  // The session bus from DBUS_SESSION_BUS_ADDRESS, else the user's bus in
  // XDG_RUNTIME_DIR; none of them there is no failure to speak of.
  if (sd_bus_open_user(&bus_) < 0) {
    bus_ = nullptr;
    return false;
  }
  sd_bus_set_method_call_timeout(bus_, usec(call_timeout));
  if (!wait_ready()) {
    drop();
    return false;
  }
  // The service's signals, asked for before the first notification so that
  // no early click is missed. The bus answers these on its own time.
  const bool matched = sd_bus_match_signal_async(bus_, nullptr, nullptr, object, service, "ActionInvoked", on_action,
                                                 nullptr, this) >= 0 &&
                       sd_bus_match_signal_async(bus_, nullptr, nullptr, object, service, "ActivationToken", on_token,
                                                 nullptr, this) >= 0 &&
                       sd_bus_match_signal_async(bus_, nullptr, nullptr, object, service, "NotificationClosed",
                                                 on_closed, nullptr, this) >= 0;
  if (!matched) {
    drop();
    return false;
  }
  read_capabilities();
  if (!bus_) return false;
  return true;
}

// What the service offers: actions (a click that we answer), and markup in
// the body. A bus without the service (nor any it could start) drops it.
void NotificationBus::read_capabilities() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  char** caps = nullptr;
  if (sd_bus_call_method(bus_, service, object, service, "GetCapabilities", &error, &reply, nullptr) < 0 ||
      sd_bus_message_read_strv(reply, &caps) < 0) {
    drop();
  } else {
    for (char** c = caps; c && *c; ++c) {
      actions_ = actions_ || std::strcmp(*c, "actions") == 0;
      markup_ = markup_ || std::strcmp(*c, "body-markup") == 0;
    }
  }
  for (char** c = caps; c && *c; ++c) std::free(*c);
  std::free(caps);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
}

void NotificationBus::notify(const std::string& summary, const std::string& body, const std::string& open) {
  if (!connect()) return;
  const bool click = actions_ && !open.empty() && on_path(opener);
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout): the file itself as the notification's picture, the menu
  // entry as where it comes from, and the service's own time on screen.
  const std::string text = markup_ ? escaped(body) : body;
  int r = sd_bus_message_new_method_call(bus_, &m, service, object, service, "Notify");
  if (r >= 0) r = sd_bus_message_append(m, "susss", "sunbriar", 0u, "sunbriar", summary.c_str(), text.c_str());
  if (r >= 0) r = click ? sd_bus_message_append(m, "as", 2, "default", "Open") : sd_bus_message_append(m, "as", 0);
  if (r >= 0)
    r = open.empty() ? sd_bus_message_append(m, "a{sv}", 1, "desktop-entry", "s", "sunbriar")
                     : sd_bus_message_append(m, "a{sv}", 2, "desktop-entry", "s", "sunbriar", "image-path", "s",
                                             file_uri(open).c_str());
  if (r >= 0) r = sd_bus_message_append(m, "i", -1);
  if (r >= 0) r = sd_bus_call(bus_, m, 0, &error, &reply);
  uint32_t id = 0;
  if (r >= 0 && sd_bus_message_read(reply, "u", &id) >= 0 && click) open_on_click_[id] = open;
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  sd_bus_error_free(&error);
  // A bus that went away is looked for afresh with the next notification.
  if (r < 0 && sd_bus_is_open(bus_) <= 0) drop();
}

int NotificationBus::on_action(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* bus = static_cast<NotificationBus*>(self);
  uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "us", &id, &key) < 0 || std::strcmp(key, "default") != 0) return 0;
  const auto found = bus->open_on_click_.find(id);
  if (found == bus->open_on_click_.end()) return 0;
  const auto token = bus->tokens_.find(id);
  bus->open(found->second, token == bus->tokens_.end() ? "" : token->second);
  return 0;
}

// Sent just before the action: what lets the window opened for it come to
// the front.
int NotificationBus::on_token(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* bus = static_cast<NotificationBus*>(self);
  uint32_t id = 0;
  const char* token = nullptr;
  if (sd_bus_message_read(m, "us", &id, &token) >= 0 && bus->open_on_click_.count(id)) bus->tokens_[id] = token;
  return 0;
}

int NotificationBus::on_closed(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* bus = static_cast<NotificationBus*>(self);
  uint32_t id = 0, reason = 0;
  if (sd_bus_message_read(m, "uu", &id, &reason) >= 0) {
    bus->open_on_click_.erase(id);
    bus->tokens_.erase(id);
  }
  return 0;
}

// The file in the desktop's default application for it. The opener may run
// as long as the application it starts: it is never waited for, only reaped
// once it has ended.
void NotificationBus::open(const std::string& path, const std::string& token) {
  std::vector<std::string> env = opener_environment(token);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = opener, file = path;
  char* argv[] = {program.data(), file.data(), nullptr};
  // As a program started afresh: no signal blocked or ignored (this one
  // blocks the ones its own thread waits for, and ignores SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, nullptr, &attr, argv, envp.data()) == 0) children_.push_back(pid);
  posix_spawnattr_destroy(&attr);
}

void NotificationBus::reap() {
  std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void NotificationBus::serve(int wake_fd) {
  if (bus_) {
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) drop();
  }
  reap();
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {-1, 0, 0}};
  int timeout_ms = 1000;
  if (bus_) {
    fds[1] = {sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0};
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t now_us = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
      timeout_ms = until <= now_us ? 0 : int(std::min<uint64_t>((until - now_us + 999) / 1000, 1000));
    }
  }
  ::poll(fds, bus_ ? 2 : 1, timeout_ms);
}

}  // namespace sdl

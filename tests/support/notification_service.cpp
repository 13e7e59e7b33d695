// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A desktop notification service for tests, on the session bus that
// DBUS_SESSION_BUS_ADDRESS names: it takes the service's name, writes every
// call it is sent to a log, one line each, and answers as a desktop's would.
//
//   notification_service LOG [--caps a,b,...] [--click] [--stuck]
//
// --caps: the capabilities it gives (none by default). --click: each
// notification with a default action is clicked at once (the activation
// token, then the action). --stuck: it logs each call and never answers.
// The log's first line, "ready", is written once the name is taken. A call
// is logged as its member and its arguments, separated by tabs: Notify's
// actions and hints as key=value pairs joined by "|".
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Service {
  std::FILE* log = nullptr;
  std::vector<std::string> caps;
  bool click = false, stuck = false;
  uint32_t last_id = 0;
  std::vector<sd_bus_message*> held;  // calls left unanswered

  void write(const std::string& line) {
    std::fputs((line + "\n").c_str(), log);
    std::fflush(log);
  }
};

// Notify's actions and hints as text; false if they are not of the types
// the interface gives them.
bool read_lists(sd_bus_message* m, std::string* actions, std::string* hints, bool* has_default) {
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return false;
  const char* s = nullptr;
  for (int k = 0; sd_bus_message_read(m, "s", &s) > 0; ++k) {
    actions->append(k ? (k % 2 ? "=" : "|") : "").append(s);
    if (k % 2 == 0 && std::strcmp(s, "default") == 0) *has_default = true;
  }
  if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || sd_bus_message_peek_type(m, &type, &contents) < 0) return false;
    hints->append(hints->empty() ? "" : "|").append(key).append("=");
    if (std::strcmp(contents, "s") == 0) {
      const char* v = nullptr;
      if (sd_bus_message_read(m, "v", "s", &v) < 0) return false;
      hints->append(v);
    } else {
      hints->append("(").append(contents).append(")");
      if (sd_bus_message_skip(m, "v") < 0) return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

int on_notify(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* s = static_cast<Service*>(data);
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  uint32_t replaces = 0;
  int32_t timeout = 0;
  std::string actions, hints;
  bool has_default = false;
  if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0 ||
      !read_lists(m, &actions, &hints, &has_default) || sd_bus_message_read(m, "i", &timeout) < 0) {
    s->write("Notify\tmalformed");
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "malformed");
  }
  s->write("Notify\t" + std::string(app) + "\t" + std::to_string(replaces) + "\t" + icon + "\t" + summary + "\t" +
           body + "\t" + actions + "\t" + hints + "\t" + std::to_string(timeout));
  if (s->stuck) {
    s->held.push_back(sd_bus_message_ref(m));
    return 1;
  }
  const uint32_t id = ++s->last_id;
  const int r = sd_bus_reply_method_return(m, "u", id);
  if (r >= 0 && s->click && has_default) {
    sd_bus* bus = sd_bus_message_get_bus(m);
    const std::string token = "token-" + std::to_string(id);
    sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActivationToken",
                       "us", id, token.c_str());
    sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", "us",
                       id, "default");
  }
  return r;
}

int on_capabilities(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* s = static_cast<Service*>(data);
  s->write("GetCapabilities");
  if (s->stuck) {
    s->held.push_back(sd_bus_message_ref(m));
    return 1;
  }
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
  for (const std::string& c : s->caps)
    if (r >= 0) r = sd_bus_message_append_basic(reply, 's', c.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int on_server_information(sd_bus_message* m, void* data, sd_bus_error*) {
  static_cast<Service*>(data)->write("GetServerInformation");
  return sd_bus_reply_method_return(m, "ssss", "test", "sunbriar", "1", "1.2");
}

int on_close(sd_bus_message* m, void* data, sd_bus_error*) {
  uint32_t id = 0;
  sd_bus_message_read(m, "u", &id);
  static_cast<Service*>(data)->write("CloseNotification\t" + std::to_string(id));
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, 0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", on_close, 0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", on_server_information, 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("ActivationToken", "us", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: notification_service LOG [--caps a,b] [--click] [--stuck]\n", stderr);
    return 2;
  }
  Service s;
  s.log = std::fopen(argv[1], "w");
  if (!s.log) return 1;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--click") {
      s.click = true;
    } else if (a == "--stuck") {
      s.stuck = true;
    } else if (a == "--caps" && i + 1 < argc) {
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) s.caps.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    }
  }
  sd_bus* bus = nullptr;
  // The name may still be held for a moment by a service just stopped.
  const auto take_name = [&bus] {
    int r = -1;
    for (int tries = 0; tries < 100 && (r = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0)) == -EEXIST;
         ++tries)
      usleep(50000);
    return r;
  };
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               vtable, &s) < 0 ||
      take_name() < 0) {
    std::fputs("notification_service: cannot take the service's name on the session bus\n", stderr);
    return 1;
  }
  s.write("ready");
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 0;  // the bus went away
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 0;
  }
}

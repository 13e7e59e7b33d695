// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/pictures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "capture/screenshot_name.h"

namespace program {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The value of XDG_PICTURES_DIR in user-dirs.dirs: a line
// XDG_PICTURES_DIR="$HOME/Pictures" or ="/an/absolute/path", the quotes
// escaping with backslashes; "" if the file has none.
std::string from_user_dirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string found;
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_PICTURES_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    std::string value;
    size_t i = key.size();
    for (; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (i == line.size()) continue;  // no closing quote
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
      value = home + value.substr(5);
    else if (value.empty() || value[0] != '/')
      continue;
    found = value;  // the last one counts, as when the shell reads the file
  }
  return found;
}

}  // namespace

std::string pictures_folder() {
  const std::string home = env("HOME");
  const std::string config_home = env("XDG_CONFIG_HOME");
  const std::string config = !config_home.empty() ? config_home : home.empty() ? "" : home + "/.config";
  if (!config.empty()) {
    const std::string dir = from_user_dirs(config + "/user-dirs.dirs", home);
    if (!dir.empty()) return dir;
  }
  const std::string set = env("XDG_PICTURES_DIR");
  if (!set.empty() && set[0] == '/') return set;
  return home.empty() ? "" : home + "/Pictures";
}

std::string screenshot_stem(std::time_t when, uint64_t frame) {
  std::tm t{};
  localtime_r(&when, &t);
  return capture::screenshot_stem(t, frame);
}

std::string with_tilde(const std::string& path) {
  const std::string home = env("HOME");
  if (home.size() > 1 && path.rfind(home, 0) == 0 && (path.size() == home.size() || path[home.size()] == '/'))
    return std::string(1, '~').append(path, home.size());
  return path;
}

}  // namespace program

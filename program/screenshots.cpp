// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/screenshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <system_error>

#include "capture/screenshot.h"
#include "capture/screenshot_name.h"
#include "frontends/sdl/text_screenshot.h"
#include "host/failure.h"

namespace program {

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The home folder: $HOME when it is an absolute path, without a slash at its
// end (so that "/" is ""), and whether there is one.
bool home_folder(std::string* home) {
  *home = env("HOME");
  if (home->empty() || (*home)[0] != '/') return false;
  while (!home->empty() && home->back() == '/') home->pop_back();
  return true;
}

// user-dirs.dirs's text, if it is a regular file: anything else (a FIFO, a
// device) would hold up the window, and is taken as no file.
std::string read_user_dirs(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n;
    while (text.size() < (1u << 20) && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

// The value of XDG_PICTURES_DIR in user-dirs.dirs: a line
// XDG_PICTURES_DIR="$HOME/Pictures" or ="/an/absolute/path", the quotes
// escaping with backslashes; "" if the file has none. A line that starts
// from $HOME counts only where there is a home folder.
std::string from_user_dirs(const std::string& text, bool has_home, const std::string& home) {
  std::istringstream in(text);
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
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      if (!has_home) continue;
      value = home.empty() && value.size() == 5 ? std::string(1, '/') : home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    found = value;  // the last one counts, as when the shell reads the file
  }
  return found;
}

// The user's pictures folder; false with the reason when there is none.
bool pictures_folder(std::string* dir, host::Failure* error) {
  std::string home;
  const bool has_home = home_folder(&home);
  const std::string config_home = env("XDG_CONFIG_HOME");
  const std::string config = !config_home.empty() && config_home[0] == '/' ? config_home
                             : has_home                                    ? home + "/.config"
                                                                           : "";
  if (!config.empty()) *dir = from_user_dirs(read_user_dirs(config + "/user-dirs.dirs"), has_home, home);
  if (!dir->empty()) return true;
  const std::string set = env("XDG_PICTURES_DIR");
  if (!set.empty() && set[0] == '/') return *dir = set, true;
  if (has_home) return *dir = home + "/Pictures", true;
  return error->set("there is no pictures folder without a home folder (HOME); give one with --screenshots DIR");
}

// The first part of `dir` that is a link to nothing; "" if none is.
std::string broken_link(const std::string& dir, std::string* target) {
  fs::path part;
  for (const fs::path& name : fs::path(dir)) {
    part /= name;
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode) && ::stat(part.c_str(), &st) != 0 && errno == ENOENT) {
      std::error_code ec;
      *target = fs::read_symlink(part, ec).string();
      return part.string();
    }
  }
  return "";
}

// The folder made, if it is not there; false with the reason.
bool make_folder(const std::string& dir, host::Failure* error) {
  std::error_code ec;
  if (fs::create_directories(dir, ec), !ec) return true;
  std::string target;
  if (const std::string link = broken_link(dir, &target); !link.empty())
    return error->set_at(link, "a link to '" + target + "', which is not there");
  return error->set_at(dir, ec.message());
}

// `path` with the home folder written as ~, for the window's title.
std::string with_tilde(const std::string& path) {
  std::string home;
  if (home_folder(&home) && !home.empty() && path.rfind(home, 0) == 0 &&
      (path.size() == home.size() || path[home.size()] == '/'))
    return std::string(1, '~').append(path, home.size());
  return path;
}

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

// Saves a screenshot of `what` in the folder with `write`, which names the
// file it made there.
sdl::ScreenshotNote save(
    const std::string& folder, const std::string& what,
    const std::function<bool(const std::string& dir, std::string* name, host::Failure* error)>& write) {
  std::string dir = folder, name;
  host::Failure why;
  sdl::ScreenshotNote note;
  if ((!dir.empty() || pictures_folder(&dir, &why)) && make_folder(dir, &why) && write(dir, &name, &why)) {
    note.path = dir + (dir.back() == '/' ? "" : "/") + name;
    note.folder = with_tilde(dir);
    host::report("saved " + what + " as " + note.path);
    note.title = "sunbriar: saved " + with_tilde(note.path);
    return note;
  }
  host::report("the screenshot was not saved: " + why.message());
  note.failure = (dir.empty() ? std::string("the pictures folder") : with_tilde(dir)) + ": " + why.reason();
  note.title = "sunbriar: no screenshot in " + note.failure;
  return note;
}

}  // namespace

sdl::ScreenshotNote save_screenshot(const std::string& folder, const sdl::Picture& p) {
  const std::string stem = capture::screenshot_stem(local_now(), p.number);
  return save(folder, "the frame on screen", [&](const std::string& dir, std::string* name, host::Failure* error) {
    return capture::save_screenshot(dir, stem, p.pixels, p.dac, name, error);
  });
}

sdl::ScreenshotNote save_screenshot(const std::string& folder, const view::TextScreen& screen) {
  const std::string stem = capture::text_screen_stem(local_now());
  return save(folder, "the text screen", [&](const std::string& dir, std::string* name, host::Failure* error) {
    std::vector<uint8_t> png;
    return sdl::text_screen_png(screen, &png, error) && capture::save_screenshot_png(dir, stem, png, name, error);
  });
}

}  // namespace program

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/temp_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace capture {

// Words the errors about output files and makes the names they bear until they are in place. A
// temporary name is the file's own, cut to the folder's limit, plus a random part;
// link_under_temporary_name tries such names on an unnamed file through link_unnamed.
std::string file_error(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " '" + path + "': " + std::strerror(err);
}

bool set_file_error(host::Failure* error, const std::string& what, const std::string& path, int err) {
  return error->set_at("cannot " + what + " '" + path + "'", std::strerror(err));
}

std::string temporary_name(const std::string& name, long name_max, const std::string& random_part) {
  const std::string suffix = "." + random_part + ".partial";
  // fpathconf gives -1 where it fails or the folder sets no limit.
  if (name_max <= 0) name_max = 255;
  // With a limit of 255 and 8 random characters the suffix takes 17 bytes, leaving 238 for the
  // name; signed arithmetic keeps a tiny limit from wrapping round.
  size_t keep = std::min(name.size(), size_t(std::max<long>(name_max - long(suffix.size()), 1)));
  // A name cut in the middle of a UTF-8 character would show as garbage.
  while (keep > 1 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + suffix;
}

std::string random_part() {
  std::random_device random;
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string part;
  for (int i = 0; i < 8; ++i) part += digits[random() % 36];
  return part;
}

std::string temporary_name_in(int dir_fd, const std::string& name) {
  return temporary_name(name, ::fpathconf(dir_fd, _PC_NAME_MAX), random_part());
}

bool can_link_unnamed() { return ::access("/proc/self/fd", X_OK) == 0; }

int link_unnamed(int fd, int dir_fd, const char* name) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // The /proc entry is a symbolic link: without the flag, linkat would link that and not the open
  // file.
  return ::linkat(AT_FDCWD, self, dir_fd, name, AT_SYMLINK_FOLLOW);
}

std::string link_under_temporary_name(int fd, int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temporary_name_in(dir_fd, name);
    if (link_unnamed(fd, dir_fd, temp.c_str()) == 0) return temp;
    // Only a taken name is worth another draw; errno stays for the caller.
    if (errno != EEXIST) break;
  }
  return "";
}

}  // namespace capture

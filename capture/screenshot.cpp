// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "capture/png_frames.h"

namespace capture {

namespace {

bool system_error(host::Failure* error, const std::string& what) { return error->set_at(what, std::strerror(errno)); }

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Links the written file to the first free name; the file was made unnamed
// (`temp` empty) or as `temp` in `dir_fd`.
bool link_to_free_name(int dir_fd, int fd, const std::string& temp, const std::string& stem, std::string* name,
                       host::Failure* error) {
  for (unsigned n = 1; n <= 9999; ++n) {
    std::string name_n = stem;
    if (n > 1) name_n.append(1, '-').append(std::to_string(n));
    name_n.append(".png");
    const char* candidate = name_n.c_str();
    int r;
    if (temp.empty()) {
      // An unnamed file gets its name through its descriptor's entry in /proc.
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      r = ::linkat(AT_FDCWD, self.c_str(), dir_fd, candidate, AT_SYMLINK_FOLLOW);
    } else {
      r = ::linkat(dir_fd, temp.c_str(), dir_fd, candidate, 0);
    }
    if (r == 0) {
      *name = candidate;
      return true;
    }
    if (errno != EEXIST) {
      system_error(error, candidate);
      return false;
    }
  }
  error->set("every name from " + stem + ".png to " + stem + "-9999.png is taken");
  return false;
}

}  // namespace

bool save_screenshot(const std::string& dir, const std::string& stem, const uint8_t* pixels, const pc::Dac& dac,
                     std::string* name, host::Failure* error) {
  std::vector<uint8_t> png;
  if (!encode_indexed_png(pixels, dac, &png, error)) return false;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    system_error(error, dir);
    return false;
  }
  std::string temp;
  int fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A file system without unnamed files: a temporary name of our own,
    // made exclusively.
    std::random_device random;
    for (int tries = 0; fd < 0 && tries < 16; ++tries) {
      char t[40];
      std::snprintf(t, sizeof t, ".sunbriar-%08x.png.partial", unsigned(random()));
      temp = t;
      fd = ::openat(dir_fd, temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      system_error(error, dir);
      ::close(dir_fd);
      return false;
    }
  }
  bool ok = write_all(fd, png) && ::fsync(fd) == 0;
  if (!ok) system_error(error, "writing the screenshot");
  ok = ok && link_to_free_name(dir_fd, fd, temp, stem, name, error);
  if (ok) ::fsync(dir_fd);
  if (!temp.empty()) ::unlinkat(dir_fd, temp.c_str(), 0);
  ::close(fd);
  ::close(dir_fd);
  return ok;
}

}  // namespace capture

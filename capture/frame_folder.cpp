// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/frame_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "capture/safe_file.h"
#include "capture/temp_names.h"

namespace capture {

bool is_frame_name(const std::string& name) {
  if (name.size() < 15 || name.compare(0, 6, "frame-") != 0 || name.compare(name.size() - 4, 4, ".png") != 0)
    return false;
  const std::string digits = name.substr(6, name.size() - 10);
  // Written as "%05llu" from 1 on: five digits, or more with no zero in front.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits == "00000") return false;
  return digits.size() == 5 || digits[0] != '0';
}


namespace {

constexpr char aside_stem[] = ".new-frames";

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The names in the folder `dir_fd`; false with errno set.
bool names_in(int dir_fd, std::vector<std::string>* names) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  ::closedir(d);
  return true;
}

}  // namespace

int open_or_make_folder(const std::string& dir, TempFiles& temps) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = fs::absolute(dir, ec);
  if (ec) return errno = ec.value(), -1;
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fs::path so_far = "/";
  for (const fs::path& part : path.relative_path()) {
    if (fd < 0) return -1;
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      const int parent = temps.hold(fd, so_far.string());
      if (parent < 0 || (!temps.make_folder(parent, name) && errno != EEXIST)) {
        const int err = errno;
        ::close(fd);
        return errno = err, -1;
      }
      next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    fd = next;
    so_far /= name;
  }
  return fd;
}

std::string frames_aside_name(int dir_fd) {
  return temporary_name(aside_stem, ::fpathconf(dir_fd, _PC_NAME_MAX),
                        std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)));
}

std::string remove_unfinished(int dir_fd, const std::string& dir) {
  std::vector<std::string> names;
  if (!names_in(dir_fd, &names)) return "";
  std::string said;
  for (const std::string& name : names) {
    if (name.rfind(std::string(aside_stem) + ".", 0) != 0 || !ends_with(name, ".partial")) continue;
    const int aside = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> inside;
    if (aside < 0 || !names_in(aside, &inside)) {
      if (aside >= 0) ::close(aside);
      continue;
    }
    // Only what a run writes there goes: its frames and their temporaries.
    size_t frames = 0, others = 0;
    for (const std::string& f : inside) {
      const bool ours = is_frame_name(f) || ends_with(f, ".partial");
      if (ours && ::unlinkat(aside, f.c_str(), 0) == 0)
        frames += is_frame_name(f);
      else
        ++others;
    }
    ::close(aside);
    const std::string where = "'" + dir + "/" + name + "'";
    if (!said.empty()) said += "; ";
    said += "removed " + std::to_string(frames) + " frames that a run which did not finish left in " + where;
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0)
      said += " (the folder stays: " + std::to_string(others) + " files in it are not a capture's)";
  }
  return said;
}

namespace {

// The folder made where it is missing, locked for this run and held.
bool lock_folder(const std::string& dir, TempFiles& temps, FrameFolder* f, host::Failure* error) {
  f->lock_fd = open_or_make_folder(dir, temps);
  if (f->lock_fd < 0) return error->set_at("cannot use " + dir + " for captured frames", std::strerror(errno));
  // One run at a time in a folder: the lock goes with the process.
  if (::flock(f->lock_fd, LOCK_EX | LOCK_NB) != 0)
    return error->set_at("cannot capture into " + dir,
                         errno == EWOULDBLOCK ? "another run is capturing there" : std::strerror(errno));
  f->dir_fd = temps.hold(f->lock_fd, dir);
  if (f->dir_fd < 0) return error->set_at("cannot use " + dir + " for captured frames", std::strerror(errno));
  return true;
}

// The frames of an earlier run in the folder, or a refusal when they may
// not be replaced.
bool earlier_frames(const std::string& dir, int dir_fd, bool replace, std::vector<std::string>* old,
                    host::Failure* error) {
  std::vector<std::string> names;
  if (!names_in(dir_fd, &names)) return error->set_at("cannot read " + dir, std::strerror(errno));
  for (std::string& name : names)
    if (is_frame_name(name)) old->push_back(std::move(name));
  if (old->empty() || replace) return true;
  return error->set(dir + " holds " + std::to_string(old->size()) +
                    " frames of an earlier run; remove them, or add --overwrite to have them replaced");
}

// The frames of an earlier run stay until this run's are all written: these
// go to a folder of their own inside, and take the old ones' place when the
// run's outputs are put in place.
bool write_aside(const std::string& dir, std::vector<std::string> old, TempFiles& temps, FrameFolder* f,
                 host::Failure* error) {
  const std::string aside = frames_aside_name(f->dir_fd);
  const int fd = temps.make_folder(f->dir_fd, aside)
                     ? ::openat(f->dir_fd, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : -1;
  f->write_fd = fd < 0 ? -1 : temps.hold(fd, dir + "/" + aside);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (f->write_fd < 0) return error->set_at("cannot write captured frames to " + dir, std::strerror(err));
  temps.swap_in(f->write_fd, f->dir_fd, aside, std::move(old));
  return true;
}

}  // namespace

bool open_frame_folder(const std::string& dir, bool replace, TempFiles& temps, FrameFolder* f, host::Failure* error) {
  if (!lock_folder(dir, temps, f, error)) return false;
  f->notice = remove_unfinished(f->dir_fd, dir);
  std::vector<std::string> old;
  if (!earlier_frames(dir, f->dir_fd, replace, &old, error)) return false;
  f->write_fd = f->dir_fd;
  if (!old.empty() && !write_aside(dir, std::move(old), temps, f, error)) return false;
  // Make sure files can be created there before the first frame.
  SafeFile probe(temps);
  host::Failure why;
  if (!probe.open_in(f->write_fd, "frame-test", dir + "/frame-test", &why))
    return error->set_at("cannot write captured frames to " + dir, why.reason());
  return true;
}

}  // namespace capture

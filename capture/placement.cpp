// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "capture/temp_names.h"

namespace capture {

namespace {

// The file systems that cannot swap two names say so in one of these ways.
bool cannot_swap(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTTY; }

}  // namespace

bool place(Placement& p) {
  struct stat st;
  if (::fstatat(p.to_dir, p.to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return false;
    if (::renameat(p.from_dir, p.from.c_str(), p.to_dir, p.to.c_str()) != 0) return false;
    p.placed = true;
    return true;
  }
  // A folder made there since is the user's: it is not swapped away.
  if (S_ISDIR(st.st_mode)) return errno = EISDIR, false;
  if (::renameat2(p.from_dir, p.from.c_str(), p.to_dir, p.to.c_str(), RENAME_EXCHANGE) == 0) {
    p.old = Placement::Old::at_from;
    p.placed = true;
    return true;
  }
  if (!cannot_swap(errno)) return false;
  // No swap here: the old file goes aside under a name of its own, and the
  // new one takes its place.
  for (int attempt = 0; attempt < 100 && p.old == Placement::Old::none; ++attempt) {
    std::string aside = temporary_name_in(p.to_dir, p.to);
    if (::fstatat(p.to_dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(p.to_dir, p.to.c_str(), p.to_dir, aside.c_str()) != 0) return false;
    p.old = Placement::Old::aside;
    p.aside = std::move(aside);
  }
  if (p.old == Placement::Old::none) return errno = EEXIST, false;
  if (::renameat(p.from_dir, p.from.c_str(), p.to_dir, p.to.c_str()) == 0) {
    p.placed = true;
    return true;
  }
  const int err = errno;
  if (::renameat(p.to_dir, p.aside.c_str(), p.to_dir, p.to.c_str()) == 0) {
    p.old = Placement::Old::none;
    p.aside.clear();
  }
  return errno = err, false;
}

bool take_back(Placement& p) {
  switch (p.old) {
    case Placement::Old::none:
      if (p.placed && ::unlinkat(p.to_dir, p.to.c_str(), 0) != 0) return false;
      break;
    case Placement::Old::at_from:
      if (::renameat2(p.from_dir, p.from.c_str(), p.to_dir, p.to.c_str(), RENAME_EXCHANGE) != 0) return false;
      ::unlinkat(p.from_dir, p.from.c_str(), 0);  // the run's file, back under its temporary name
      break;
    case Placement::Old::aside:
      if (::renameat(p.to_dir, p.aside.c_str(), p.to_dir, p.to.c_str()) != 0) return false;
      break;
  }
  p.old = Placement::Old::none;
  p.placed = false;
  return true;
}

void drop_old(Placement& p) {
  if (p.old == Placement::Old::at_from) ::unlinkat(p.from_dir, p.from.c_str(), 0);
  if (p.old == Placement::Old::aside) ::unlinkat(p.to_dir, p.aside.c_str(), 0);
  p.old = Placement::Old::none;
}

std::string kept_as(const Placement& p, const std::string& from_shown_dir, const std::string& to_shown_dir) {
  const auto in = [](const std::string& dir, const std::string& name) {
    return dir.empty() || dir == "." ? name : dir + "/" + name;
  };
  return p.old == Placement::Old::at_from ? in(from_shown_dir, p.from) : in(to_shown_dir, p.aside);
}

}  // namespace capture

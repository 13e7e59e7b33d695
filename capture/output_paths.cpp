// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace capture {

PathKind output_path_kind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return PathKind::other;  // a link to nothing
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

namespace {

bool in_my_groups(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether something is mounted on `path` (a bind mount of a file, say):
// nothing can be renamed onto it.
bool mount_point(const std::string& path) {
  struct statx at {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &at) != 0) return false;
  if (at.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (at.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statx up {};
  if (::statx(AT_FDCWD, parent.c_str(), 0, STATX_MNT_ID, &up) != 0) return false;
  return (at.stx_mask & up.stx_mask & STATX_MNT_ID) && at.stx_mnt_id != up.stx_mnt_id;
}

}  // namespace

std::string replace_refusal(const std::string& path) {
  struct stat st;
  if (!path.empty() && path.back() == '/') {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "";  // refused as a folder
    return "'" + path + "' ends in a slash, so it names a folder, not a file";
  }
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string real = path;
  if (char* r = ::realpath(path.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  const uid_t me = ::geteuid();
  // Root may write anything, but a file that no one may write was made so
  // on purpose: it is left alone as well.
  const bool writable =
      me == 0 ? (st.st_mode & 0222) != 0 : ::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) == 0;
  if (!writable) return "'" + path + "' is read-only: it is not replaced";
  if (me != 0 && st.st_uid != me)
    return "'" + path + "' belongs to another user: a new file in its place would be yours";
  if (me != 0 && !in_my_groups(st.st_gid))
    return "'" + path + "' belongs to a group you are not in: a new file in its place could not keep it";
  if (mount_point(real)) return "'" + path + "' has something mounted on it: no file can be put in its place";
  return "";
}

}  // namespace capture

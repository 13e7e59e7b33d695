// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// File systems of other kinds mounted for a test, where the test may mount
// them (as root, with the tools): a tmpfs, an exFAT image through FUSE (no
// hard links, no unnamed files, no swapping of two names), an overlay, and
// a folder mirrored through bindfs (FUSE: no unnamed files, no swapping);
// and a mount of the test's own choosing.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class Mounted {
 public:
  // bindfs_no_chmod: bindfs that denies every chmod, as FUSE file systems that keep no modes do.
  enum class Kind { tmpfs, exfat, overlay, bindfs, bindfs_no_chmod };
  // Mounts a fresh, empty file system of `kind` on a new folder named `name`.
  Mounted(Kind kind, const std::string& name);
  ~Mounted();
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  bool ok() const { return why_not_.empty(); }
  // Why it could not be mounted, for GTEST_SKIP.
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return path_; }

 private:
  void mount_exfat(const std::string& dir);

  std::string path_, loop_, why_not_;
};

// `mount ARGS... TARGET` (as root) while the object lives, undone at its
// end: a small file system, or a file mounted over another's path.
class Mount {
 public:
  Mount(const std::vector<std::string>& args, const std::string& target);
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool ok() const { return ok_; }
  // What mount said when it failed, for GTEST_SKIP.
  const std::string& said() const { return said_; }

 private:
  std::string target_, said_;
  bool ok_ = false;
};

}  // namespace testing_support

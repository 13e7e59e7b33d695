// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// File systems of other kinds mounted for a test, where the test may mount
// them (as root, with the tools): a tmpfs, an exFAT image through FUSE (no
// hard links, no unnamed files, no swapping of two names), an overlay, and
// a folder mirrored through bindfs (FUSE: no unnamed files, no swapping).
#pragma once

#include <string>

namespace testing_support {

class Mounted {
 public:
  enum class Kind { tmpfs, exfat, overlay, bindfs };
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

}  // namespace testing_support

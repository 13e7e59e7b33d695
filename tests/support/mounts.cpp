// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/mounts.h"

#include <unistd.h>

#include <filesystem>

#include "tests/support/process.h"

namespace testing_support {

namespace {

std::string said(const Result& r) { return r.err.empty() ? r.out : r.err; }

}  // namespace

Mounted::Mounted(Kind kind, const std::string& name) {
  const std::string dir = temp_dir(name);
  path_ = dir + "/fs";
  std::filesystem::create_directory(path_);
  if (::geteuid() != 0) {
    why_not_ = "mounting a file system needs root";
    return;
  }
  if (kind == Kind::tmpfs) {
    const Result r = run({"mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", path_});
    if (r.exit_code != 0) why_not_ = "cannot mount a tmpfs: " + said(r);
    return;
  }
  image_ = dir + "/exfat.img";
  for (const auto& step : {std::vector<std::string>{"truncate", "-s", "96M", image_}, {"mkfs.exfat", image_}}) {
    const Result r = run(step);
    if (r.exit_code != 0) {
      why_not_ = "cannot make an exFAT image (exfatprogs): " + said(r);
      return;
    }
  }
  const Result loop = run({"losetup", "--find", "--show", image_});
  if (loop.exit_code != 0) {
    why_not_ = "cannot attach an exFAT image to a loop device: " + said(loop);
    return;
  }
  loop_ = loop.out.substr(0, loop.out.find('\n'));
  const Result r = run({"mount.exfat-fuse", "-o", "allow_other", loop_, path_});
  if (r.exit_code != 0)
    why_not_ = "cannot mount exFAT through FUSE (exfat-fuse): " + said(r);
  else if (run({"mountpoint", "-q", path_}).exit_code != 0)
    why_not_ = "exfat-fuse did not mount: " + said(r);
}

Mounted::~Mounted() {
  run({"umount", path_});
  if (!loop_.empty()) run({"losetup", "--detach", loop_});
}

}  // namespace testing_support

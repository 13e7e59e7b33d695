// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/mounts.h"

#include <unistd.h>

#include <filesystem>

#include "tests/support/process.h"

namespace testing_support {

namespace {

// Mounts file systems for a test by running the system's own tools through run() and keeping a
// failure as text a test can show. Mounted makes its folders, then picks a command by kind;
// why_not_ stays empty only if no step failed, and that is what ok() reads. Failure text prefers
// stderr and falls back to stdout, for tools that report there.
std::string said(const Result& r) { return r.err.empty() ? r.out : r.err; }

}  // namespace

Mounted::Mounted(Kind kind, const std::string& name) {
  const std::string dir = temp_dir(name);
  path_ = dir + "/fs";
  std::filesystem::create_directory(path_);
  // The folder already exists here, so path() names a real directory even when nothing is mounted.
  if (::geteuid() != 0) {
    why_not_ = "mounting a file system needs root";
    return;
  }
  Result r;
  switch (kind) {
    case Kind::tmpfs:
      r = run({"mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", path_});
      break;
    case Kind::overlay:
      for (const char* part : {"/lower", "/upper", "/work"}) std::filesystem::create_directory(dir + part);
      r = run({"mount", "-t", "overlay", "overlay", "-o",
               "lowerdir=" + dir + "/lower,upperdir=" + dir + "/upper,workdir=" + dir + "/work", path_});
      break;
    case Kind::bindfs:
    case Kind::bindfs_no_chmod:
      std::filesystem::create_directory(dir + "/source");
      r = kind == Kind::bindfs ? run({"bindfs", dir + "/source", path_})
                               : run({"bindfs", "--chmod-deny", dir + "/source", path_});
      break;
    case Kind::exfat:
      mount_exfat(dir);
      return;
  }
  if (r.exit_code != 0) why_not_ = "cannot mount it: " + said(r);
}

void Mounted::mount_exfat(const std::string& dir) {
  const std::string image = dir + "/exfat.img";
  for (const auto& step : {std::vector<std::string>{"truncate", "-s", "96M", image}, {"mkfs.exfat", image}}) {
    const Result r = run(step);
    if (r.exit_code != 0) {
      why_not_ = "cannot make an exFAT image (exfatprogs): " + said(r);
      return;
    }
  }
  const Result loop = run({"losetup", "--find", "--show", image});
  if (loop.exit_code != 0) {
    why_not_ = "cannot attach an exFAT image to a loop device: " + said(loop);
    return;
  }
  // losetup prints the device it chose and a newline, which is cut off. Stored before the mount is
  // tried, so the destructor detaches the device even if mounting fails.
  loop_ = loop.out.substr(0, loop.out.find('\n'));
  const Result r = run({"mount.exfat-fuse", "-o", "allow_other", loop_, path_});
  if (r.exit_code != 0)
    why_not_ = "cannot mount exFAT through FUSE (exfat-fuse): " + said(r);
  else if (run({"mountpoint", "-q", path_}).exit_code != 0)
    why_not_ = "exfat-fuse did not mount: " + said(r);
}

// Unmounting comes first because a mounted file system keeps its loop device busy.
Mounted::~Mounted() {
  run({"umount", path_});
  if (!loop_.empty()) run({"losetup", "--detach", loop_});
}

Mount::Mount(const std::vector<std::string>& args, const std::string& target) : target_(target) {
  std::vector<std::string> command{"mount"};
  command.insert(command.end(), args.begin(), args.end());
  command.push_back(target);
  const Result r = run(command);
  // A mount that could not be started or timed out gives -1, so it counts as failed and the
  // destructor leaves the target alone.
  ok_ = r.exit_code == 0;
  said_ = r.err;
}

Mount::~Mount() {
  if (ok_) run({"umount", target_});
}

}  // namespace testing_support

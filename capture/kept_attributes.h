// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What a file that is replaced passes on to the new one, so that replacing
// it opens it to no one: its mode, owner and group, and its access control
// list where it has one beyond the mode's bits.
#pragma once

#include <sys/stat.h>

#include <string>

#include "host/failure.h"

namespace capture {

class KeptAttributes {
 public:
  // Takes what the file at `path` (whose stat is `st`) has.
  void take(const std::string& path, const struct stat& st);
  // Gives it to the new file `fd` before anything is written, so that a
  // private file is never readable by others, not even for a moment. False
  // with a message naming `shown`.
  bool give(int fd, const std::string& shown, host::Failure* error) const;

 private:
  bool kept_ = false;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string acl_;  // the access list as text, "" when the mode says it all
};

}  // namespace capture

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/kept_attributes.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capture {

void KeptAttributes::take(const std::string& path, const struct stat& st) {
  kept_ = true;
  mode_ = st.st_mode & 07777;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
  acl_.clear();
  // A list the mode's bits say all of needs no more than fchmod; a file
  // system without lists has none to keep.
  acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return;
  if (::acl_equiv_mode(acl, nullptr) != 0)
    if (char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS)) {
      acl_ = text;
      ::acl_free(text);
    }
  ::acl_free(acl);
}

bool KeptAttributes::give(int fd, const std::string& shown, host::Failure* error) const {
  if (!kept_) return true;
  // Each is set only where the new file differs: a file system that keeps
  // no modes or owners (FAT, some in user space) may refuse to set any, even
  // to what it has already.
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && (st.st_uid != uid_ || st.st_gid != gid_) && ::fchown(fd, uid_, gid_) != 0) {
    error->set("cannot give the new '" + shown + "' the owner and group of the old one: " + std::strerror(errno));
    return false;
  }
  // The mode first: where there is a list its group bits are the list's
  // mask, which the list then sets as it was.
  if ((!known || (st.st_mode & 07777) != mode_) && ::fchmod(fd, mode_) != 0) {
    error->set("cannot give the new '" + shown + "' the mode of the old one: " + std::strerror(errno));
    return false;
  }
  if (acl_.empty()) return true;
  acl_t acl = ::acl_from_text(acl_.c_str());
  const bool set = acl && ::acl_set_fd(fd, acl) == 0;
  const int err = acl ? errno : ENOMEM;
  if (acl) ::acl_free(acl);
  if (!set) error->set("cannot give the new '" + shown + "' the access list of the old one: " + std::strerror(err));
  return set;
}

}  // namespace capture

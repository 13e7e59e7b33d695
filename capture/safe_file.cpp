// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>

namespace capture {

std::string file_error(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " '" + path + "': " + std::strerror(err);
}

PathKind output_path_kind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return PathKind::other;  // a link to nothing
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

std::string temporary_name(const std::string& name, long name_max, const std::string& random_part) {
  const std::string suffix = "." + random_part + ".partial";
  if (name_max <= 0) name_max = 255;
  size_t keep = std::min(name.size(), size_t(std::max<long>(name_max - long(suffix.size()), 1)));
  // A name cut in the middle of a UTF-8 character would show as garbage.
  while (keep > 1 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + suffix;
}

namespace {

// Room for one more in `v`, grown as push_back would: made before an
// operation after which nothing may fail.
template <typename T>
void room_for_one(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, 2 * v.capacity()));
}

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

// An unnamed file is given its name through /proc: without it, temporaries
// are named.
bool can_link_unnamed() { return ::access("/proc/self/fd", X_OK) == 0; }

int link_unnamed(int fd, int dir, const char* name) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
}

std::string random_part() {
  std::random_device random;
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string part;
  for (int i = 0; i < 8; ++i) part += digits[random() % 36];
  return part;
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

TempFiles::~TempFiles() {
  for (const Ready& r : ready_)
    if (r.fd >= 0) ::close(r.fd);
  for (int fd : held_) ::close(fd);
}

std::string TempFiles::shown_dir(int dir) const {
  for (const auto& [fd, shown] : shown_dirs_)
    if (fd == dir) return shown;
  return "";
}

std::string TempFiles::remove_locked() {
  // What could not be removed, by folder and reason.
  std::map<std::pair<std::string, int>, size_t> left;
  for (const Ready& r : ready_)
    if (r.fd >= 0) ::close(r.fd);  // unnamed: gone with its descriptor
  for (const Entry& e : temps_)
    if (::unlinkat(e.dir, e.name.c_str(), 0) != 0 && errno != ENOENT) ++left[{shown_dir(e.dir), errno}];
  for (const Entry& e : made_files_)
    if (::unlinkat(e.dir, e.name.c_str(), 0) != 0 && errno != ENOENT) ++left[{shown_dir(e.dir), errno}];
  // Innermost first; a folder something else was put in stays, and is named
  // only when what is left in it is ours.
  std::vector<std::string> folders;
  for (auto e = made_folders_.rbegin(); e != made_folders_.rend(); ++e)
    if (::unlinkat(e->dir, e->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !left.empty()) {
      const std::string parent = shown_dir(e->dir);
      folders.push_back(parent.empty() ? e->name : parent + "/" + e->name);
    }
  ready_.clear();
  swaps_.clear();
  temps_.clear();
  made_files_.clear();
  made_folders_.clear();
  if (left.empty()) return "";
  std::string what = "could not remove what the run wrote: ";
  bool first = true;
  for (const auto& [where, count] : left) {
    what += (first ? "" : "; ") + std::to_string(count) + (count == 1 ? " file" : " files") + " left in '" +
            (where.first.empty() ? "?" : where.first) + "' (" + std::strerror(where.second) + ")";
    first = false;
  }
  for (const std::string& f : folders) what += ", and the folder '" + f + "' it made";
  return what;
}

std::string TempFiles::remove_all() {
  std::lock_guard lock(mutex_);
  return remove_locked();
}

bool TempFiles::remove_all_for_good(std::string* left) {
  // A thread that stopped with the lock held (a fault) cannot give it back:
  // after a while the files are removed without it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool locked = false;
  while (!(locked = mutex_.try_lock()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (committed_) {
    if (locked) mutex_.unlock();
    return false;
  }
  // Held until the process ends.
  *left = remove_locked();
  return true;
}

void TempFiles::keep_all() {
  std::lock_guard lock(mutex_);
  made_files_.clear();
  made_folders_.clear();
}

int TempFiles::hold(int dir_fd, const std::string& shown) {
  std::lock_guard lock(mutex_);
  room_for_one(held_);
  room_for_one(shown_dirs_);
  const int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) {
    held_.push_back(fd);
    shown_dirs_.emplace_back(fd, shown);
  }
  return fd;
}

bool TempFiles::make_folder(int parent_fd, const std::string& name) {
  // Made and listed under the lock, so that no moment passes in which the
  // folder exists but remove_all would miss it.
  Entry entry{parent_fd, name};
  std::lock_guard lock(mutex_);
  room_for_one(made_folders_);
  if (::mkdirat(parent_fd, name.c_str(), 0777) != 0) return false;
  made_folders_.push_back(std::move(entry));
  return true;
}

void TempFiles::swap_in(int aside_fd, int into_fd, const std::string& aside_name, std::vector<std::string> old) {
  std::lock_guard lock(mutex_);
  swaps_.push_back(Swap{aside_fd, into_fd, aside_name, std::move(old)});
}

bool TempFiles::commit_all(host::Failure* error) {
  std::lock_guard lock(mutex_);
  // First every unnamed file gets a temporary name beside its target (the
  // step that can fail for want of room or rights), then all are renamed
  // into place at once.
  for (Ready& r : ready_) {
    if (r.fd < 0) continue;
    const long name_max = ::fpathconf(r.dir, _PC_NAME_MAX);
    for (int attempt = 0; attempt < 100 && r.temp.empty(); ++attempt) {
      std::string temp = temporary_name(r.name, name_max, random_part());
      room_for_one(temps_);
      if (link_unnamed(r.fd, r.dir, temp.c_str()) == 0) {
        temps_.push_back(Entry{r.dir, temp});
        r.temp = std::move(temp);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (r.temp.empty()) {
      error->set(file_error("write", r.shown, errno));
      return false;
    }
    ::close(r.fd);
    r.fd = -1;
  }
  // A file that is there is kept under a second name until all are in
  // place: should one fail, the ones already put in place are undone, and
  // the files they replaced get their old data back.
  const auto forget = [this](int dir, const std::string& name) {
    temps_.erase(std::remove(temps_.begin(), temps_.end(), Entry{dir, name}), temps_.end());
  };
  std::vector<std::string> backups(ready_.size());
  std::vector<bool> was_there(ready_.size());
  for (size_t i = 0; i < ready_.size(); ++i) {
    const Ready& r = ready_[i];
    struct stat st;
    was_there[i] = ::fstatat(r.dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const long name_max = ::fpathconf(r.dir, _PC_NAME_MAX);
    for (int attempt = 0; attempt < 100 && was_there[i] && backups[i].empty(); ++attempt) {
      std::string backup = temporary_name(r.name, name_max, random_part());
      room_for_one(temps_);
      if (::linkat(r.dir, r.name.c_str(), r.dir, backup.c_str(), 0) == 0) {
        temps_.push_back(Entry{r.dir, backup});
        backups[i] = std::move(backup);
      } else if (errno != EEXIST) {
        break;  // no second name (no hard links here): it cannot be undone
      }
    }
  }
  size_t placed = 0;
  const auto undo = [&] {
    std::string stayed;
    for (size_t j = 0; j < placed; ++j) {
      const Ready& r = ready_[j];
      const bool undone = !backups[j].empty() ? ::renameat(r.dir, backups[j].c_str(), r.dir, r.name.c_str()) == 0
                          : !was_there[j]     ? ::unlinkat(r.dir, r.name.c_str(), 0) == 0
                                              : false;
      if (undone && !backups[j].empty()) forget(r.dir, backups[j]);
      if (!undone) stayed += (stayed.empty() ? "'" : ", '") + r.shown + "'";
    }
    ready_.clear();
    return stayed.empty() ? std::string() : " (" + stayed + " replaced all the same)";
  };
  for (; placed < ready_.size(); ++placed) {
    const Ready& r = ready_[placed];
    if (::renameat(r.dir, r.temp.c_str(), r.dir, r.name.c_str()) != 0) {
      const std::string what = file_error("replace", r.shown, errno);
      error->set(what + undo());
      return false;
    }
    forget(r.dir, r.temp);
  }
  for (const Swap& s : swaps_) {
    std::vector<std::string> moved;
    for (const Entry& e : made_files_) {
      if (e.dir != s.aside) continue;
      if (::renameat(s.aside, e.name.c_str(), s.into, e.name.c_str()) != 0) {
        const std::string what = file_error("move into place", shown_dir(s.into) + "/" + e.name, errno);
        error->set(what + undo());
        return false;
      }
      moved.push_back(e.name);
    }
    std::sort(moved.begin(), moved.end());
    for (const std::string& name : s.old)
      if (!std::binary_search(moved.begin(), moved.end(), name)) ::unlinkat(s.into, name.c_str(), 0);
    ::unlinkat(s.into, s.aside_name.c_str(), AT_REMOVEDIR);
  }
  for (size_t i = 0; i < ready_.size(); ++i) {
    const Ready& r = ready_[i];
    if (!backups[i].empty()) {
      ::unlinkat(r.dir, backups[i].c_str(), 0);
      forget(r.dir, backups[i]);
    }
    if (r.durable) ::fsync(r.dir);  // the renames themselves
  }
  ready_.clear();
  swaps_.clear();
  made_files_.clear();
  made_folders_.clear();
  committed_ = true;
  return true;
}

void SafeFile::close_dir() {
  if (own_dir_ && dir_ >= 0) ::close(dir_);
  dir_ = -1;
  own_dir_ = false;
}

bool SafeFile::open(const std::string& path, host::Failure* error) {
  abandon();
  path_ = path;
  run_file_ = false;
  keep_ = false;
  if (!path.empty() && path.back() == '/') {
    error->set("cannot create '" + path + "': the path ends in a slash, so it names a folder, not a file");
    return false;
  }
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  bool there = exists;
  if (exists && S_ISLNK(st.st_mode)) {
    // The file the link points to is what gets replaced; the link stays.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path_ = real;
      std::free(real);
    }
    if (::stat(path_.c_str(), &st) != 0) {
      st.st_mode = S_IFREG;  // a link to nothing: made anew
      there = false;
    }
  }
  direct_ = exists && !S_ISREG(st.st_mode);
  if (direct_) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error->set(file_error("open", path, errno));
      return false;
    }
    return true;
  }
  if (there) {
    keep_ = true;
    keep_mode_ = st.st_mode & 07777;
    keep_uid_ = st.st_uid;
    keep_gid_ = st.st_gid;
  }
  const size_t slash = path_.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name_.empty() || name_ == "." || name_ == "..") {
    error->set(file_error("create", path, EISDIR));
    return false;
  }
  const int opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) {
    error->set(file_error("create", path, errno));
    return false;
  }
  // Held by the registry, which names the folder when something cannot be
  // removed from it.
  dir_ = temps_.hold(opened, dir);
  const int err = errno;
  ::close(opened);
  if (dir_ < 0) {
    error->set(file_error("create", path, err));
    return false;
  }
  own_dir_ = false;
  if (create(error)) return true;
  close_dir();
  return false;
}

bool SafeFile::open_in(int dir_fd, const std::string& name, const std::string& shown, host::Failure* error) {
  abandon();
  path_ = shown;
  name_ = name;
  dir_ = dir_fd;
  own_dir_ = false;
  run_file_ = true;
  direct_ = false;
  keep_ = false;
  if (create(error)) return true;
  dir_ = -1;
  return false;
}

// The replaced file's mode, owner and group, given to the new one before
// anything is written (a private file is never readable by others, not
// even for a moment).
bool SafeFile::keep_what_was_there(host::Failure* error) {
  if (!keep_) return true;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && (st.st_uid != keep_uid_ || st.st_gid != keep_gid_) &&
      ::fchown(fd_, keep_uid_, keep_gid_) != 0) {
    error->set("cannot give the new '" + path_ + "' the owner and group of the old one: " + std::strerror(errno));
    return false;
  }
  if (::fchmod(fd_, keep_mode_) != 0) {
    error->set("cannot give the new '" + path_ + "' the mode of the old one: " + std::strerror(errno));
    return false;
  }
  return true;
}

// Where the file system has it, the temporary is made without a name and is
// open for reading too: a writer may read back what it wrote (an MP4 moves
// its index to the front). Elsewhere O_EXCL fails on any existing name, a
// symlink included, so the temporary is always a new file of ours; its name
// is cut to what the folder takes. Its mode is 0666 less the umask.
bool SafeFile::create(host::Failure* error) {
  unnamed_ = false;
  if (can_link_unnamed()) {
    const int fd = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      if (keep_what_was_there(error)) return true;
      abandon();
      return false;
    }
    // Other reasons (no rights, no room) are the same for a named file.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error->set(file_error("create", path_, errno));
      return false;
    }
  }
  const long name_max = ::fpathconf(dir_, _PC_NAME_MAX);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = temporary_name(name_, name_max, random_part());
    // Listed before it exists and under the registry's lock, so that no
    // moment passes in which the file exists but remove_all would miss it.
    // The entry is made first: once the file exists nothing may fail.
    TempFiles::Entry entry{dir_, temp};
    {
      std::lock_guard lock(temps_.mutex_);
      room_for_one(temps_.temps_);
      const int fd = ::openat(dir_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        temp_ = temp;
        temps_.temps_.push_back(std::move(entry));
      } else if (errno != EEXIST) {
        error->set(file_error("create", path_, errno));
        return false;
      }
    }
    if (fd_ >= 0) {
      if (keep_what_was_there(error)) return true;
      abandon();
      return false;
    }
  }
  error->set(file_error("create", path_, EEXIST));
  return false;
}

bool SafeFile::write_all(const void* data, size_t size, host::Failure* error) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error->set(file_error("write", path_, errno));
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool SafeFile::commit(bool durable, host::Failure* error) {
  auto failed = [&](const char* what, int err) {
    error->set(file_error(what, path_, err));
    abandon();
    return false;
  };
  if (fd_ < 0) return failed("write", EBADF);
  if (durable && !direct_ && ::fsync(fd_) != 0) return failed("write", errno);
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || failed("write", errno);
  }
  // A named temporary is closed first, so that a failure to write it back
  // (on a network file system) is known before it replaces anything.
  if (!unnamed_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failed("write", errno);
  }
  auto& t = temps_;
  std::unique_lock lock(t.mutex_);
  if (t.defer_ && !run_file_) {
    // Whole, and handed to the registry to be put in place with the rest.
    room_for_one(t.ready_);
    t.ready_.push_back(TempFiles::Ready{dir_, name_, temp_, unnamed_ ? fd_ : -1, durable, path_});
    fd_ = -1;
    temp_.clear();
    lock.unlock();
    close_dir();
    return true;
  }
  // In place and listed at one moment; what the lists need is made first,
  // so that nothing fails once the file is in place.
  if (run_file_) room_for_one(t.made_files_);
  room_for_one(t.temps_);
  int err = 0;
  bool ok = false;
  if (unnamed_) {
    // A frame's name is free (its folder held no frames, or they are being
    // written aside): the file is linked in under it directly.
    if (run_file_ && link_unnamed(fd_, dir_, name_.c_str()) == 0) {
      ok = true;
    } else if (!run_file_ || errno == EEXIST) {
      const long name_max = ::fpathconf(dir_, _PC_NAME_MAX);
      for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
        std::string temp = temporary_name(name_, name_max, random_part());
        if (link_unnamed(fd_, dir_, temp.c_str()) == 0) {
          t.temps_.push_back(TempFiles::Entry{dir_, temp});
          temp_ = std::move(temp);
        } else if (errno != EEXIST) {
          break;
        }
      }
    }
    err = errno;
    ::close(fd_);
    fd_ = -1;
  }
  if (!ok && !temp_.empty()) {
    ok = ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0;
    err = errno;
    if (!ok) ::unlinkat(dir_, temp_.c_str(), 0);
    t.temps_.erase(std::remove(t.temps_.begin(), t.temps_.end(), TempFiles::Entry{dir_, temp_}), t.temps_.end());
  }
  if (ok && run_file_) t.made_files_.push_back(TempFiles::Entry{dir_, name_});
  lock.unlock();
  temp_.clear();
  if (!ok) {
    error->set(file_error("replace", path_, err));
    close_dir();
    return false;
  }
  if (durable) ::fsync(dir_);  // the rename itself
  close_dir();
  return true;
}

void SafeFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    std::lock_guard lock(temps_.mutex_);
    ::unlinkat(dir_, temp_.c_str(), 0);
    auto& v = temps_.temps_;
    v.erase(std::remove(v.begin(), v.end(), TempFiles::Entry{dir_, temp_}), v.end());
  }
  temp_.clear();
  close_dir();
}

}  // namespace capture

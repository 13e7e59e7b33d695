// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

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

}  // namespace

TempFiles::~TempFiles() {
  for (int fd : held_) ::close(fd);
}

void TempFiles::remove_locked() {
  for (const Entry& e : temps_) ::unlinkat(e.dir, e.name.c_str(), 0);
  for (const Entry& e : made_files_) ::unlinkat(e.dir, e.name.c_str(), 0);
  // Innermost first; a folder something else was put in stays.
  for (auto e = made_folders_.rbegin(); e != made_folders_.rend(); ++e)
    ::unlinkat(e->dir, e->name.c_str(), AT_REMOVEDIR);
  temps_.clear();
  made_files_.clear();
  made_folders_.clear();
}

void TempFiles::remove_all() {
  std::lock_guard lock(mutex_);
  remove_locked();
}

void TempFiles::remove_all_for_good() {
  mutex_.lock();  // held until the process ends
  remove_locked();
}

void TempFiles::keep_all() {
  std::lock_guard lock(mutex_);
  made_files_.clear();
  made_folders_.clear();
}

int TempFiles::hold(int dir_fd) {
  std::lock_guard lock(mutex_);
  room_for_one(held_);
  const int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) held_.push_back(fd);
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

void SafeFile::close_dir() {
  if (own_dir_ && dir_ >= 0) ::close(dir_);
  dir_ = -1;
  own_dir_ = false;
}

bool SafeFile::open(const std::string& path, host::Failure* error) {
  abandon();
  path_ = path;
  run_file_ = false;
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // The file the link points to is what gets replaced; the link stays.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path_ = real;
      std::free(real);
    }
    if (::stat(path_.c_str(), &st) != 0) st.st_mode = S_IFREG;  // a link to nothing: made anew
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
  const size_t slash = path_.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name_.empty() || name_ == "." || name_ == "..") {
    error->set(file_error("create", path, EISDIR));
    return false;
  }
  dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) {
    error->set(file_error("create", path, errno));
    return false;
  }
  own_dir_ = true;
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
  if (create(error)) return true;
  dir_ = -1;
  return false;
}

// O_EXCL fails on any existing name, a symlink included, so the temporary is
// always a new file of ours; its mode is 0666 less the umask. It is open for
// reading too: a writer may read back what it wrote (an MP4 moves its index
// to the front). Its name is cut to what the folder takes.
bool SafeFile::create(host::Failure* error) {
  std::random_device random;
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const long name_max = ::fpathconf(dir_, _PC_NAME_MAX);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string part;
    for (int i = 0; i < 8; ++i) part += digits[random() % 36];
    const std::string temp = temporary_name(name_, name_max, part);
    // Listed before it exists and under the registry's lock, so that no
    // moment passes in which the file exists but remove_all would miss it.
    // The entry is made first: once the file exists nothing may fail.
    TempFiles::Entry entry{dir_, temp};
    std::lock_guard lock(temps_.mutex_);
    room_for_one(temps_.temps_);
    const int fd = ::openat(dir_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = temp;
      temps_.temps_.push_back(std::move(entry));
      return true;
    }
    if (errno != EEXIST) {
      error->set(file_error("create", path_, errno));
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
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed("write", errno);
  if (direct_) return true;
  bool ok;
  int err = 0;
  {
    // In place and off the list at one moment; what the lists need is made
    // first, so that nothing fails once the file is in place.
    TempFiles::Entry made{dir_, run_file_ ? name_ : std::string()};
    std::lock_guard lock(temps_.mutex_);
    if (run_file_) room_for_one(temps_.made_files_);
    ok = ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0;
    err = errno;
    if (!ok) {
      ::unlinkat(dir_, temp_.c_str(), 0);
    } else if (run_file_) {
      temps_.made_files_.push_back(std::move(made));
    }
    auto& v = temps_.temps_;
    v.erase(std::remove(v.begin(), v.end(), TempFiles::Entry{dir_, temp_}), v.end());
  }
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

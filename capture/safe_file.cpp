// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace capture {

void SafeFile::close_dir() { dir_ = -1; }

// The folder the file goes in, held by the registry, which names it when
// something cannot be removed from it.
bool SafeFile::open_folder(const std::string& dir, host::Failure* error) {
  const int opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) {
    set_file_error(error, "create", path_, errno);
    return false;
  }
  dir_ = temps_.hold(opened, dir);
  const int err = errno;
  ::close(opened);
  if (dir_ < 0) {
    set_file_error(error, "create", path_, err);
    return false;
  }
  if (create(error)) return true;
  close_dir();
  return false;
}

bool SafeFile::open(const std::string& path, host::Failure* error) {
  abandon();
  path_ = path;
  run_file_ = false;
  kept_ = KeptAttributes{};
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
    if (fd_ < 0) set_file_error(error, "open", path, errno);
    return fd_ >= 0;
  }
  if (there) kept_.take(path_, st);
  const size_t slash = path_.find_last_of('/');
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name_.empty() || name_ == "." || name_ == "..") {
    set_file_error(error, "create", path, EISDIR);
    return false;
  }
  return open_folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash), error);
}

bool SafeFile::open_in(int dir_fd, const std::string& name, const std::string& shown, host::Failure* error) {
  abandon();
  path_ = shown;
  name_ = name;
  dir_ = dir_fd;
  run_file_ = true;
  direct_ = false;
  kept_ = KeptAttributes{};
  if (create(error)) return true;
  dir_ = -1;
  return false;
}

bool SafeFile::open_new(const std::string& dir, const std::string& name, host::Failure* error) {
  abandon();
  path_ = dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + name;
  name_ = name;
  run_file_ = false;
  direct_ = false;
  kept_ = KeptAttributes{};
  return open_folder(dir, error);
}

// Where the file system has it, the temporary is made without a name and is
// open for reading too: a writer may read back what it wrote (an MP4 moves
// its index to the front). Its mode is 0666 less the umask.
bool SafeFile::create(host::Failure* error) {
  unnamed_ = false;
  if (can_link_unnamed()) {
    const int fd = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      if (kept_.give(fd_, path_, error)) return true;
      abandon();
      return false;
    }
    // Other reasons (no rights, no room) are the same for a named file.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      set_file_error(error, "create", path_, errno);
      return false;
    }
  }
  return create_named(error);
}

// Elsewhere O_EXCL fails on any existing name, a symlink included, so the
// temporary is always a new file of ours; its name is cut to what the folder
// takes.
bool SafeFile::create_named(host::Failure* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = temporary_name_in(dir_, name_);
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
        set_file_error(error, "create", path_, errno);
        return false;
      }
    }
    if (fd_ >= 0) {
      if (kept_.give(fd_, path_, error)) return true;
      abandon();
      return false;
    }
  }
  set_file_error(error, "create", path_, EEXIST);
  return false;
}

bool SafeFile::write_all(const void* data, size_t size, host::Failure* error) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_file_error(error, "write", path_, errno);
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

// A named temporary is closed first, so that a failure to write it back (on
// a network file system) is known before it replaces anything.
bool SafeFile::close_named(host::Failure* error) {
  if (unnamed_) return true;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) == 0) return true;
  set_file_error(error, "write", path_, errno);
  abandon();
  return false;
}

// Whole, and handed to the registry to be put in place with the rest.
bool SafeFile::hand_over(bool durable) {
  {
    std::lock_guard lock(temps_.mutex_);
    room_for_one(temps_.ready_);
    temps_.ready_.push_back(TempFiles::Ready{dir_, name_, temp_, unnamed_ ? fd_ : -1, durable, path_});
  }
  fd_ = -1;
  temp_.clear();
  close_dir();
  return true;
}

// In place and listed at one moment; what the lists need is made first, so
// that nothing fails once the file is in place.
bool SafeFile::put_in_place(int* err) {
  auto& t = temps_;
  std::lock_guard lock(t.mutex_);
  if (run_file_) room_for_one(t.made_files_);
  room_for_one(t.temps_);
  bool ok = false;
  if (unnamed_) {
    // A frame's name is free (its folder held no frames, or they are being
    // written aside): the file is linked in under it directly.
    if (run_file_ && link_unnamed(fd_, dir_, name_.c_str()) == 0) {
      ok = true;
    } else if (!run_file_ || errno == EEXIST) {
      temp_ = link_under_temporary_name(fd_, dir_, name_);
      if (!temp_.empty()) t.temps_.push_back(TempFiles::Entry{dir_, temp_});
    }
    *err = errno;
    ::close(fd_);
    fd_ = -1;
  }
  if (!ok && !temp_.empty()) {
    ok = ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0;
    *err = errno;
    if (!ok) ::unlinkat(dir_, temp_.c_str(), 0);
    t.forget(t.temps_, TempFiles::Entry{dir_, temp_});
  }
  if (ok && run_file_) t.made_files_.push_back(TempFiles::Entry{dir_, name_});
  temp_.clear();
  return ok;
}

bool SafeFile::commit(bool durable, host::Failure* error) {
  auto failed = [&](const char* what, int err) {
    set_file_error(error, what, path_, err);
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
  if (!close_named(error)) return false;
  if (temps_.defer_ && !run_file_) return hand_over(durable);
  int err = 0;
  if (!put_in_place(&err)) {
    set_file_error(error, "replace", path_, err);
    close_dir();
    return false;
  }
  if (durable) ::fsync(dir_);  // the rename itself
  close_dir();
  return true;
}

// Gives the file the name `name` if no file has it; false with `err` EEXIST
// if one has.
bool SafeFile::link_to(const std::string& name, int* err) {
  if (unnamed_) {
    const bool ok = link_unnamed(fd_, dir_, name.c_str()) == 0;
    *err = errno;
    return ok;
  }
  std::lock_guard lock(temps_.mutex_);
  bool ok = ::renameat2(dir_, temp_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) == 0;
  if (!ok && (errno == EINVAL || errno == ENOSYS)) {
    // No such rename here: a second link, where there are hard links, or
    // else a rename onto a name seen to be free.
    ok = ::linkat(dir_, temp_.c_str(), dir_, name.c_str(), 0) == 0;
    if (ok) {
      ::unlinkat(dir_, temp_.c_str(), 0);
    } else if (errno != EEXIST) {
      struct stat st;
      if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        errno = EEXIST;
      else
        ok = errno == ENOENT && ::renameat(dir_, temp_.c_str(), dir_, name.c_str()) == 0;
    }
  }
  *err = errno;
  if (ok) {
    temps_.forget(temps_.temps_, TempFiles::Entry{dir_, temp_});
    temp_.clear();
  }
  return ok;
}

bool SafeFile::commit_under_free_name(const std::function<std::string(unsigned)>& name_for, unsigned most,
                                      std::string* taken, host::Failure* error) {
  if (fd_ < 0 || ::fsync(fd_) != 0) {
    set_file_error(error, "write", path_, fd_ < 0 ? EBADF : errno);
    abandon();
    return false;
  }
  if (!close_named(error)) return false;
  const size_t slash = path_.find_last_of('/');
  for (unsigned n = 1; n <= most; ++n) {
    const std::string name = name_for(n);
    int err = 0;
    if (link_to(name, &err)) {
      *taken = name;
      ::fsync(dir_);
      abandon();  // the unnamed file's descriptor; the file stays under its name
      return true;
    }
    if (err != EEXIST) {
      set_file_error(error, "create", path_.substr(0, slash + 1) + name, err);
      abandon();
      return false;
    }
  }
  error->set("every name from " + name_for(1) + " to " + name_for(most) + " is taken");
  abandon();
  return false;
}

void SafeFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    std::lock_guard lock(temps_.mutex_);
    ::unlinkat(dir_, temp_.c_str(), 0);
    temps_.forget(temps_.temps_, TempFiles::Entry{dir_, temp_});
  }
  temp_.clear();
  close_dir();
}

}  // namespace capture

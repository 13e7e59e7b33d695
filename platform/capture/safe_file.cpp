#include "platform/capture/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <random>

namespace capture {

std::string file_error(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " '" + path + "': " + std::strerror(err);
}

PathKind output_path_kind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return PathKind::other;   // a link to nothing
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

void TempFiles::remove_all() {
  std::lock_guard lock(mutex_);
  for (const std::string& p : paths_) ::unlink(p.c_str());
  paths_.clear();
}

void TempFiles::remove_all_for_good() {
  mutex_.lock();   // held until the process ends
  for (const std::string& p : paths_) ::unlink(p.c_str());
  paths_.clear();
}

void SafeFile::unlist(bool remove) {
  if (temp_.empty()) return;
  std::lock_guard lock(temps_.mutex_);
  if (remove) ::unlink(temp_.c_str());
  auto& v = temps_.paths_;
  v.erase(std::remove(v.begin(), v.end(), temp_), v.end());
}

bool SafeFile::open(const std::string& path, std::string* error) {
  abandon();
  path_ = path;
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // The file the link points to is what gets replaced; the link stays.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path_ = real;
      std::free(real);
    }
    if (::stat(path_.c_str(), &st) != 0) st.st_mode = S_IFREG;   // a link to nothing: made anew
  }
  direct_ = exists && !S_ISREG(st.st_mode);
  if (direct_) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = file_error("open", path, errno);
      return false;
    }
    return true;
  }
  // O_EXCL fails on any existing name, a symlink included, so the temporary
  // is always a new file of ours; its mode is 0666 less the umask. It is open
  // for reading too: a writer may read back what it wrote (an MP4 moves its
  // index to the front).
  std::random_device random;
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = path_ + ".";
    for (int i = 0; i < 8; ++i) temp += digits[random() % 36];
    temp += ".partial";
    // Listed before it exists and under the registry's lock, so that no
    // moment passes in which the file exists but remove_all would miss it.
    std::lock_guard lock(temps_.mutex_);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = temp;
      temps_.paths_.push_back(temp_);
      return true;
    }
    if (errno != EEXIST) {
      *error = file_error("create", path, errno);
      return false;
    }
  }
  *error = file_error("create", path, EEXIST);
  return false;
}

bool SafeFile::write_all(const void* data, size_t size, std::string* error) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = file_error("write", path_, errno);
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool SafeFile::commit(bool durable, std::string* error) {
  auto failed = [&](const char* what, int err) {
    *error = file_error(what, path_, err);
    abandon();
    return false;
  };
  if (fd_ < 0) return failed("write", EBADF);
  if (durable && !direct_ && ::fsync(fd_) != 0) return failed("write", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed("write", errno);
  if (direct_) return true;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return failed("replace", errno);
  unlist(false);
  temp_.clear();
  if (durable) {
    // Make the rename itself durable.
    const size_t slash = path_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return true;
}

void SafeFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unlist(true);
  temp_.clear();
}

}  // namespace capture

// Writing an output file safely: the data goes to a temporary file beside
// the target, created exclusively (never through a symlink, under a name no
// other run can take), and only a successful commit flushes it to disk and
// renames it into place. A file that is not committed is removed, so the
// target is either left as it was or replaced whole.
//
// Every temporary is listed in a TempFiles registry while it exists, so that
// a run abandoned from another thread (a signal, a second close of the
// window) can remove them all at once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace capture {

class TempFiles {
 public:
  // Removes every temporary still listed. Safe to call from any thread while
  // others write; the files' descriptors stay valid, the names go.
  void remove_all();
  // The same for a process about to end: no temporary can be made from now
  // on (a thread that tries waits until the process is gone).
  void remove_all_for_good();

 private:
  friend class SafeFile;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

class SafeFile {
 public:
  explicit SafeFile(TempFiles& temps) : temps_(temps) {}
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;
  ~SafeFile() { abandon(); }

  // Creates the temporary for `path`. A symlink to a regular file writes
  // the file it points to and stays a link. A path that exists and is not a
  // regular file (a device, a FIFO) is opened and written directly, as there
  // is nothing to replace. Returns false with the system's reason.
  bool open(const std::string& path, std::string* error);
  int fd() const { return fd_; }
  bool direct() const { return direct_; }
  const std::string& path() const { return path_; }

  // Writes all of `size` bytes, retrying short writes.
  bool write_all(const void* data, size_t size, std::string* error);
  // Closes and renames over the target; with `durable`, flushes the data
  // and then the rename to disk first and after. On failure the temporary is
  // removed.
  bool commit(bool durable, std::string* error);
  // Closes and removes the temporary (nothing happens to the target).
  void abandon();

 private:
  void unlist(bool remove);

  TempFiles& temps_;
  int fd_ = -1;
  bool direct_ = false;
  std::string path_, temp_;
};

// What an output path names, a symlink counting as what it points to.
enum class PathKind { missing, regular, other };
PathKind output_path_kind(const std::string& path);

// The message for a failed operation on `path`: "cannot <what> 'path': <reason>".
std::string file_error(const std::string& what, const std::string& path, int err);

}  // namespace capture

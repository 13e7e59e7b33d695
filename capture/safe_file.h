// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Writing an output file safely: the data goes to a temporary file beside
// the target, created exclusively (never through a symlink, under a name no
// other run can take), and only a successful commit flushes it to disk and
// renames it into place. A file that is not committed is removed, so the
// target is either left as it was or replaced whole.
//
// The target's folder is held open for as long as the file is written, and
// the temporary is made, renamed and removed relative to it: moved during a
// run, the folder takes the temporary with it and the clean-up still finds it.
//
// Every temporary is listed in a TempFiles registry while it exists, so that
// a run abandoned from another thread (a signal, the display lost) can remove
// them all at once. So are the files and folders that belong to a run only
// once it finishes (a capture's frames and the folders it made).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/failure.h"

namespace capture {

class TempFiles {
 public:
  TempFiles() = default;
  ~TempFiles();
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  // Removes every temporary still listed, and every file and folder the run
  // has not kept. Safe to call from any thread while others write; the files'
  // descriptors stay valid, the names go. A folder that is not empty stays.
  void remove_all();
  // The same for a process about to end: no temporary can be made or put in
  // place from now on (a thread that tries waits until the process is gone).
  void remove_all_for_good();
  // The files and folders of the run stay from now on.
  void keep_all();

  // A descriptor of the folder `dir_fd` names, held until the registry goes.
  int hold(int dir_fd);
  // Makes the folder `name` in the folder `parent_fd` (held), to go with the
  // run's files if the run does not finish. False with errno set.
  bool make_folder(int parent_fd, const std::string& name);

 private:
  friend class SafeFile;
  struct Entry {
    int dir;
    std::string name;
    bool operator==(const Entry&) const = default;
  };
  void remove_locked();

  std::mutex mutex_;
  std::vector<Entry> temps_, made_files_, made_folders_;
  std::vector<int> held_;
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
  bool open(const std::string& path, host::Failure* error);
  // Creates the temporary for the file `name` in the folder `dir_fd` (held
  // by the registry), to be listed as the run's once committed. `shown` is
  // how messages name it.
  bool open_in(int dir_fd, const std::string& name, const std::string& shown, host::Failure* error);
  int fd() const { return fd_; }
  bool direct() const { return direct_; }
  const std::string& path() const { return path_; }

  // Writes all of `size` bytes, retrying short writes.
  bool write_all(const void* data, size_t size, host::Failure* error);
  // Closes and renames over the target; with `durable`, flushes the data
  // and then the rename to disk first and after. On failure the temporary is
  // removed.
  bool commit(bool durable, host::Failure* error);
  // Closes and removes the temporary (nothing happens to the target).
  void abandon();

 private:
  bool create(host::Failure* error);
  void close_dir();

  TempFiles& temps_;
  int fd_ = -1;
  int dir_ = -1;           // the target's folder
  bool own_dir_ = false;   // dir_ is ours to close
  bool run_file_ = false;  // once in place, listed as the run's
  bool direct_ = false;
  std::string path_;         // as messages name it
  std::string name_, temp_;  // in dir_
};

// The name of a temporary for `name`, in a folder whose names hold at most
// `name_max` bytes: the name, cut if it must be, and a random part.
std::string temporary_name(const std::string& name, long name_max, const std::string& random_part);

// What an output path names, a symlink counting as what it points to.
enum class PathKind { missing, regular, other };
PathKind output_path_kind(const std::string& path);

// The message for a failed operation on `path`: "cannot <what> 'path': <reason>".
std::string file_error(const std::string& what, const std::string& path, int err);

}  // namespace capture

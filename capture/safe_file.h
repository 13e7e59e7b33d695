// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Writing an output file safely: the data goes to a temporary file beside
// the target, and only a successful commit flushes it to disk and puts it in
// place. Where the file system offers it the temporary has no name at all
// (O_TMPFILE) until it is whole, so nothing of it is left by any end of the
// process, a SIGKILL included; elsewhere it is a file created exclusively
// (never through a symlink, under a name no other run can take) and renamed
// into place. A file that is not committed is removed, so the target is
// either left as it was or replaced whole. A file replaced keeps its mode,
// owner and group; its other hard links, if it has any, keep the old data.
//
// The target's folder is held open for as long as the file is written, and
// the temporary is made, renamed and removed relative to it: moved during a
// run, the folder takes the temporary with it and the clean-up still finds it.
//
// Every temporary is listed in a TempFiles registry while it exists, so that
// a run abandoned from another thread (a signal, the display lost) can remove
// them all at once. So are the files and folders that belong to a run only
// once it finishes (a capture's frames and the folders it made). A registry
// that defers commits holds every committed file back until commit_all puts
// them all in place at once: a run's outputs appear together or not at all.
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

  // Removes every temporary still listed, every file held back for
  // commit_all, and every file and folder the run has not kept. Safe to call
  // from any thread while others write; the files' descriptors stay valid,
  // the names go. A folder that is not empty stays. Returns what could not
  // be removed and where, as a sentence, or "" when nothing is left.
  std::string remove_all();
  // The same for a process about to end: no temporary can be made or put in
  // place from now on (a thread that tries waits until the process is gone).
  // Nothing is removed once commit_all has put the files in place: then it
  // returns false and the run's outputs stand.
  bool remove_all_for_good(std::string* left);
  // The files and folders of the run stay from now on.
  void keep_all();

  // From now on SafeFile::commit holds each file back until commit_all.
  void defer_commits() { defer_ = true; }
  // Puts every file held back in place, moves the frames written aside into
  // their folder (see swap_in), and keeps the run's files and folders. False
  // with a message if any cannot be put in place: the files already put in
  // place are then taken back (a file they replaced gets its old data back,
  // kept under a second name until all are in place), and what was not yet
  // in place is still listed, for remove_all.
  bool commit_all(host::Failure* error);

  // A descriptor of the folder `dir_fd` names, held until the registry goes.
  // `shown` is how messages name the folder.
  int hold(int dir_fd, const std::string& shown = "");
  // Makes the folder `name` in the folder `parent_fd` (held), to go with the
  // run's files if the run does not finish. False with errno set.
  bool make_folder(int parent_fd, const std::string& name);
  // At commit_all, the run's files made in the folder `aside_fd` (held) are
  // moved into `into_fd` (held) under their names, replacing the files of
  // the same names there; then the files `old` in `into_fd` that none
  // replaced are removed, and the folder `aside_name` in `into_fd` goes.
  void swap_in(int aside_fd, int into_fd, const std::string& aside_name, std::vector<std::string> old);

 private:
  friend class SafeFile;
  struct Entry {
    int dir;
    std::string name;
    bool operator==(const Entry&) const = default;
  };
  // A committed file waiting for commit_all: unnamed (fd) or named `temp`.
  struct Ready {
    int dir;
    std::string name, temp;
    int fd;
    bool durable;
    std::string shown;
  };
  struct Swap {
    int aside = -1, into = -1;
    std::string aside_name;
    std::vector<std::string> old;
  };
  std::string remove_locked();
  std::string shown_dir(int dir) const;

  std::mutex mutex_;
  std::vector<Entry> temps_, made_files_, made_folders_;
  std::vector<Ready> ready_;
  std::vector<Swap> swaps_;
  std::vector<int> held_;
  std::vector<std::pair<int, std::string>> shown_dirs_;
  bool defer_ = false, committed_ = false;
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
  // is nothing to replace. A regular file that is there gives the temporary
  // its mode, owner and group. Returns false with the system's reason.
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
  // Puts the file in place over the target, or, in a registry that defers
  // commits, hands it to the registry for commit_all; with `durable`, the
  // data is flushed to disk first and the folder's entry after. On failure
  // the temporary is removed.
  bool commit(bool durable, host::Failure* error);
  // Closes and removes the temporary (nothing happens to the target).
  void abandon();

 private:
  bool create(host::Failure* error);
  bool keep_what_was_there(host::Failure* error);
  void close_dir();

  TempFiles& temps_;
  int fd_ = -1;
  int dir_ = -1;           // the target's folder
  bool own_dir_ = false;   // dir_ is ours to close
  bool run_file_ = false;  // once in place, listed as the run's
  bool direct_ = false;
  bool unnamed_ = false;  // made with O_TMPFILE: temp_ is empty until it is linked in
  bool keep_ = false;     // the target is there: its mode, owner and group go to the new file
  unsigned keep_mode_ = 0;
  unsigned keep_uid_ = 0, keep_gid_ = 0;
  std::string path_;         // as messages name it
  std::string name_, temp_;  // in dir_
};

// Why an output at `path` cannot be written, before anything is made: a path
// ending in a slash, a file that is there that the user may not write, whose
// owner or group a new file could not keep, or on which something is mounted
// (no file can be renamed onto it). "" when it can be.
std::string replace_refusal(const std::string& path);

// The name of a temporary for `name`, in a folder whose names hold at most
// `name_max` bytes: the name, cut if it must be, and a random part.
std::string temporary_name(const std::string& name, long name_max, const std::string& random_part);

// What an output path names, a symlink counting as what it points to.
enum class PathKind { missing, regular, other };
PathKind output_path_kind(const std::string& path);

// The message for a failed operation on `path`: "cannot <what> 'path': <reason>".
std::string file_error(const std::string& what, const std::string& path, int err);

}  // namespace capture

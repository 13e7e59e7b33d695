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
// owner, group and access list; its other hard links, if it has any, keep
// the old data.
//
// The target's folder is held open for as long as the file is written, and
// the temporary is made, renamed and removed relative to it: moved during a
// run, the folder takes the temporary with it and the clean-up still finds
// it. Every temporary is listed in a TempFiles registry while it exists (see
// temp_files.h), which in a run puts all its outputs in place at once.
#pragma once

#include <functional>
#include <string>

#include "host/failure.h"
#include "capture/kept_attributes.h"
#include "capture/output_paths.h"
#include "capture/temp_files.h"
#include "capture/temp_names.h"

namespace capture {

class SafeFile {
 public:
  explicit SafeFile(TempFiles& temps) : temps_(temps) {}
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;
  ~SafeFile() { abandon(); }

  // Creates the temporary for `path`. A symlink to a regular file writes
  // the file it points to and stays a link. A path that exists and is not a
  // regular file (a device, a FIFO) is opened and written directly, as there
  // is nothing to replace. A regular file that is there passes on its mode,
  // owner, group and access list. Returns false with the system's reason.
  bool open(const std::string& path, host::Failure* error);
  // Creates the temporary for the file `name` in the folder `dir_fd` (held
  // by the registry), to be listed as the run's once committed. `shown` is
  // how messages name it.
  bool open_in(int dir_fd, const std::string& name, const std::string& shown, host::Failure* error);
  // Creates the temporary for a new file in the folder `dir`, to be put in
  // place by commit_under_free_name; `name` is the first name it may take.
  bool open_new(const std::string& dir, const std::string& name, host::Failure* error);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Writes all of `size` bytes, retrying short writes.
  bool write_all(const void* data, size_t size, host::Failure* error);
  // Puts the file in place over the target, or, in a registry that defers
  // commits, hands it to the registry for commit_all; with `durable`, the
  // data is flushed to disk first and the folder's entry after. On failure
  // the temporary is removed.
  bool commit(bool durable, host::Failure* error);
  // Flushes the file and gives it the first name `name_for(n)` (n = 1, 2, ...
  // up to `most`) that is not taken, never replacing a file; that name goes
  // to `taken`. On failure the temporary is removed.
  bool commit_under_free_name(const std::function<std::string(unsigned)>& name_for, unsigned most, std::string* taken,
                              host::Failure* error);
  // Closes and removes the temporary (nothing happens to the target).
  void abandon();

 private:
  bool open_folder(const std::string& dir, host::Failure* error);
  bool create(host::Failure* error);
  bool create_named(host::Failure* error);
  bool hand_over(bool durable);
  bool put_in_place(int* err);
  bool link_to(const std::string& name, int* err);
  bool close_named(host::Failure* error);
  void close_dir();

  TempFiles& temps_;
  int fd_ = -1;
  int dir_ = -1;           // the target's folder
  bool run_file_ = false;  // once in place, listed as the run's
  bool direct_ = false;
  bool unnamed_ = false;     // made with O_TMPFILE: temp_ is empty until it is linked in
  KeptAttributes kept_;      // what the file replaced passes on
  std::string path_;         // as messages name it
  std::string name_, temp_;  // in dir_
};

}  // namespace capture

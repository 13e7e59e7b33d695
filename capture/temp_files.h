// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The files a run has made and not yet put in place, listed so that a run
// abandoned from another thread (a signal, the display lost) can remove them
// all at once: every temporary while it exists, the files and folders that
// belong to a run only once it finishes (a capture's frames and the folders
// it made), and, in a registry that defers commits, every finished file held
// back until commit_all puts them all in place at once. A run's outputs
// appear together or not at all.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/failure.h"

namespace capture {

struct Placement;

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
  // A commit_all under way stops and takes back what it had put in place
  // first. Nothing is removed once commit_all has put the files in place:
  // then it returns false and the run's outputs stand.
  bool remove_all_for_good(std::string* left);
  // Whether remove_all_for_good has been called: the process is ending.
  bool stopping() const { return stopping_; }

  // From now on SafeFile::commit holds each file back until commit_all.
  void defer_commits() { defer_ = true; }
  // Puts every file held back in place, moves the frames written aside into
  // their folder (see swap_in), and keeps the run's files and folders. False
  // with a message if any cannot be put in place: then every file and frame
  // already put in place is taken back (the files they replaced get their
  // old data back), and what was not yet in place is still listed, for
  // remove_all. Where something cannot be taken back the message says what
  // holds this run's data and where the old data is kept.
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
  // Counts a long job in `jobs` while it lasts, from before it waits for
  // the lock to after it gives it back.
  struct LongJob {
    explicit LongJob(std::atomic<int>& jobs) : jobs_(jobs) { ++jobs_; }
    ~LongJob() { --jobs_; }
    LongJob(const LongJob&) = delete;
    LongJob& operator=(const LongJob&) = delete;
    std::atomic<int>& jobs_;
  };
  std::string remove_locked();
  std::string shown_dir(int dir) const;
  void forget(std::vector<Entry>& list, const Entry& entry);
  bool name_unnamed(host::Failure* error);
  bool place_all(std::vector<Placement>& files, std::vector<std::vector<Placement>>& frames, std::string* what);
  std::string take_back_all(std::vector<Placement>& files, std::vector<std::vector<Placement>>& frames);
  std::string take_back_frames(const Swap& swap, std::vector<Placement>& frames);
  void finish_all(std::vector<Placement>& files, std::vector<std::vector<Placement>>& frames);

  std::mutex mutex_;
  std::vector<Entry> temps_, made_files_, made_folders_;
  std::vector<Ready> ready_;
  std::vector<Swap> swaps_;
  std::vector<int> held_;
  std::vector<std::pair<int, std::string>> shown_dirs_;
  bool defer_ = false, committed_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> long_jobs_{0};  // commit_all or remove_all under way: the lock is held for a while
  std::string stop_report_;        // what a commit_all stopped by remove_all_for_good took back, or could not
};

}  // namespace capture

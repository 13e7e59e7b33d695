// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "capture/temp_names.h"

namespace capture {

namespace {

// For a thread that would go on while another ends the process: it waits
// for the end, touching nothing of the run's.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

TempFiles::~TempFiles() {
  if (stopping_) wait_for_the_end();
  for (const Ready& r : ready_)
    if (r.fd >= 0) ::close(r.fd);
  for (int fd : held_) ::close(fd);
}

std::string TempFiles::shown_dir(int dir) const {
  for (const auto& [fd, shown] : shown_dirs_)
    if (fd == dir) return shown;
  return "";
}

void TempFiles::forget(std::vector<Entry>& list, const Entry& entry) {
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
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
  if (stopping_) wait_for_the_end();  // remove_all_for_good removes all
  const LongJob job(long_jobs_);
  std::lock_guard lock(mutex_);
  return remove_locked();
}

bool TempFiles::remove_all_for_good(std::string* left) {
  stopping_ = true;
  // A commit under way sees that it is to stop, takes back what it put in
  // place and gives the lock back; a removal under way goes on to its end:
  // they are waited for, however long the file system takes. Otherwise the
  // lock is held only for moments, and a thread that stopped with it held
  // (a fault) cannot give it back: after a while the files are removed
  // without it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool locked = false;
  while (!(locked = mutex_.try_lock()) && (long_jobs_ > 0 || std::chrono::steady_clock::now() < until))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (committed_) {
    if (locked) mutex_.unlock();
    return false;
  }
  // Held until the process ends.
  const std::string removed = remove_locked();
  *left = stop_report_ + (!stop_report_.empty() && !removed.empty() ? "; " : "") + removed;
  return true;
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

}  // namespace capture

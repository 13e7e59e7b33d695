// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Putting a run's outputs in place together: each file and frame is placed
// so that it can be taken back (placement.h), and if one cannot be placed,
// or the process is told to end meanwhile, all that were are taken back.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture/placement.h"
#include "capture/temp_files.h"
#include "capture/temp_names.h"

namespace capture {

// Every unnamed file gets a temporary name beside its target first: the
// step that can fail for want of room or rights.
bool TempFiles::name_unnamed(host::Failure* error) {
  for (Ready& r : ready_) {
    if (r.fd < 0) continue;
    room_for_one(temps_);
    r.temp = link_under_temporary_name(r.fd, r.dir, r.name);
    if (r.temp.empty()) return set_file_error(error, "write", r.shown, errno);
    temps_.push_back(Entry{r.dir, r.temp});
    ::close(r.fd);
    r.fd = -1;
  }
  return true;
}

namespace {

const char* const interrupted = "interrupted while the outputs were put in place";

}  // namespace

// Places every file, then every frame; false with `what` at the first that
// cannot be placed, or once the process is to end.
bool TempFiles::place_all(std::vector<Placement>& files, std::vector<std::vector<Placement>>& frames,
                          std::string* what) {
  for (Placement& p : files) {
    if (stopping_) return *what = interrupted, false;
    if (!place(p)) return *what = file_error("replace", p.shown, errno), false;
    forget(temps_, Entry{p.from_dir, p.from});
  }
  for (size_t i = 0; i < swaps_.size(); ++i) {
    const Swap& s = swaps_[i];
    for (const Entry& e : made_files_)
      if (e.dir == s.aside) frames[i].emplace_back(s.aside, e.name, s.into, e.name, "");
    for (Placement& p : frames[i]) {
      if (stopping_) return *what = interrupted, false;
      if (!place(p)) return *what = file_error("move into place", shown_dir(s.into) + "/" + p.to, errno), false;
    }
  }
  return true;
}

// What could not be taken back of the frames moved in by `swap`: the old
// frames kept for them are the user's again, not the run's to remove.
std::string TempFiles::take_back_frames(const Swap& swap, std::vector<Placement>& frames) {
  size_t stayed = 0, kept_aside = 0, kept_here = 0;
  int err = 0;
  for (auto p = frames.rbegin(); p != frames.rend(); ++p) {
    if (!p->placed && p->old == Placement::Old::none) continue;
    if (take_back(*p)) continue;
    err = errno;
    ++stayed;
    if (p->old == Placement::Old::at_from) {
      ++kept_aside;
      forget(made_files_, Entry{swap.aside, p->from});
    }
    if (p->old == Placement::Old::aside) ++kept_here;
  }
  if (stayed == 0) return "";
  const std::string into = shown_dir(swap.into);
  std::string said =
      std::to_string(stayed) + " of the frames in '" + into + "' are this run's (" + std::strerror(err) + ")";
  if (kept_aside) said += ", the earlier ones they replaced kept in '" + shown_dir(swap.aside) + "'";
  if (kept_here) said += std::string(kept_aside ? " and" : ",") + " the earlier ones kept beside them as .partial";
  return said;
}

// Takes back every file and frame placed, newest first; "" when all are as
// they were, else what holds this run's data and where the old data is.
std::string TempFiles::take_back_all(std::vector<Placement>& files, std::vector<std::vector<Placement>>& frames) {
  std::vector<std::string> stayed;
  for (size_t i = swaps_.size(); i-- > 0;)
    if (std::string said = take_back_frames(swaps_[i], frames[i]); !said.empty()) stayed.push_back(said);
  for (size_t i = files.size(); i-- > 0;) {
    Placement& p = files[i];
    if ((!p.placed && p.old == Placement::Old::none) || take_back(p)) continue;
    const std::string why = std::string(" (") + std::strerror(errno) + ")";
    const std::string dir = shown_dir(p.to_dir);
    const std::string old =
        p.old == Placement::Old::none ? "" : "its old data kept as '" + kept_as(p, dir, dir) + "'";
    if (!p.placed)
      stayed.push_back("'" + p.shown + "' is missing, " + old + why);
    else if (old.empty())
      stayed.push_back("'" + p.shown + "' is this run's and stays" + why);
    else
      stayed.push_back("'" + p.shown + "' is this run's, " + old + why);
  }
  if (stayed.empty()) return "";
  std::string said = "; not all could be taken back: ";
  for (size_t i = 0; i < stayed.size(); ++i) said += (i ? "; " : "") + stayed[i];
  return said + "; all else is as it was";
}

// All are in place: the old files and frames go, and the earlier run's
// frames that none replaced.
void TempFiles::finish_all(std::vector<Placement>& files, std::vector<std::vector<Placement>>& frames) {
  for (Placement& p : files) drop_old(p);
  for (size_t i = 0; i < swaps_.size(); ++i) {
    const Swap& s = swaps_[i];
    std::vector<std::string> moved;
    for (Placement& p : frames[i]) {
      drop_old(p);
      moved.push_back(p.to);
    }
    std::sort(moved.begin(), moved.end());
    for (const std::string& name : s.old)
      if (!std::binary_search(moved.begin(), moved.end(), name)) ::unlinkat(s.into, name.c_str(), 0);
    ::unlinkat(s.into, s.aside_name.c_str(), AT_REMOVEDIR);
  }
  for (const Ready& r : ready_)
    if (r.durable) ::fsync(r.dir);  // the renames themselves
}

bool TempFiles::commit_all(host::Failure* error) {
  const LongJob job(long_jobs_);
  std::lock_guard lock(mutex_);
  if (!name_unnamed(error)) return false;
  std::vector<Placement> files;
  for (const Ready& r : ready_) files.emplace_back(r.dir, r.temp, r.dir, r.name, r.shown);
  std::vector<std::vector<Placement>> frames(swaps_.size());
  std::string what;
  if (!place_all(files, frames, &what)) {
    what += take_back_all(files, frames);
    if (stopping_) stop_report_ = what;
    error->set(what);
    ready_.clear();
    swaps_.clear();
    return false;
  }
  finish_all(files, frames);
  ready_.clear();
  swaps_.clear();
  made_files_.clear();
  made_folders_.clear();
  committed_ = true;
  return true;
}

}  // namespace capture

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Putting one finished file in place so that it can be taken back: the file
// that was there is kept until every output of the run is in place. Where
// the file system can swap two names at once the old file takes the new
// one's name; elsewhere (FAT, exFAT and others without hard links or swaps)
// it is moved aside to a name of its own first.
#pragma once

#include <string>
#include <utility>

namespace capture {

struct Placement {
  Placement(int source_dir, std::string source, int target_dir, std::string target, std::string target_shown)
      : from_dir(source_dir),
        from(std::move(source)),
        to_dir(target_dir),
        to(std::move(target)),
        shown(std::move(target_shown)) {}

  int from_dir = -1;
  std::string from;  // the finished file
  int to_dir = -1;
  std::string to;     // where it goes
  std::string shown;  // how messages name `to`

  // Where the file that was at `to` is while the run's file is in place.
  enum class Old { none, at_from, aside } old = Old::none;
  std::string aside;  // Old::aside: its name in to_dir
  bool placed = false;
};

// Puts `p.from` at `p.to`, keeping the file that was there. False with errno
// set; then `p.to` is as it was, unless the old file could not be moved back
// from aside (p.old says where it is).
bool place(Placement& p);
// Undoes place(): `p.to` as it was, and the run's file gone. False with
// errno set when it cannot be: p.old and p.placed say what is where.
bool take_back(Placement& p);
// Once all are in place: the old file, kept for take_back, goes.
void drop_old(Placement& p);

// Where the old file is kept, for a message: "dir/name", `dir` being how
// messages name the folder it is in.
std::string kept_as(const Placement& p, const std::string& from_shown_dir, const std::string& to_shown_dir);

}  // namespace capture

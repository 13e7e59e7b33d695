// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The names an output file has before it is in place, and the messages that
// name a file: shared by every part that writes one.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "host/failure.h"

namespace capture {

// The message for a failed operation on `path`: "cannot <what> 'path': <reason>".
std::string file_error(const std::string& what, const std::string& path, int err);
// The same into `error`, the system's reason as its reason; returns false.
bool set_file_error(host::Failure* error, const std::string& what, const std::string& path, int err);

// The name of a temporary for `name`, in a folder whose names hold at most
// `name_max` bytes: the name, cut if it must be, and a random part.
std::string temporary_name(const std::string& name, long name_max, const std::string& random_part);
// A fresh random part for temporary_name.
std::string random_part();
// temporary_name for `name` in the folder `dir_fd`, with a fresh random part.
std::string temporary_name_in(int dir_fd, const std::string& name);

// Whether a file made unnamed (O_TMPFILE) can be given a name: that goes
// through /proc.
bool can_link_unnamed();
// Gives the unnamed file `fd` the name `name` in the folder `dir_fd`; 0, or
// -1 with errno set (EEXIST where the name is taken).
int link_unnamed(int fd, int dir_fd, const char* name);
// Gives the unnamed file `fd` a fresh temporary name for `name` in the
// folder `dir_fd`: that name, or "" with errno set.
std::string link_under_temporary_name(int fd, int dir_fd, const std::string& name);

// Room for one more in `v`, grown as push_back would: made before an
// operation after which nothing may fail.
template <typename T>
void room_for_one(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, 2 * v.capacity()));
}

}  // namespace capture

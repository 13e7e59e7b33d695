// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The folder a capture writes its frames in: made where it is missing, and
// cleared of what a run that did not finish (killed while it wrote its
// frames aside) left there.
#pragma once

#include <string>

#include "capture/temp_files.h"
#include "host/failure.h"

namespace capture {

// Whether `name` is one a capture writes its frames under: frame-00001.png
// and upward (five digits, or more for frame 100000 on).
bool is_frame_name(const std::string& name);

// The folder a capture writes in, ready for its first frame.
struct FrameFolder {
  int lock_fd = -1;    // the folder, locked for this run while this stays open (the caller closes it)
  int dir_fd = -1;     // the folder, held by the registry
  int write_fd = -1;   // where the frames are made: the folder, or one aside in it (held)
  std::string notice;  // what remove_unfinished cleared, or ""
};

// Opens (making it if needed) and locks the folder `dir` for one run, and
// checks that files can be made in it. Frame files already there are
// refused, or, if `replace` is set, replaced when the registry commits:
// until then the new frames are written to a folder aside in it. A folder
// another run is capturing into is refused. False with a message.
bool open_frame_folder(const std::string& dir, bool replace, TempFiles& temps, FrameFolder* folder,
                       host::Failure* error);

// Opens the folder `dir`, making it and any folder above it that is missing
// (listed in `temps`, to go if the run does not finish). The folder's
// descriptor, or -1 with errno set.
int open_or_make_folder(const std::string& dir, TempFiles& temps);

// The name of the folder inside a capture's folder that a run replacing
// its frames writes its own in, until they take the old ones' place.
std::string frames_aside_name(int dir_fd);

// Removes the frames a run that did not finish left aside in the folder
// `dir_fd` (named `dir` in messages), which this run has locked, and the
// folders they were in. What was removed, or kept, as a sentence; "" when
// there was nothing.
std::string remove_unfinished(int dir_fd, const std::string& dir);

}  // namespace capture

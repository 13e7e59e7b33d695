// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What an output path is, and why it may not be written, told before
// anything is made.
#pragma once

#include <string>

namespace capture {

// Why an output at `path` cannot be written, before anything is made: a path
// ending in a slash, a file that is there that the user may not write, whose
// owner or group a new file could not keep, or on which something is mounted
// (no file can be renamed onto it). "" when it can be.
std::string replace_refusal(const std::string& path);

// What an output path names, a symlink counting as what it points to.
enum class PathKind { missing, regular, other };
PathKind output_path_kind(const std::string& path);

}  // namespace capture

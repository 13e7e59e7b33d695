// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Where PrintScreen's screenshots go, and what they are called.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace program {

// The user's pictures folder, as xdg-user-dir PICTURES finds it:
// XDG_PICTURES_DIR from user-dirs.dirs (in $XDG_CONFIG_HOME, else
// ~/.config), else from the environment, else ~/Pictures. "" when there is
// no home folder to find it from.
std::string pictures_folder();

// A screenshot's name, without its extension, for the time `when` (in local
// time) and the frame on screen: capture::screenshot_stem.
std::string screenshot_stem(std::time_t when, uint64_t frame);

// `path` with the home folder written as ~, for the window's title.
std::string with_tilde(const std::string& path);

}  // namespace program

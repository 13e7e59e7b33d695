// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Where PrintScreen's screenshots go: the folder --screenshots names, else
// the user's pictures folder as xdg-user-dir PICTURES finds it
// (XDG_PICTURES_DIR from user-dirs.dirs in $XDG_CONFIG_HOME, else in
// ~/.config; else from the environment; else ~/Pictures), made if it is not
// there. Without a home folder there is no pictures folder. The saving
// itself is capture/screenshot.h's.
#pragma once

#include <string>

#include "frontends/sdl/mailbox.h"
#include "frontends/sdl/notifications.h"
#include "view/text_screen.h"

namespace program {

// Saves `picture` in the screenshots' folder (`folder`, or the pictures
// folder when it is ""), says on standard error what became of it, with the
// whole path, and returns what the window's title and the desktop's
// notification say of it.
sdl::ScreenshotNote save_screenshot(const std::string& folder, const sdl::Picture& picture);
// The same for the PC's text screen as the window shows it.
sdl::ScreenshotNote save_screenshot(const std::string& folder, const view::TextScreen& screen);

}  // namespace program

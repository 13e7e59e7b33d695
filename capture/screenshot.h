// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A screenshot of the frame on screen, as the window's PrintScreen saves it:
// the same PNG --capture writes for that frame, in the folder given, under
// the name screenshot_name.h gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/failure.h"
#include "machine/pc/vga.h"

namespace capture {

// Saves the frame in the folder `dir` as STEM.png, or where that is taken
// as STEM-2.png, STEM-3.png and so on (screenshot_file_name), and gives the
// name it took. The file appears whole or not at all, and no file is ever
// replaced (safe_file.h). Returns false with the system's reason.
bool save_screenshot(const std::string& dir, const std::string& stem, const uint8_t* pixels, const pc::Dac& dac,
                     std::string* name, host::Failure* error);
// The same for a picture already made into a PNG.
bool save_screenshot_png(const std::string& dir, const std::string& stem, const std::vector<uint8_t>& png,
                         std::string* name, host::Failure* error);

}  // namespace capture

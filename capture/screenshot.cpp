// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/screenshot.h"

#include <vector>

#include "capture/png_frames.h"
#include "capture/safe_file.h"
#include "capture/screenshot_name.h"

namespace capture {

// Encodes the frame in memory before a file is opened, so a failed encoding leaves nothing in the
// folder, then writes the bytes to a new file that takes its final name last.
bool save_screenshot(const std::string& dir, const std::string& stem, const uint8_t* pixels, const pc::Dac& dac,
                     std::string* name, host::Failure* error) {
  std::vector<uint8_t> png;
  return encode_indexed_png(pixels, dac, &png, error) && save_screenshot_png(dir, stem, png, name, error);
}

bool save_screenshot_png(const std::string& dir, const std::string& stem, const std::vector<uint8_t>& png,
                         std::string* name, host::Failure* error) {
  // Declared before `file`, so that it outlives the file that is given it.
  TempFiles temps;
  SafeFile file(temps);
  // Each step runs only if the one before succeeded: a partly written picture never reaches the
  // commit.
  return file.open_new(dir, screenshot_file_name(stem, 1), error) && file.write_all(png.data(), png.size(), error) &&
         file.commit_under_free_name([&stem](unsigned n) { return screenshot_file_name(stem, n); }, 9999, name,
                                     error);
}

}  // namespace capture

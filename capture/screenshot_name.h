// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What a screenshot is called, for the window's PrintScreen and the web
// page's alike (header only: the page's small module has no capture library).
#pragma once

#include <charconv>
#include <cstdint>
#include <ctime>
#include <string>

namespace capture {

// Each field after a dash, zero-padded to `digits`.
inline void append_stem_field(std::string* stem, uint64_t v, int digits) {
  char d[24];
  const int n = int(std::to_chars(d, d + sizeof d, v).ptr - d);
  stem->append(1, '-').append(size_t(n < digits ? digits - n : 0), '0').append(d, size_t(n));
}

// The name's start: sunbriar-2026-12-19-08-47-12.
inline std::string screenshot_time_stem(const std::tm& local) {
  std::string stem = "sunbriar";
  append_stem_field(&stem, uint64_t(local.tm_year + 1900), 4);
  for (int v : {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec})
    append_stem_field(&stem, uint64_t(v), 2);
  return stem;
}

// A screenshot's name, without its extension: the local date and time it
// was taken (`local`, as localtime gives it) and the number of the frame on
// screen, so that names sort in the order taken and none repeats:
// sunbriar-2026-12-19-08-47-12-frame-00105.
inline std::string screenshot_stem(const std::tm& local, uint64_t frame) {
  std::string stem = screenshot_time_stem(local) + "-frame";
  append_stem_field(&stem, frame, 5);
  return stem;
}

// The same for the PC's text screen, which has no frame number:
// sunbriar-2026-12-19-08-47-12-text-screen.
inline std::string text_screen_stem(const std::tm& local) { return screenshot_time_stem(local) + "-text-screen"; }

// The `n`th name a screenshot may take in a folder, the first being free:
// STEM.png, then STEM-2.png, STEM-3.png and so on.
inline std::string screenshot_file_name(const std::string& stem, unsigned n) {
  return n <= 1 ? stem + ".png" : stem + "-" + std::to_string(n) + ".png";
}

}  // namespace capture

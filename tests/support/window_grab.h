// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Screenshots of a window straight from the X server, a few milliseconds
// each: many a second, where a program such as ImageMagick's import takes a
// tenth of one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class WindowGrabber {
 public:
  explicit WindowGrabber(const std::string& display);
  ~WindowGrabber();
  WindowGrabber(const WindowGrabber&) = delete;
  WindowGrabber& operator=(const WindowGrabber&) = delete;
  bool connected() const { return display_ != nullptr; }
  // The window's top-left w x h pixels as 0x00RRGGBB words, row by row;
  // false if the window is gone, hidden or smaller, or its pixels are not
  // 32-bit.
  bool grab(unsigned long window, int w, int h, std::vector<uint32_t>* out);

 private:
  void* display_;
};

}  // namespace testing_support

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace program {

// Keeps a throttled status line on standard error. frame() drops most calls through cheap tests,
// then redraws the line from the average rate since construction; clear() erases it and turns
// frame() off for good, as does destruction.
Progress::Progress(uint64_t total)
    : terminal_(isatty(2) == 1), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() { clear(); }

void Progress::clear() {
  if (shown_) std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
  terminal_ = false;
}

void Progress::frame(uint64_t n) {
  // Only multiples of 32 get as far as reading the clock.
  if (!terminal_ || n % 32 != 0) return;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (elapsed < 1.0 || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  const double rate = double(n) / elapsed;
  // At 3200 of 6400 frames after 10 s, the rate is 320 and 10 s are left. The test keeps the
  // unsigned subtraction from wrapping once n passes the total.
  const double left = n < total_ ? double(total_ - n) / rate : 0.0;
  // The longest form that fits the terminal's width (a line that wrapped
  // could not be rewritten in place), down to the bare count.
  winsize ws{};
  const size_t width = ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  const auto frames = static_cast<unsigned long long>(n), of = static_cast<unsigned long long>(total_);
  char forms[5][128];
  std::snprintf(forms[0], sizeof forms[0], "sunbriar: frame %llu of %llu, %.0f a second, %.0f s left", frames, of,
                rate, left);
  std::snprintf(forms[1], sizeof forms[1], "frame %llu of %llu, %.0f a second, %.0f s left", frames, of, rate, left);
  std::snprintf(forms[2], sizeof forms[2], "frame %llu of %llu, %.0f s left", frames, of, left);
  std::snprintf(forms[3], sizeof forms[3], "%llu/%llu, %.0f s left", frames, of, left);
  std::snprintf(forms[4], sizeof forms[4], "%llu/%llu", frames, of);
  std::string line;
  for (const char* form : forms) {
    line = form;
    // If no form fits, the loop ends with the bare count in line, and the resize below cuts it. A
    // width of 80 allows 79 characters.
    if (line.size() < width) break;
  }
  line.resize(std::min(line.size(), width - 1));  // the cursor's column stays free
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
}

}  // namespace program

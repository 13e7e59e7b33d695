// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "program/progress.h"

#include <unistd.h>

#include <cstdio>

namespace program {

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
  if (!terminal_ || n % 32 != 0) return;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (elapsed < 1.0 || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  const double rate = double(n) / elapsed;
  const double left = n < total_ ? double(total_ - n) / rate : 0.0;
  std::fprintf(stderr, "\r\033[Ksunbriar: frame %llu of %llu, %.0f a second, %.0f s left",
               static_cast<unsigned long long>(n), static_cast<unsigned long long>(total_), rate, left);
  std::fflush(stderr);
}

}  // namespace program

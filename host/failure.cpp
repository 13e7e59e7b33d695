// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "host/failure.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace host {

namespace {
// Lines go to standard error after one process-wide hook, atomic so that it can be replaced while
// another thread reports.
std::atomic<void (*)()> hook{nullptr};
}  // namespace

void report(const std::string& line) {
  if (auto* before = hook.load()) before();
  std::fprintf(stderr, "sunbriar: %s\n", line.c_str());
}

void reportf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // Measuring the length uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A formatting error (n negative) yields an empty line.
  std::vector<char> line(size_t(n > 0 ? n : 0) + 1);
  std::vsnprintf(line.data(), line.size(), format, again);
  va_end(again);
  report(std::string(line.data()));
}

void on_report(void (*before)()) { hook.store(before); }

}  // namespace host

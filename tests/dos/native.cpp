// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/dos/native.h"

#include <cstdio>
#include <cstring>

#include "tests/support/process.h"

namespace dos_tests {

// Runs the native build as a child process and gathers its output, frames and optional recording
// into one NativeRun, reporting failure through `why`; the console text can then be turned back to
// code page 437.
NativeRun run_native(uint64_t key_at, bool record, const std::string& dir) {
  NativeRun n;
  std::vector<std::string> args = {SUNBRIAR_BINARY, "--headless", "--key-at",  std::to_string(key_at),
                                   "--gus",         "220",        "--capture", dir + "/frames"};
  if (record) args.insert(args.end(), {"--wav", dir + "/native.wav"});
  const testing_support::Result r = testing_support::run(args);
  // Taken before the exit code is checked, so a failed run still carries what it printed.
  n.out = r.out;
  if (r.exit_code != 0) {
    n.why = "the native run failed: " + r.err;
    return n;
  }
  // The number of frames isn't known beforehand: counting starts at 1 and stops at the first file
  // that can't be read.
  for (size_t k = 1;; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05zu.png", k);
    testing_support::IndexedImage img;
    if (!testing_support::read_indexed_png(dir + "/frames" + name, &img)) break;
    n.frames.push_back(std::move(img));
  }
  if (n.frames.empty()) n.why = "the native run captured no frames";
  if (record) {
    n.wav = testing_support::read_wav(dir + "/native.wav");
    // Replaces the message about frames if both are missing.
    if (!n.wav.ok) n.why = "the native recording: " + n.wav.why;
  }
  return n;
}

std::string to_cp437(std::string utf8) {
  const std::string square = "\xE2\x96\xA0";
  std::string cp437;
  for (size_t i = 0; i < utf8.size();) {
    // Near the end compare() sees only the bytes left, so a shorter tail never matches. 41 E2 96
    // A0 becomes 41 FE.
    if (utf8.compare(i, square.size(), square) == 0) {
      cp437 += '\xFE';
      i += square.size();
    } else {
      cp437 += utf8[i++];
    }
  }
  return cp437;
}

}  // namespace dos_tests

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Progress of a long headless run on a terminal: frames done, frames a
// second and time left, on one line of standard error that is rewritten in
// place and cleared at the end, in as few words as the terminal's width
// needs. Nothing is shown when standard error is not a terminal, nor for a
// run over within a second.
#pragma once

#include <chrono>
#include <cstdint>

namespace program {

class Progress {
 public:
  // `total`: the frames the run will have.
  explicit Progress(uint64_t total);
  ~Progress();
  // Frame `n` has begun.
  void frame(uint64_t n);
  // Takes the line away (before the credit appears) and shows no more.
  void clear();

 private:
  bool terminal_;
  uint64_t total_;
  std::chrono::steady_clock::time_point start_, last_;
  bool shown_ = false;
};

}  // namespace program

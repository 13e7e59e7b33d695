// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// One run of the intro: headless on a virtual clock, or live with a window
// and sound (the SDL front end's, frontends/sdl/live_run.h). The session
// chooses the front end, hands the machine to the outputs
// (capture/outputs.h), runs it, and reports how it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/outputs.h"
#include "host/failure.h"
#include "machine/pc/machine.h"
#include "program/options.h"
#include "program/progress.h"

namespace sdl {
class LiveRun;
}

namespace program {

class Session {
 public:
  explicit Session(const Options& options);
  // Runs the intro and returns the process's exit code.
  int run();

 private:
  int open_outputs(uint64_t known_frames);
  int run_headless();
  int run_live();
  int end_live(pc::Machine& m, sdl::LiveRun& live, int code);
  // Finishes the outputs at `end_ns` of the machine's clock and checks the
  // console; the exit code for a run that ended with `code`.
  int finish(pc::Machine& m, uint64_t end_ns, int code);
  // Ends the process at once with `code`, leaving no unfinished file behind.
  [[noreturn]] void abandon(int code);
  void fail(const std::string& message);
  void fail(const host::Failure& failure);

  const Options options_;
  capture::Outputs outputs_{[this](const std::string& message) {
    fail(message);
  }};
  std::unique_ptr<Progress> progress_;  // headless runs
};

}  // namespace program

// One run of the intro with its outputs: headless on a virtual clock, or live
// with a window and sound. Both drivers share the start (outputs opened and
// checked before the first frame, the recording and capture hooked to the
// machine) and the finish (the recording closed at the run's end, the
// console's state reported).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/png_frames.h"
#include "platform/capture/recorder.h"
#include "platform/capture/safe_file.h"
#include "platform/capture/video_sink.h"
#include "platform/pc/machine.h"
#include "program/options.h"
#include "program/progress.h"

namespace program {

class Session {
 public:
  explicit Session(const Options& options);
  // Runs the intro and returns the process's exit code.
  int run();

 private:
  int run_headless();
  int run_live();
  // Checks and opens the outputs; 0 when all are ready, else the exit code.
  int open_outputs();
  // The exit code of a run that failed before its first frame: nothing it
  // made is left behind.
  int failed_before_start(int code);
  // Hooks the capture, the recording and the video to `m`; `shown` also sees
  // every picture the display shows (a window, say).
  void attach(pc::Machine& m, std::function<void(const pc::Scanout&)> shown = nullptr);
  // Closes the recording at `end_ns` of the machine's clock and checks the
  // console; the exit code for a run that ended with `code`.
  int finish(pc::Machine& m, uint64_t end_ns, int code);
  // Hands the video its next frame.
  void film(pc::Machine& m);
  // Ends the process at once with `code`, leaving no unfinished file behind.
  [[noreturn]] void abandon(int code);
  void fail(const std::string& message);

  const Options options_;
  capture::TempFiles temps_;
  capture::FrameCapture capture_{temps_};
  capture::Recorder recorder_{temps_};
  std::unique_ptr<capture::VideoSink> video_;   // loaded for a run that asks for a video
  // What the display shows in mode 0x13, kept for the video: a frame goes in
  // once it has been on screen for the whole of its frame time.
  std::vector<uint8_t> shown_pixels_;
  pc::Dac shown_dac_{};
  bool noticed_ = false;
  std::unique_ptr<Progress> progress_;   // headless runs
};

}  // namespace program

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Everything a run writes besides its credit: the frames as PNGs (--capture),
// the card's sound as a WAV file (--wav) and the two together as a video
// (--video). They are opened and checked together before the first frame,
// fed from the machine's hooks while it runs, and finished together at its
// end, or abandoned, leaving nothing of theirs behind.
//
// The video gets the sound as the recording takes it from the card, and each
// picture once it has been on screen for the whole of its frame time: the
// copy of what the display shows is kept here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/png_frames.h"
#include "capture/recorder.h"
#include "capture/safe_file.h"
#include "capture/video_sink.h"
#include "machine/pc/machine.h"

namespace capture {

// What a run asks to have written; empty paths are not wanted.
struct OutputRequest {
  std::string wav;
  std::string capture;
  bool overwrite = false;  // --capture may replace the frames of an earlier run
  std::string video;
  // The run's length in frames when it is known before it starts (a run on
  // the virtual clock), else 0.
  uint64_t known_frames = 0;
};

class Outputs {
 public:
  // `say` tells a failure or a notice, one line, as it happens.
  explicit Outputs(host::Say say);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Checks and opens the outputs: all ready; refused, a request that cannot
  // work (told through `say`, nothing made); or failed on the host (told,
  // anything made removed).
  enum class Opened { ready, refused, failed };
  Opened open(const OutputRequest& request);

  // Hooks the outputs to `m`'s frames and pictures. `on_frame` runs after
  // their own work at the start of every frame, `shown` with every picture
  // the display shows. A write that fails is reported and then `on_failure`
  // runs (on the intro's thread); the outputs take nothing more from then on.
  void attach(pc::Machine& m, std::function<void(uint64_t)> on_frame, std::function<void(const pc::Scanout&)> shown,
              std::function<void()> on_failure);

  // Whether a write has failed during the run.
  bool failed() const { return failed_; }

  // At the end of a run whose clock stopped at `end_ns`: the last frame into
  // the video, the rest of the sound, and every file finished, whole and
  // flushed, but not yet in place. False, reported and with nothing left
  // behind, on any failure.
  bool finish(pc::Machine& m, uint64_t end_ns);
  // Puts every finished output in place at once (the frames of a capture
  // replacing an earlier run's among them). False, reported and with
  // nothing of the run left, if any cannot be.
  bool commit();

  // Removes everything the run has written and the folders it made; the
  // outputs' paths are left as they were. What cannot be removed is
  // reported, with where it is.
  void abandon();
  // The same for a process about to end at once, from any thread: no file of
  // ours can be made or put in place from now on. False, with nothing
  // removed, once commit() has put the outputs in place. `left` says what
  // could not be removed.
  bool abandon_for_good(std::string* left);

 private:
  bool check(const OutputRequest& request);
  void film(pc::Machine& m, uint64_t now_ns);
  bool fail(const std::string& message);
  bool fail(const host::Failure& failure);
  void out_of_memory();

  host::Say say_;
  const std::string out_of_memory_ = "cannot go on writing the outputs: out of memory";  // made before it is needed
  std::function<void()> on_failure_;
  TempFiles temps_;
  FrameCapture capture_{temps_};
  Recorder recorder_{temps_};
  std::unique_ptr<VideoSink> video_;  // loaded for a run that asks for a video
  bool capturing_ = false, filming_ = false, failed_ = false, noticed_ = false;
  // What the display shows in mode 0x13, kept for the video: a frame goes in
  // once it has been on screen for the whole of its frame time.
  std::vector<uint8_t> shown_pixels_;
  pc::Dac shown_dac_{};
  uint64_t shown_since_ = 0;           // the retrace the picture the video has next was shown at
  bool presented_since_film_ = false;  // a new picture was shown since the video's last frame
};

}  // namespace capture

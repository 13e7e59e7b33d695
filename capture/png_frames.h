// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Lossless capture of the frames shown: one 8-bit indexed PNG per frame,
// holding the colour indices as they are and the DAC's 256 colours as PLTE.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/failure.h"
#include "capture/png_encode.h"
#include "capture/safe_file.h"
#include "capture/work_queue.h"
#include "machine/pc/vga.h"

namespace capture {

// Every frame shown, as dir/frame-00001.png upward. The frames are encoded
// and written on worker threads, so that the run waits for none of it; the
// files are the same bytes whatever the number of workers.
class FrameCapture {
 public:
  explicit FrameCapture(TempFiles& temps) : temps_(temps) {}
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // Creates `dir` if needed and checks that files can be made in it (the
  // folders it makes are listed in the registry, as are the frames once
  // written: they go with the temporaries unless the registry keeps them). A
  // folder holds the frames of one run: frame files already there are
  // refused, or, if `replace` is set, replaced when the registry commits
  // (until then the new frames are written to a folder aside in it), and a
  // folder another run is capturing into is refused. `workers` threads encode (0: one fewer
  // than the processor has cores, at least one and at most four).
  bool open(const std::string& dir, bool replace, unsigned workers, host::Failure* error);
  // Stops writing: the frames still queued are dropped, and it waits for
  // the ones being written. The frames and folders are the registry's to
  // remove.
  void cancel();
  // Hands over the next frame. Waits only while the workers are a few
  // frames behind. Returns false once any frame has failed (error() says
  // why); no more are written then.
  bool write(const uint8_t* pixels, const pc::Dac& dac);
  // Waits until every frame handed over is on disk; false if any failed.
  bool finish();
  host::Failure error() const;
  // What open() cleared from the folder that a run which did not finish
  // left there, as a sentence; "" for nothing.
  const std::string& notice() const { return notice_; }
  uint64_t frames_written() const;

 private:
  struct Job {
    uint64_t number = 0;
    std::vector<uint8_t> pixels;
    pc::Dac dac{};
  };
  void work();
  bool write_frame(const char* name, const Job& job, host::Failure* error);
  // The first failure, which stops the queue.
  void fail(const host::Failure& why);
  void stop_workers();

  TempFiles& temps_;
  std::string dir_;
  int lock_fd_ = -1;    // the folder, locked for this run
  int dir_fd_ = -1;     // the folder, held by the registry
  int write_fd_ = -1;   // where the frames are made: the folder, or one aside in it
  uint64_t count_ = 0;  // frames handed over
  std::string notice_;

  WorkQueue<Job> queue_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;  // what follows
  uint64_t written_ = 0;
  bool failed_ = false;
  host::Failure error_;
};

}  // namespace capture

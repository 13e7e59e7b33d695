// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A run's video: the frames and the sound handed over as the run makes them, encoded on a thread of its own
// (so that a live run keeps its pace) into a file that appears whole or not at all.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/failure.h"
#include "capture/safe_file.h"
#include "capture/video_file.h"
#include "capture/video_sink.h"

namespace capture {

class VideoOutput final : public VideoSink {
 public:
  explicit VideoOutput(TempFiles& temps) : file_(temps) {}
  VideoOutput(const VideoOutput&) = delete;
  VideoOutput& operator=(const VideoOutput&) = delete;
  // An output not finished is abandoned: nothing is left at the path.
  ~VideoOutput() override { abandon(); }

  // Starts the video for `path` in the format its extension names, written beside it until finish(). The
  // first frame is shown `first_frame_dot` dots into the sound. False with a message naming the path.
  bool open(const std::string& path, const VideoFormat& format, uint64_t first_frame_dot,
            host::Failure* error) override;
  bool active() const override { return worker_.joinable(); }

  // Queue the next frame (320x200 colour indices and the DAC's 6-bit colours) or the next stereo sound at
  // pc::CardRecording::rate. They wait when the encoder is far behind. False once the encoding or a write has
  // failed; error() says why.
  bool add_frame(const uint8_t* pixels, const pc::Dac& dac, uint64_t shown_at, uint64_t lasting) override;
  bool add_audio(const int16_t* stereo, size_t frames) override;

  // Encodes what is queued, finishes the file and renames it into place. False with a message on any
  // failure, and nothing is left at the path.
  bool finish(host::Failure* error) override;
  // Stops the encoder and removes the unfinished file.
  void abandon();

  host::Failure error() const override;
  uint64_t frames() const { return frames_; }

 private:
  struct Item {
    bool is_frame;
    std::vector<uint8_t> pixels;
    pc::Dac dac;
    std::vector<int16_t> sound;
    uint64_t shown_at = 0, lasting = 1;
  };
  bool push(Item item);
  void work();
  void stop();

  SafeFile file_;
  std::string path_;
  VideoFile video_;
  std::thread worker_;
  mutable std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Item> queue_;
  size_t queued_frames_ = 0;
  bool closing_ = false, failed_ = false;
  host::Failure error_;
  uint64_t frames_ = 0;
};

}  // namespace capture

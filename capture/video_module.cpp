// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The video module's entry point: the program's VideoSink, the video writer on
// a file that appears whole or not at all. The writer's own thread and queue do
// the encoding; this adds only the file.
#include <string>

#include "capture/safe_file.h"
#include "capture/video_file.h"
#include "capture/video_sink.h"
#include "capture/video_streams.h"

namespace capture {

namespace {

class VideoFileSink final : public VideoSink {
 public:
  explicit VideoFileSink(TempFiles& temps) : file_(temps) {}
  // A video not finished is abandoned: nothing is left at the path.
  ~VideoFileSink() override { abandon(); }

  bool open(const std::string& path, const VideoFormat& format, uint64_t first_frame_dot,
            host::Failure* error) override {
    abandon();
    path_ = path;
    error_.clear();
    host::Failure why;
    if (!video_encoders_available(format, &why)) return error->set(named(why));
    if (!file_.open(path, error)) return false;
    video_ = std::make_unique<VideoFile>();
    if (video_->open(file_.fd(), format, first_frame_dot, &why)) return true;
    abandon();
    return error->set(named(why));
  }

  bool add_frame(const uint8_t* pixels, const pc::Dac& dac, uint64_t shown_at, uint64_t lasting) override {
    return video_ && video_->add_frame(pixels, dac, shown_at, lasting);
  }
  bool add_audio(const int16_t* stereo, size_t frames) override {
    return video_ && video_->add_audio(stereo, frames);
  }

  bool finish(host::Failure* error) override {
    if (!video_) return error->set(error_.failed() ? error_ : named("the video was not started"));
    host::Failure why;
    if (!video_->finish(&why)) {
      error_ = named(why);
      error->set(error_);
    } else if (file_.commit(true, error)) {
      video_.reset();
      return true;
    }
    abandon();
    return false;
  }

  host::Failure error() const override {
    const host::Failure why = video_ ? video_->error() : host::Failure();
    return why.failed() ? named(why) : error_;
  }

 private:
  host::Failure named(const std::string& why) const {
    host::Failure f;
    f.set("cannot write video file '" + path_ + "': " + why);
    return f;
  }
  host::Failure named(const host::Failure& why) const { return named(why.message()); }

  void abandon() {
    if (video_) video_->abandon();
    video_.reset();
    file_.abandon();
  }

  SafeFile file_;
  std::string path_;
  std::unique_ptr<VideoFile> video_;
  host::Failure error_;  // why the last video failed, once it is gone
};

}  // namespace

}  // namespace capture

extern "C" __attribute__((visibility("default"))) capture::VideoSink* sunbriar_make_video_sink(
    capture::TempFiles* temps) {
  return new capture::VideoFileSink(*temps);
}

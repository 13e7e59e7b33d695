// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/video_output.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace capture {

namespace {

// About three seconds of frames may wait for the encoder (13 MB): enough to ride out a slow patch in a live
// run. Past that the run waits for the encoder, so that nothing is dropped.
constexpr size_t max_queued_frames = 200;

std::string video_error(const std::string& path, const std::string& why) {
  return "cannot write video file '" + path + "': " + why;
}

}  // namespace

bool VideoOutput::open(const std::string& path, const VideoFormat& format, uint64_t first_frame_dot,
                       host::Failure* error) {
  abandon();
  path_ = path;
  host::Failure why;
  // Checked before the file is opened, so that a missing encoder fails without creating one.
  if (!video_encoders_available(format, &why)) {
    error->set(video_error(path, why.message()));
    return false;
  }
  if (!file_.open(path, error)) return false;
  if (!video_.open(file_.fd(), format, first_frame_dot, &why)) {
    video_.abandon();
    file_.abandon();
    error->set(video_error(path, why.message()));
    return false;
  }
  // No lock is needed here: abandon() has joined any earlier worker and the new one has not
  // started. stop() leaves closing_ true, and with it still set the new thread would return at its
  // first empty queue.
  closing_ = failed_ = false;
  error_.clear();
  queue_.clear();
  queued_frames_ = 0;
  frames_ = 0;
  try {
    worker_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "video-encoder");
      work();
    });
  } catch (const std::system_error& e) {
    video_.abandon();
    file_.abandon();
    error->set(video_error(path, "cannot start a thread to encode it: " + e.code().message()));
    return false;
  }
  return true;
}

// Only frames wait for room; sound joins the queue at once. With 200 frames queued the caller
// sleeps until the worker takes one (199 left) or fails, and failed_ is tested again after the
// wait because either can end it.
bool VideoOutput::push(Item item) {
  std::unique_lock lock(mutex_);
  if (item.is_frame) room_.wait(lock, [&] { return failed_ || queued_frames_ < max_queued_frames; });
  if (failed_) return false;
  if (item.is_frame) ++queued_frames_;
  queue_.push_back(std::move(item));
  ready_.notify_one();
  return true;
}

bool VideoOutput::add_frame(const uint8_t* pixels, const pc::Dac& dac, uint64_t shown_at, uint64_t lasting) {
  if (!active()) return false;
  // The pixels and colours are copied, so the caller may reuse its buffers on return.
  Item item{true,     std::vector<uint8_t>(pixels, pixels + size_t(VideoFile::width) * VideoFile::height),
            dac,      {},
            shown_at, lasting};
  if (!push(std::move(item))) return false;
  ++frames_;
  return true;
}

bool VideoOutput::add_audio(const int16_t* stereo, size_t frames) {
  if (!active()) return false;
  // An empty block queues nothing but still reports an earlier failure.
  if (frames == 0) return !error().failed();
  return push(Item{false, {}, {}, std::vector<int16_t>(stereo, stereo + 2 * frames)});
}

// Runs on the worker thread, the only one to use video_ between open() and the join in stop().
// Items leave in the order they came, and closing_ ends the loop only once the queue is empty, so
// finish() loses nothing.
void VideoOutput::work() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and all done
      item = std::move(queue_.front());
      queue_.pop_front();
      if (item.is_frame) {
        --queued_frames_;
        room_.notify_one();
      }
    }
    // Encoded with the mutex released, so that push() can go on meanwhile.
    const bool ok = item.is_frame ? video_.add_frame(item.pixels.data(), item.dac, item.shown_at, item.lasting)
                                  : video_.add_audio(item.sound.data(), item.sound.size() / 2);
    if (!ok) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      error_.set(video_error(path_, video_.error().message()));
      queue_.clear();
      queued_frames_ = 0;
      // Wakes a caller waiting in push(), which then sees failed_ and returns false.
      room_.notify_all();
      return;
    }
  }
}

void VideoOutput::stop() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    ready_.notify_all();
  }
  // After the join worker_ is no longer joinable, so active() turns false and later frames and
  // sound are refused.
  if (worker_.joinable()) worker_.join();
}

bool VideoOutput::finish(host::Failure* error) {
  if (!active()) {
    error->set(error_.failed() ? error_.message() : video_error(path_, "the video was not started"));
    return false;
  }
  stop();
  // Read without the lock, as the worker has ended.
  if (failed_) {
    error->set(error_);
    video_.abandon();
    file_.abandon();
    return false;
  }
  host::Failure why;
  if (!video_.finish(&why)) {
    error_.set(video_error(path_, why.message()));
    error->set(error_);
    video_.abandon();
    file_.abandon();
    return false;
  }
  return file_.commit(true, error);
}

void VideoOutput::abandon() {
  {
    std::lock_guard lock(mutex_);
    // Dropping the queue first means stop() waits at most for the item being encoded.
    queue_.clear();
    queued_frames_ = 0;
  }
  stop();
  video_.abandon();
  file_.abandon();
}

host::Failure VideoOutput::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace capture

/*
 * One slot holds the newest picture: a post before the last was taken overwrites it. Events are
 * flags under the same lock, and each post wakes the waiting thread after releasing it.
 */
#include "platform/sdl/mailbox.h"

#include <cstring>

namespace sdl {

void FrameMailbox::post(const pc::Scanout& s) {
  {
    std::lock_guard lock(mutex_);
    std::memcpy(latest_->pixels, s.pixels, sizeof latest_->pixels);
    latest_->dac = *s.dac;
    // Counts overwritten pictures too, so gaps in the numbers taken show how many were skipped.
    if (s.presented) ++presented_;
    latest_->number = presented_;
    fresh_ = true;
    news_.picture = true;
  }
  wake_.notify_one();
}

void FrameMailbox::post_text_mode() {
  {
    std::lock_guard lock(mutex_);
    news_.text_mode = true;
  }
  wake_.notify_one();
}

void FrameMailbox::post_done() {
  {
    std::lock_guard lock(mutex_);
    news_.done = true;
  }
  wake_.notify_one();
}

FrameMailbox::News FrameMailbox::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Checking the flags first means news posted before the wait is not missed.
  wake_.wait_for(lock, timeout, [this] { return news_.picture || news_.text_mode || news_.done; });
  const News n = news_;
  news_.picture = news_.text_mode = false;   // done stays: the intro has ended for good
  return n;
}

bool FrameMailbox::take(std::unique_ptr<Picture>* picture) {
  std::lock_guard lock(mutex_);
  if (!fresh_) return false;
  latest_.swap(*picture);   // the next post fills the one given back
  fresh_ = false;
  return true;
}

}  // namespace sdl

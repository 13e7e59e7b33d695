#include "platform/sdl/mailbox.h"

#include <cstring>

namespace sdl {

void FrameMailbox::post(const pc::Scanout& s) {
  {
    std::lock_guard lock(mutex_);
    std::memcpy(latest_.pixels, s.pixels, sizeof latest_.pixels);
    latest_.dac = *s.dac;
    if (s.presented) ++latest_.number;
    have_picture_ = true;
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
  wake_.wait_for(lock, timeout, [this] { return news_.picture || news_.text_mode || news_.done; });
  const News n = news_;
  news_.picture = news_.text_mode = false;   // done stays: the intro has ended for good
  return n;
}

bool FrameMailbox::take(Picture* out) {
  std::lock_guard lock(mutex_);
  if (!have_picture_) return false;
  std::memcpy(out, &latest_, sizeof latest_);
  return true;
}

}  // namespace sdl

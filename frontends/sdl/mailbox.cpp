// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/mailbox.h"

#include <cstring>

namespace sdl {

// Called with the lock held, which it lets go before waking the window's
// thread, if that sleeps.
void FrameMailbox::notify(std::unique_lock<std::mutex>& lock) {
  const bool wake = waiting_;
  lock.unlock();
  if (wake) wake_.notify_one();
}

void FrameMailbox::post(const pc::Scanout& s) {
  // The VGA's screen is the spare picture when the frame was written into
  // canvas(); once posted it is never written again while it is the screen,
  // which the next frame moves to the next spare.
  if (s.pixels != spare_->pixels) std::memcpy(spare_->pixels, s.pixels, sizeof spare_->pixels);
  spare_->dac = *s.dac;
  if (s.presented) ++presented_;
  spare_->number = presented_;
  std::unique_lock lock(mutex_);
  latest_.swap(spare_);  // the one swapped out is the intro's to fill next
  fresh_ = true;
  news_.picture = true;
  notify(lock);
}

void FrameMailbox::post_text_mode() {
  std::unique_lock lock(mutex_);
  news_.text_mode = true;
  notify(lock);
}

void FrameMailbox::post_text(const std::string& text) {
  std::unique_lock lock(mutex_);
  text_ += text;
  news_.text = true;
  notify(lock);
}

std::string FrameMailbox::take_text() {
  std::lock_guard lock(mutex_);
  std::string t;
  t.swap(text_);
  return t;
}

void FrameMailbox::post_done() {
  std::unique_lock lock(mutex_);
  news_.done = true;
  notify(lock);
}

FrameMailbox::News FrameMailbox::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  wake_.wait_for(lock, timeout, [this] { return news_.picture || news_.text_mode || news_.text || news_.done; });
  waiting_ = false;
  const News n = news_;
  news_.picture = news_.text_mode = news_.text = false;  // done stays: the intro has ended for good
  return n;
}

bool FrameMailbox::take(std::unique_ptr<Picture>* picture) {
  std::lock_guard lock(mutex_);
  if (!fresh_) return false;
  latest_.swap(*picture);  // the next post but one fills the one given back
  fresh_ = false;
  return true;
}

}  // namespace sdl

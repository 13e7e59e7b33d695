/*
 * A bounded first-in, first-out queue of keystrokes: a push that finds it full is refused, and
 * read blocks until there is one.
 */
#include "platform/pc/keyboard.h"

namespace pc {

bool Keyboard::push(uint16_t keystroke) {
  {
    std::lock_guard lock(mutex_);
    if (keys_.size() >= capacity) return false;
    keys_.push_back(keystroke);
  }
  cv_.notify_all();
  return true;
}

bool Keyboard::waiting() const {
  std::lock_guard lock(mutex_);
  return !keys_.empty();
}

uint16_t Keyboard::read() {
  std::unique_lock lock(mutex_);
  if (waiter_) {
    while (keys_.empty()) {
      // The lock is released around waiter_ so that push can get in meanwhile.
      lock.unlock();
      waiter_();
      lock.lock();
    }
  }
  cv_.wait(lock, [this] { return !keys_.empty(); });
  const uint16_t k = keys_.front();
  keys_.pop_front();
  return k;
}

size_t Keyboard::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

}  // namespace pc

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/keyboard.h"

namespace pc {

// Passes keystrokes between threads through a bounded queue under one mutex. read() polls through
// waiter_ if one is set, and otherwise blocks until push() or stop() notifies it.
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
  return stopped_ || !keys_.empty();
}

uint16_t Keyboard::read() {
  std::unique_lock lock(mutex_);
  if (waiter_) {
    while (keys_.empty() && !stopped_) {
      // Unlocked for the call, so that waiter_ can itself push() a key without deadlock.
      lock.unlock();
      waiter_();
      lock.lock();
    }
  }
  cv_.wait(lock, [this] { return stopped_ || !keys_.empty(); });
  // Reached empty only after stop(); keys buffered before it are still delivered.
  if (keys_.empty()) return 0;
  const uint16_t k = keys_.front();
  keys_.pop_front();
  return k;
}

void Keyboard::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

size_t Keyboard::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

}  // namespace pc

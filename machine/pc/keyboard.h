// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The keyboard BIOS: a buffer of keystrokes (scan code in the high byte,
// character in the low byte) filled by the window, read by the intro.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace pc {

class Keyboard {
 public:
  // The BIOS buffer is a ring of 16 words, one of them always free.
  static constexpr size_t capacity = 15;

  // Adds a keystroke; a full buffer drops it, as the BIOS does (with a beep).
  bool push(uint16_t keystroke);
  bool waiting() const;
  // Waits for a keystroke and removes it.
  uint16_t read();
  size_t size() const;

  // From now on (callable from any thread) a keystroke is always seen
  // waiting and read() returns at once, with 0 if the buffer is empty; a
  // read() waiting on another thread returns now.
  void stop();

  // On a host where the intro's thread cannot block (a browser page), read()
  // calls `wait` until a keystroke is there; `wait` returns after a while,
  // key or no key. Without it, read() blocks until push().
  void set_waiter(std::function<void()> wait) { waiter_ = std::move(wait); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<uint16_t> keys_;
  std::function<void()> waiter_;
  bool stopped_ = false;
};

}  // namespace pc

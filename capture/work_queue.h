// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The one queue between a run and the threads that write its outputs (the PNG
// frames' workers, the video's encoder): the run hands each piece of work over
// once, and waits only while the work waiting fills the queue's room. Each item
// takes a share of the room, a count or a number of bytes as the owner
// chooses; an item larger than the whole room still goes into an empty queue,
// so that nothing waits for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace capture {

template <typename T>
class WorkQueue {
 public:
  explicit WorkQueue(size_t room = 1) : room_(room) {}
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Empty and open again, with `room`.
  void reset(size_t room) {
    std::lock_guard lock(mutex_);
    items_.clear();
    used_ = 0;
    room_ = room;
    closed_ = stopped_ = false;
  }

  // Hands `item` over, waiting while what waits leaves no room for `size`.
  // False, and the item dropped, once the queue is stopped or closed.
  bool push(T item, size_t size = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || closed_ || used_ == 0 || used_ + size <= room_; });
    if (stopped_ || closed_) return false;
    items_.push_back({std::move(item), size});
    used_ += size;
    changed_.notify_all();
    return true;
  }

  // Takes the next item into `item`, waiting for one; false once the queue
  // is closed and empty, or stopped.
  bool pop(T& item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || closed_ || !items_.empty(); });
    if (stopped_ || items_.empty()) return false;
    item = std::move(items_.front().item);
    used_ -= items_.front().size;
    items_.pop_front();
    changed_.notify_all();
    return true;
  }

  // No more items: pop hands out what waits, then none.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // At once: what waits is dropped, push refuses and pop returns none.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    items_.clear();
    used_ = 0;
    changed_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  struct Entry {
    T item;
    size_t size;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> items_;
  size_t used_ = 0, room_;
  bool closed_ = false, stopped_ = false;
};

}  // namespace capture

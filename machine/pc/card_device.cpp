// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/card_device.h"

#include <algorithm>
#include <cstring>

namespace pc {

// Renders the card on demand up to the clock's present moment; sink() hands each rendered block to
// two bounded queues, one live and one for recording. Port accesses take the mutex through hold()
// and keep it until release(), while the other entry points that use the card lock for their own
// duration and pull_live() merely tries. Rendering here happens under that mutex, so pushes to the
// live queue never overlap, and its consumer needs no lock.
size_t StereoRing::push(const int16_t* stereo, size_t frames) {
  const size_t cap = capacity();
  // With a capacity of 0 this gives n = 0, so the loop and its modulo by cap are never reached.
  const size_t n = std::min(frames, cap - size_);
  for (size_t i = 0; i < n;) {
    const size_t tail = (head_ + size_) % cap;
    // A copy stops at the end of the buffer and resumes at its start. With capacity 8, head_ 5 and
    // size_ 1, pushing 4 frames copies 2 at index 6, then 2 at index 0.
    const size_t run = std::min(n - i, cap - tail);
    // A frame is two 16-bit samples, hence index times 2 and 4 bytes a frame.
    std::memcpy(&buf_[tail * 2], stereo + i * 2, run * 4);
    size_ += run;
    i += run;
  }
  return frames - n;
}

size_t StereoRing::pop(int16_t* stereo, size_t max_frames) {
  const size_t cap = capacity();
  const size_t n = std::min(max_frames, size_);
  for (size_t i = 0; i < n;) {
    const size_t run = std::min(n - i, cap - head_);
    std::memcpy(stereo + i * 2, &buf_[head_ * 2], run * 4);
    head_ = (head_ + run) % cap;
    size_ -= run;
    i += run;
  }
  return n;
}

void LiveQueue::reset(size_t frames) {
  buf_.assign(frames * 2, 0);
  pushed_.store(0, std::memory_order_relaxed);
  popped_.store(0, std::memory_order_relaxed);
}

size_t LiveQueue::push(const int16_t* stereo, size_t frames) {
  const size_t cap = buf_.size() / 2;
  const uint64_t pushed = pushed_.load(std::memory_order_relaxed);
  // The counters run on without wrapping at cap, so their difference is the fill level, and full
  // and empty stay distinct. The acquire pairs with the release in pop(): a slot is overwritten
  // only after the consumer has copied it out.
  const size_t free = cap - size_t(pushed - popped_.load(std::memory_order_acquire));
  const size_t n = std::min(frames, free);
  for (size_t i = 0; i < n;) {
    const size_t tail = size_t((pushed + i) % cap);
    const size_t run = std::min(n - i, cap - tail);
    std::memcpy(&buf_[tail * 2], stereo + i * 2, run * 4);
    i += run;
  }
  // Published after the copies, so a consumer that sees the new count also sees the samples.
  pushed_.store(pushed + n, std::memory_order_release);
  return frames - n;
}

size_t LiveQueue::pop(int16_t* stereo, size_t max_frames) {
  const size_t cap = buf_.size() / 2;
  const uint64_t popped = popped_.load(std::memory_order_relaxed);
  const size_t n = std::min(max_frames, size_t(pushed_.load(std::memory_order_acquire) - popped));
  for (size_t i = 0; i < n;) {
    const size_t head = size_t((popped + i) % cap);
    const size_t run = std::min(n - i, cap - head);
    std::memcpy(stereo + i * 2, &buf_[head * 2], run * 4);
    i += run;
  }
  popped_.store(popped + n, std::memory_order_release);
  return n;
}

CardDevice::CardDevice(Clock& clock, uint16_t base) : clock_(clock), card_(base) { card_.set_sink(&sink, this); }

void CardDevice::sink(void* user, const int16_t* stereo, size_t frames) {
  auto* self = static_cast<CardDevice*>(user);
  // The live queue drops what the audio thread has not taken in time; the
  // recording counts it.
  if (self->live_) self->live_queue_.push(stereo, frames);
  // push() returns the frames that did not fit, which are the ones lost.
  if (self->recording_) self->recording_lost_ += self->recorded_.push(stereo, frames);
}

uint8_t CardDevice::in8(uint16_t port) {
  hold();
  card_.run_until(clock_.now_ns());
  return card_.read8(port);
}

// The card renders up to the present moment before every write that can be
// heard, so that the write takes effect from the sample it was made at.
void CardDevice::out8(uint16_t port, uint8_t value) {
  hold();
  // The flag gives the access width: false for 8 bits, true for 16.
  if (card_.write_changes_sound(port, false)) card_.run_until(clock_.now_ns());
  card_.write8(port, value);
}

void CardDevice::out16(uint16_t port, uint16_t value) {
  hold();
  if (card_.write_changes_sound(port, true)) card_.run_until(clock_.now_ns());
  card_.write16(port, value);
}

void CardDevice::release() {
  // Makes a repeated release harmless; the destructor calls this too.
  if (held_) {
    held_ = false;
    mutex_.unlock();
  }
}

unsigned CardDevice::mixing_rate() {
  std::lock_guard lock(mutex_);
  return card_.mixing_rate();
}

void CardDevice::run_until(uint64_t time_ns) {
  std::lock_guard lock(mutex_);
  card_.run_until(time_ns);
}

void CardDevice::enable_live(size_t queue_frames) {
  std::lock_guard lock(mutex_);
  // Rendered while live_ is still false, so sound from before this call does not land in the live
  // queue.
  card_.run_until(clock_.now_ns());
  live_queue_.reset(queue_frames);
  live_ = true;
}

size_t CardDevice::pull_live(int16_t* stereo, size_t max_frames) {
  if (mutex_.try_lock()) {
    card_.run_until(clock_.now_ns());
    mutex_.unlock();
  }
  return live_queue_.pop(stereo, max_frames);
}

void CardDevice::enable_recording(size_t queue_frames) {
  std::lock_guard lock(mutex_);
  // Replacing the ring discards frames not yet taken. Unlike enable_live(), nothing is rendered
  // first, so the next render reaches back to the card's last one.
  recorded_ = StereoRing(queue_frames);
  recording_ = true;
}

size_t CardDevice::take_recorded(int16_t* stereo, size_t max_frames) {
  std::lock_guard lock(mutex_);
  return recorded_.pop(stereo, max_frames);
}

uint64_t CardDevice::recording_lost() {
  std::lock_guard lock(mutex_);
  return recording_lost_;
}

void CardDevice::inspect(const std::function<void(gf1::Card&)>& f) {
  std::lock_guard lock(mutex_);
  f(card_);
}

}  // namespace pc

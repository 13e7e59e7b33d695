// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "machine/pc/card_device.h"

#include <algorithm>
#include <cstring>

namespace pc {

// Copies in at most two runs, split where the buffer ends. With capacity 8, head_ 6 and size_ 1,
// pushing 4 frames puts one at index 7 and three from index 0. A capacity of 0 makes n 0, so the
// modulo is never reached.
size_t StereoRing::push(const int16_t* stereo, size_t frames) {
  const size_t cap = capacity();
  const size_t n = std::min(frames, cap - size_);
  for (size_t i = 0; i < n;) {
    const size_t tail = (head_ + size_) % cap;
    const size_t run = std::min(n - i, cap - tail);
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
    // A frame is two 16-bit samples, hence 2 array elements and 4 bytes.
    std::memcpy(stereo + i * 2, &buf_[head_ * 2], run * 4);
    head_ = (head_ + run) % cap;
    size_ -= run;
    i += run;
  }
  return n;
}

CardDevice::CardDevice(Clock& clock, uint16_t base) : clock_(clock), card_(base) { card_.set_sink(&sink, this); }

void CardDevice::sink(void* user, const int16_t* stereo, size_t frames) {
  auto* self = static_cast<CardDevice*>(user);
  // Runs inside card_.run_until(), whose callers here hold the lock that guards the queue.
  if (self->recording_) self->recording_lost_ += self->recorded_.push(stereo, frames);
}

uint8_t CardDevice::in8(uint16_t port) {
  hold();
  card_.run_until(clock_.now_ns());
  // Reading a data port can take an interrupt that is pending.
  const uint16_t offset = uint16_t(port - card_.base());
  // Logged after rendering, so that ticks() gives the position of this read.
  if (offset == gf1::port_data_low || offset == gf1::port_data_high) log(CardAccess::read8, port, 0);
  return card_.read8(port);
}

// The card renders up to the present moment before every write that can be
// heard, so that the write takes effect from the sample it was made at.
void CardDevice::out8(uint16_t port, uint8_t value) {
  hold();
  // A write that cannot be heard skips rendering and is logged at the position last rendered,
  // still in order.
  if (card_.write_changes_sound(port, false)) card_.run_until(clock_.now_ns());
  log(CardAccess::write8, port, value);
  card_.write8(port, value);
}

void CardDevice::out16(uint16_t port, uint16_t value) {
  hold();
  if (card_.write_changes_sound(port, true)) card_.run_until(clock_.now_ns());
  log(CardAccess::write16, port, value);
  card_.write16(port, value);
}

void CardDevice::release() {
  // The flag makes a repeated release harmless and keeps lock and unlock paired.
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

gf1::Card CardDevice::start_log() {
  std::lock_guard lock(mutex_);
  card_.run_until(clock_.now_ns());
  log_.clear();
  logging_ = true;
  gf1::Card copy = card_;
  // The copy would otherwise send its frames into this device's recording.
  copy.set_sink(nullptr, nullptr);
  return copy;
}

void CardDevice::stop_log() {
  std::lock_guard lock(mutex_);
  logging_ = false;
  // Swapping with a temporary frees the storage, which clear() would keep.
  std::vector<CardAccess>().swap(log_);
}

bool CardDevice::take_log(std::vector<CardAccess>& into, uint64_t* now) {
  if (!mutex_.try_lock()) return false;
  // Rendering before the swap keeps *now from lying behind any logged access.
  card_.run_until(clock_.now_ns());
  into.swap(log_);
  log_.clear();
  *now = card_.ticks();
  mutex_.unlock();
  return true;
}

void CardDevice::enable_recording(size_t queue_frames) {
  std::lock_guard lock(mutex_);
  // Frames still queued are dropped, while the lost count carries on.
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

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frontends/sdl/underrun_watch.h"

namespace sdl {

UnderrunWatch::UnderrunWatch(unsigned rate, size_t buffer_frames) : rate_(rate), slack_(double(buffer_frames)) {}

double UnderrunWatch::held(Clock::time_point now, uint64_t delivered) const {
  const double played = std::chrono::duration<double>(now - anchor_.at).count() * rate_;
  return double(delivered - anchor_.delivered) - played;
}

void UnderrunWatch::restart(Point at) {
  anchor_ = at;
  lowest_set_ = false;
  window_start_ = at.at;
}

bool UnderrunWatch::callback(Clock::time_point now, size_t frames) {
  const Point here{now, delivered_};
  delivered_ += frames;
  if (callbacks_ < 2) {
    // The device has started by its second call, however long it took; the first only primed it.
    if (++callbacks_ == 2) restart(here);
    return false;
  }
  const double h = held(now, here.delivered);
  if (h < -slack_) {
    ++underruns_;
    restart(here);
    return true;
  }
  if (!lowest_set_ || h < lowest_held_) {
    lowest_set_ = true;
    lowest_held_ = h;
    lowest_ = here;
  }
  if (now - window_start_ >= window) {
    restart(lowest_);
    window_start_ = now;
  }
  return false;
}

}  // namespace sdl

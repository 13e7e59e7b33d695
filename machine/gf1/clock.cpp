// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card's time: its clock in nanoseconds turned into mixing ticks at the
// rate the active voices set, rendered a block at a time into the sink.
#include "machine/gf1/gf1.h"

#include <algorithm>

#include "machine/gf1/chip.h"

namespace gf1 {

void Card::set_sink(Sink sink, void* user) {
  sink_ = sink;
  sink_user_ = user;
}

void Card::run_until(uint64_t time_ns) {
  if (time_ns <= time_ns_) return;
  uint64_t dt = time_ns - time_ns_;
  time_ns_ = time_ns;
  constexpr uint64_t ns_per_s = 1'000'000'000;
  // Whole ticks = (carry + dt * rate) / 1e9, the remainder carried on. In
  // pieces of at most a second so the product stays far inside 64 bits.
  // The carry is a fraction of a tick, so it stays valid when the rate changes.
  while (dt > 0) {
    const uint64_t piece = std::min(dt, ns_per_s);
    dt -= piece;
    const uint64_t num = tick_carry_ + piece * mixing_rate_;
    uint64_t n = num / ns_per_s;
    tick_carry_ = num % ns_per_s;
    while (n > 0) {
      const size_t m = static_cast<size_t>(std::min<uint64_t>(n, block_frames));
      render_block(out_.data(), m);
      if (sink_) sink_(sink_user_, out_.data(), m);
      n -= m;
    }
  }
}

void Card::render(int16_t* stereo, size_t frames) {
  while (frames > 0) {
    const size_t m = std::min(frames, block_frames);
    render_block(stereo, m);
    stereo += 2 * m;
    frames -= m;
  }
}

}  // namespace gf1

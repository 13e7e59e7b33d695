// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live sound where it is heard: a card of its own, fed the log of what
// the intro does to the machine's card (machine/pc/card_log.h), rendered as
// the sound device asks, in the device's own callback. Nothing streams from
// the intro's clock to the device's, so nothing can run dry: a log that comes
// late only moves its accesses.
//
// Each access is applied at its position in the machine's card plus an
// offset, which maps the machine's sample positions onto the player's. The
// offset is set at each feed until the player first plays, so that the newest position lands `lead`
// ahead of what the player renders next; an access that comes later than its
// place is applied at once. The two clocks drift apart, and a feed's delay
// wanders: every 8 feeds and 50 ms at least, the offset is moved so that the median of the
// feeds' margins is the lead again, and at once when a feed finds the
// machine far ahead (the device stood still for a while), so that the sound
// never lags by more than it should, or when no feed of a window came in time
// (a device that has run ahead, catching up after it stood still). Either move shifts where accesses land,
// by the error, never the pitch: the card always renders at its own rate, and
// one resampler takes it at a fixed ratio to the device's.
//
// One thread at a time: the device's. Its buffers are made at construction;
// feeding and playing allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/gf1/gf1.h"
#include "machine/pc/card_log.h"
#include "player/resampler.h"

namespace player {

class Player {
 public:
  // Plays `card` (a copy of the machine's card at the log's start) for a
  // device at `device_rate`, from a card at `card_rate`, `lead_seconds`
  // behind the newest log.
  Player(const gf1::Card& card, unsigned card_rate, unsigned device_rate, double lead_seconds);
  // Replays a log exactly, at the card's own rate: each access at its own
  // position, with no lead, no mapping and no resampling (render_card).
  explicit Player(const gf1::Card& card);

  // The accesses the machine made since the last feed, in order, and the
  // machine card's sample position when they were taken (at or after the
  // last of them).
  void feed(std::span<const pc::CardAccess> log, uint64_t now);
  // Interleaved stereo at the device's rate.
  void play(int16_t* stereo, size_t frames);
  // Interleaved stereo at the card's rate: the card's own samples.
  void render_card(int16_t* stereo, size_t ticks);

  struct Stats {
    uint64_t late = 0;   // heard accesses that reached the player after their place, applied at once
    uint64_t moves = 0;  // times the offset moved to follow the clocks
    uint64_t jumps = 0;  // of those, the ones at once: the device stood still, or ran ahead
    double margin_s = 0, max_margin_s = 0;  // how far ahead of the player the newest log landed, last and most
  };
  const Stats& stats() const { return stats_; }
  // The delay from a sample the card renders now to its leaving the
  // resampler, in device frames.
  double resampler_delay() const { return resampler_ ? resampler_->output_latency() : 0; }
  unsigned card_rate() const { return card_rate_; }
  // The player's card's sample position: how far it has rendered.
  uint64_t position() const { return card_.ticks(); }
  // The machine card's position that the next sample play() hands out was
  // made at: what is rendered, less what waits for the resampler and its
  // filter's delay, mapped back by the offset.
  double heard() const;

 private:
  void push(const pc::CardAccess& a);
  void apply(const pc::CardAccess& a);
  void apply_due();
  void follow(uint64_t now);
  void jumped();
  void render_ticks(int16_t* stereo, size_t ticks);

  gf1::Card card_;
  unsigned card_rate_ = 0;
  int64_t lead_ = 0;       // in card samples
  int64_t offset_ = 0;     // player position = machine position + offset
  bool exact_ = false;     // no lead, no mapping
  bool anchored_ = false;  // the offset is set
  bool playing_ = false;   // play() has been called

  // The accesses not yet applied, oldest first.
  std::vector<pc::CardAccess> pending_;
  size_t head_ = 0, count_ = 0;

  // The margins of the feeds since the last look.
  std::array<int64_t, 256> margins_{};
  size_t margin_count_ = 0;
  uint64_t window_start_ = 0;
  uint64_t jumped_at_ = UINT64_MAX;  // the position at the last jump

  std::optional<Resampler> resampler_;
  std::vector<int16_t> in_;  // card samples on their way to the resampler
  size_t in_at_ = 0, in_end_ = 0;
  Stats stats_;
};

}  // namespace player

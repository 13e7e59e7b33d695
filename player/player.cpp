// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "player/player.h"

#include <algorithm>
#include <cmath>

namespace player {

namespace {

// Accesses held until their place: half a second of the intro's busiest.
constexpr size_t pending_capacity = size_t(1) << 16;
// Card samples rendered at a time on their way to the resampler: 1.5 ms, so
// that what the player has rendered is never far ahead of what it hands out.
constexpr size_t chunk_ticks = 64;
// The offset follows the median margin of each twentieth of a second and 8
// feeds at least (a feed each callback natively, each frame on the page), when
// it is off by more than a millisecond, by at most 5 ms: enough for clocks
// some percent apart (the test drivers' are), and a machine held up for a
// while (its late logs all come at once) moves it little. A margin more than
// 80 ms too long moves it at once.
constexpr double window_s = 0.050;
constexpr size_t window_feeds = 8;
constexpr double tolerance_s = 0.001;
constexpr double most_move_s = 0.005;
constexpr double jump_s = 0.080;

}  // namespace

Player::Player(const gf1::Card& card, unsigned card_rate, unsigned device_rate, double lead_seconds)
    : card_(card),
      card_rate_(card_rate),
      lead_(std::llround(lead_seconds * card_rate)),
      pending_(pending_capacity),
      resampler_(std::in_place, double(device_rate) / card_rate),
      in_(2 * chunk_ticks) {
  card_.set_sink(nullptr, nullptr);
}

Player::Player(const gf1::Card& card)
    : card_(card), card_rate_(card.mixing_rate()), exact_(true), anchored_(true), pending_(pending_capacity) {
  card_.set_sink(nullptr, nullptr);
}

void Player::feed(std::span<const pc::CardAccess> log, uint64_t now) {
  // Until the player plays, each feed sets the offset afresh: a device that
  // opens late gets the log from the start in a rush, and plays from the
  // newest of it.
  if (!anchored_ || (!playing_ && !exact_)) {
    offset_ = int64_t(card_.ticks()) + lead_ - int64_t(now);
    anchored_ = true;
    window_start_ = card_.ticks();
    margin_count_ = 0;
  }
  if (!exact_) follow(now);
  for (const pc::CardAccess& a : log) {
    // Late: it came after its place, and is applied at once. One that is not
    // heard (a register selected, an address set) costs nothing: its
    // position is the one the card had last been brought up to, which may be
    // a frame old. Before the player plays nothing has a place yet.
    if (playing_ && int64_t(a.tick) + offset_ < int64_t(card_.ticks()) && a.kind != pc::CardAccess::read8 &&
        card_.write_changes_sound(a.port, a.kind == pc::CardAccess::write16))
      ++stats_.late;
    push(a);
  }
}

void Player::push(const pc::CardAccess& a) {
  if (count_ == pending_.size()) {
    // No room: the oldest goes to the card now, ahead of its place (before
    // the player plays, as the log from the start comes in a rush, that is
    // no loss: nothing has a place yet).
    apply(pending_[head_]);
    head_ = (head_ + 1) % pending_.size();
    --count_;
  }
  pending_[(head_ + count_) % pending_.size()] = a;
  ++count_;
}

void Player::apply(const pc::CardAccess& a) {
  switch (a.kind) {
    case pc::CardAccess::read8:
      (void)card_.read8(a.port);
      break;
    case pc::CardAccess::write8:
      card_.write8(a.port, uint8_t(a.value));
      break;
    case pc::CardAccess::write16:
      card_.write16(a.port, a.value);
      break;
  }
}

void Player::apply_due() {
  const auto here = int64_t(card_.ticks());
  while (count_ > 0) {
    const pc::CardAccess& a = pending_[head_];
    if (int64_t(a.tick) + offset_ > here) break;
    apply(a);
    head_ = (head_ + 1) % pending_.size();
    --count_;
  }
}

void Player::follow(uint64_t now) {
  int64_t margin = int64_t(now) + offset_ - int64_t(card_.ticks());
  const int64_t jump = std::llround(jump_s * card_rate_);
  if (margin - lead_ > jump) {
    offset_ -= margin - lead_;
    margin = lead_;
    jumped();
  } else if (margin_count_ < margins_.size()) {
    margins_[margin_count_++] = margin;
  }
  stats_.margin_s = double(margin) / card_rate_;
  stats_.max_margin_s = std::max(stats_.max_margin_s, stats_.margin_s);
  const bool full = margin_count_ == margins_.size();
  if (!full && (double(card_.ticks() - window_start_) < window_s * card_rate_ || margin_count_ < window_feeds))
    return;
  if (margin_count_ > 0) {
    const auto end = margins_.begin() + margin_count_;
    const int64_t best = *std::max_element(margins_.begin(), end);
    auto* mid = margins_.begin() + margin_count_ / 2;
    std::nth_element(margins_.begin(), mid, end);
    const int64_t error = *mid - lead_;
    const int64_t most = std::llround(most_move_s * card_rate_);
    if (lead_ - best > jump) {
      // No log in the whole window came in time: the device has run ahead
      // of the intro (one that stood still, catching up), and stays there.
      offset_ -= error;
      jumped();
      return;
    }
    if (std::abs(error) > std::llround(tolerance_s * card_rate_)) {
      offset_ -= std::clamp(error, -most, most);
      ++stats_.moves;
    }
  }
  margin_count_ = 0;
  window_start_ = card_.ticks();
}

// The offset moved at once. Logs that come together (after the device stood
// still) may each move it: that is one jump.
void Player::jumped() {
  ++stats_.moves;
  if (card_.ticks() != jumped_at_) ++stats_.jumps;
  jumped_at_ = card_.ticks();
  margin_count_ = 0;
  window_start_ = card_.ticks();
}

void Player::render_ticks(int16_t* stereo, size_t ticks) {
  while (ticks > 0) {
    apply_due();
    size_t n = ticks;
    if (count_ > 0) n = std::min<size_t>(n, size_t(int64_t(pending_[head_].tick) + offset_ - int64_t(card_.ticks())));
    card_.render(stereo, n);
    stereo += 2 * n;
    ticks -= n;
  }
  apply_due();
}

double Player::heard() const {
  const double waiting = double(in_end_ - in_at_) + (resampler_ ? double(Resampler::taps) / 2 : 0);
  return double(card_.ticks()) - waiting - double(offset_);
}

void Player::render_card(int16_t* stereo, size_t ticks) { render_ticks(stereo, ticks); }

void Player::play(int16_t* stereo, size_t frames) {
  if (!playing_) {
    apply_due();  // what came before the first sound has no place to be late for
    playing_ = true;
  }
  while (frames > 0) {
    if (in_at_ == in_end_) {
      render_ticks(in_.data(), chunk_ticks);
      in_at_ = 0;
      in_end_ = chunk_ticks;
    }
    size_t in = in_end_ - in_at_, out = frames;
    resampler_->process(in_.data() + 2 * in_at_, &in, stereo, &out);
    in_at_ += in;
    stereo += 2 * out;
    frames -= out;
  }
}

}  // namespace player

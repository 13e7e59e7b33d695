// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The live sound in the page's audio worklet: the player (player/player.h)
// as a small module of its own, which sound_worklet.js instantiates and
// drives. The worker sends the card's log once a frame; the worklet copies
// it in here and feeds it, and each render quantum the player renders what
// the device asks for.
#include <emscripten.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/gf1/gf1.h"
#include "machine/pc/card_log.h"
#include "machine/pc/card_recording.h"
#include "player/player.h"

namespace {

// The page's lead: how far behind the intro the card plays. The log comes
// once a frame (14 ms), through the page's thread in WebKit, and each engine
// calls the worklet in bursts of its own (10 ms apart in Chromium, 20 ms in
// Firefox, 20 to 40 ms in WebKit); the lead covers a frame and a burst.
constexpr double lead_seconds = 0.030;

std::optional<player::Player> the_player;
std::vector<pc::CardAccess> inbox;
std::vector<int16_t> out;

}  // namespace

extern "C" {

// A player for a card at `base`, as the intro's machine starts it, on a
// device at `device_rate`.
EMSCRIPTEN_KEEPALIVE void sunbriar_player_open(int base, double device_rate) {
  the_player.emplace(gf1::Card(uint16_t(base)), pc::CardRecording::rate, unsigned(device_rate), lead_seconds);
}

// Room for `count` accesses of the log, for the worklet to copy them into.
EMSCRIPTEN_KEEPALIVE pc::CardAccess* sunbriar_player_log(int count) {
  inbox.resize(size_t(count));
  return inbox.data();
}
EMSCRIPTEN_KEEPALIVE int sunbriar_player_access_bytes() { return int(sizeof(pc::CardAccess)); }

// Feeds what was copied in: the machine card's position was `now` when the
// worker took it.
EMSCRIPTEN_KEEPALIVE void sunbriar_player_feed(double now) { the_player->feed(inbox, uint64_t(now)); }

// `frames` of interleaved stereo for the device.
EMSCRIPTEN_KEEPALIVE int16_t* sunbriar_player_play(int frames) {
  out.resize(size_t(frames) * 2);
  the_player->play(out.data(), size_t(frames));
  return out.data();
}

// Where the machine's card stood when it made what plays next, in its
// samples.
EMSCRIPTEN_KEEPALIVE double sunbriar_player_heard() { return the_player->heard(); }
EMSCRIPTEN_KEEPALIVE double sunbriar_player_late() { return double(the_player->stats().late); }
EMSCRIPTEN_KEEPALIVE double sunbriar_player_jumps() { return double(the_player->stats().jumps); }
EMSCRIPTEN_KEEPALIVE double sunbriar_player_margin_ms() { return the_player->stats().margin_s * 1000; }

}  // extern "C"

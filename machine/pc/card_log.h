// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the intro does to the card, as another model of the card can replay
// it: every port access that changes the card's state, in order, with the
// card's sample position at that moment. A card fed the same accesses at the
// same positions plays the same samples.
#pragma once

#include <cstdint>

namespace pc {

struct CardAccess {
  enum Kind : uint8_t { read8, write8, write16 };
  uint64_t tick;  // the samples the card had rendered when the access came
  uint16_t port;
  uint16_t value;  // for a read, nothing
  Kind kind;
};

}  // namespace pc

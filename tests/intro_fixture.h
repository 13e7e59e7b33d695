// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A machine on a virtual clock that the intro's single routines can be called
// against, with the program loaded afresh.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "intro/intro.h"
#include "picture/picture.h"
#include "machine/pc/card_device.h"
#include "machine/pc/machine.h"
#include "sound/sound.h"

// The intro, as the front ends give it to a machine to run.
inline constexpr pc::Program intro_program{intro_load, intro_main};

struct IntroFixture : ::testing::Test {
  explicit IntroFixture(std::optional<uint16_t> card = std::nullopt)
      : machine(pc::MachineConfig{true, card, 0, nullptr}), scope(machine) {
    intro_load();
  }

  // Records every port access from now on.
  void trace() {
    machine.bus().set_tracer([this](const pc::PortAccess& a) { accesses.push_back(a); });
  }

  pc::Machine machine;
  pc::Machine::Scope scope;
  std::vector<pc::PortAccess> accesses;
};

// The static picture as start-up draws it.
inline void draw_static_picture() {
  build_wave_tables();
  fill_backdrop();
  draw_side_panels();
  draw_text();
}

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the parts of the chip's model share and nothing outside it sees: the
// bits of its control registers, the width of its addresses, the size of a
// mixing block and the mixer's gain and pan tables. Included only from
// machine/gf1's own sources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gf1 {

// Bits shared by the voice control (0x00) and volume ramp control (0x0D).
constexpr uint8_t ctl_stopped = 0x01;
constexpr uint8_t ctl_stop = 0x02;
constexpr uint8_t ctl_wide = 0x04;  // voice: 16-bit data; ramp: rollover
constexpr uint8_t ctl_loop = 0x08;
constexpr uint8_t ctl_bidir = 0x10;
constexpr uint8_t ctl_irq_enable = 0x20;
constexpr uint8_t ctl_decreasing = 0x40;
constexpr uint8_t ctl_irq_pending = 0x80;
constexpr uint8_t ctl_halted = ctl_stopped | ctl_stop;
constexpr uint8_t ramp_rollover = ctl_wide;

// Reset register (0x4C).
constexpr uint8_t reset_run = 0x01;
constexpr uint8_t reset_dac = 0x02;
constexpr uint8_t reset_irq = 0x04;

constexpr uint32_t address_mask = 0xFFFFF;          // 20 address lines
constexpr uint32_t position_mask = (1u << 29) - 1;  // 20.9 fixed point
constexpr size_t block_frames = 1024;               // ticks mixed at a time

// Gain and pan tables, built once and never written again.
struct Tables {
  float gain[4096];  // volume_gain of each 12-bit volume
  float pan_left[16];
  float pan_right[16];
  Tables();
};

// The one set of tables, built on the first call.
const Tables& tables();

}  // namespace gf1

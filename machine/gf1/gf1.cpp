// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card as a whole: where it sits, what memory it has, and what can be
// read of it from outside. Its ports and registers are in ports.cpp, its
// clock in clock.cpp, the mixing of its voices in mixing.cpp.
#include "machine/gf1/gf1.h"

#include <algorithm>
#include <stdexcept>

#include "machine/gf1/chip.h"

namespace gf1 {

Card::Card(uint16_t base, uint32_t dram_bytes)
    : base_(base),
      dram_bytes_(dram_bytes),
      // Always the full 20-bit space plus guard bytes, all zero: bytes past
      // the installed memory are never written, so they read back as 0 and
      // the mixer needs no bounds checks.
      dram_(max_dram_bytes + 2, 0),
      acc_(2 * block_frames, 0.0f),
      voice_samples_(block_frames, 0),
      out_(2 * block_frames, 0) {
  if (base < 0x200 || base > 0x260 || (base & 0x0F) != 0)
    throw std::invalid_argument("gf1::Card: base must be 0x200, 0x210, ..., 0x260");
  if (dram_bytes > max_dram_bytes) throw std::invalid_argument("gf1::Card: at most 1 MB of sample memory");
  tables();
}

bool Card::claims(uint16_t port) const {
  if (port < base_) return false;
  const uint16_t off = static_cast<uint16_t>(port - base_);
  return off == port_mix_control || off == port_irq_status || (off >= port_voice_select && off <= port_dram);
}

unsigned Card::active_voices() const { return std::max<unsigned>((active_reg_ & 0x1F) + 1u, min_active_voices); }

VoiceView Card::voice(unsigned index) const {
  const Voice& v = voices_[index % voice_count];
  return VoiceView{v.control,  v.fc,     v.loop_start, v.loop_end, v.ramp_rate,   v.ramp_start,
                   v.ramp_end, v.volume, v.pos,        v.pan,      v.ramp_control};
}

bool Card::irq_line() const { return (reset_ & reset_irq) != 0 && irq_status() != 0; }

}  // namespace gf1

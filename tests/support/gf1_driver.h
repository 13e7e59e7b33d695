// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Drives a Card through its ports the way a DOS program does.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/gf1/gf1.h"

namespace gf1::test {

struct Driver {
  Card& card;

  uint16_t port(uint16_t offset) const { return static_cast<uint16_t>(card.base() + offset); }

  void select_voice(uint8_t v) { card.write8(port(0x102), v); }
  void reg8(uint8_t reg, uint8_t value) {
    card.write8(port(0x103), reg);
    card.write8(port(0x105), value);
  }
  void reg16(uint8_t reg, uint16_t value) {
    card.write8(port(0x103), reg);
    card.write16(port(0x104), value);
  }
  uint8_t read_reg8(uint8_t reg) {
    card.write8(port(0x103), reg);
    return card.read8(port(0x105));
  }
  uint16_t read_reg16(uint8_t reg) {
    card.write8(port(0x103), reg);
    const uint8_t lo = card.read8(port(0x104));
    const uint8_t hi = card.read8(port(0x105));
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  void set_dram_address(uint32_t a) {
    reg16(0x43, static_cast<uint16_t>(a));
    reg8(0x44, static_cast<uint8_t>(a >> 16));
  }
  void poke(uint32_t a, uint8_t value) {
    set_dram_address(a);
    card.write8(port(0x107), value);
  }
  uint8_t peek(uint32_t a) {
    set_dram_address(a);
    return card.read8(port(0x107));
  }
  void poke_bytes(uint32_t a, const std::vector<int8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) poke(a + static_cast<uint32_t>(i), static_cast<uint8_t>(bytes[i]));
  }

  void set_active_voices(unsigned n) { reg8(0x0E, static_cast<uint8_t>(0xC0 | (n - 1))); }
  // Reset, leave reset, then run with the DAC on.
  void start() {
    reg8(0x4C, 0);
    reg8(0x4C, 1);
    reg8(0x4C, 3);
  }

  // Whole-sample addresses into the register pairs.
  void set_loop(uint32_t start, uint32_t end) {
    reg16(0x02, address_high(start));
    reg16(0x03, address_low(start));
    reg16(0x04, address_high(end));
    reg16(0x05, address_low(end));
  }
  // A 20.9 fixed-point position.
  void set_position_fixed(uint32_t pos) {
    reg16(0x0A, static_cast<uint16_t>((pos >> 16) & 0x1FFF));
    reg16(0x0B, static_cast<uint16_t>(pos));
  }
  void set_position(uint32_t address) { set_position_fixed(address << 9); }
};

// A voice set up the usual way: ramp stopped, given volume register, pan,
// and control (0x03 keeps it stopped, 0x08 loops).
inline void setup_voice(Driver& d, uint8_t voice, uint32_t start, uint32_t end, uint32_t pos, uint16_t fc,
                        uint16_t volume, uint8_t pan, uint8_t control) {
  d.select_voice(voice);
  d.reg8(0x00, 0x03);
  d.reg8(0x0D, 0x03);
  d.set_loop(start, end);
  d.set_position(pos);
  d.reg16(0x01, fc);
  d.reg16(0x09, volume);
  d.reg8(0x0C, pan);
  d.reg8(0x00, control);
}

}  // namespace gf1::test

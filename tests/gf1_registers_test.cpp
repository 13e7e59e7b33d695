// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card as a program sees it through its ports.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/gf1_driver.h"

namespace gf1::test {
namespace {

TEST(Registers, MixingRateFollowsActiveVoices) {
  struct Case {
    unsigned voices;
    unsigned rate;
  };
  // The rate is 44100 * 14 / voices, rounded down: 16 voices give 617400 / 16 = 38587.5, so 38587.
  // Below 14 voices it stays at 44100.
  const Case cases[] = {{1, 44100}, {13, 44100}, {14, 44100}, {15, 41160}, {16, 38587}, {20, 30870}, {32, 19293}};
  Card card;
  Driver d{card};
  EXPECT_EQ(card.mixing_rate(), 44100u) << "power-on: 14 voices";
  for (const Case& c : cases) {
    d.set_active_voices(c.voices);
    EXPECT_EQ(card.mixing_rate(), c.rate) << c.voices << " voices";
    EXPECT_EQ(card.active_voices(), std::max(c.voices, 14u));
    // The register gives back the number written, not the one in effect: after asking for 13
    // voices it reads 0xC0 | 12 = 0xCC, although 14 are active.
    EXPECT_EQ(d.read_reg8(0x8E), 0xC0 | (c.voices - 1));
  }
}

TEST(Registers, ClaimsOnlyItsOwnPorts) {
  for (uint16_t base = 0x200; base <= 0x260; base += 0x10) {
    Card card(base);
    for (uint32_t port = 0; port <= 0xFFFF; ++port) {
      // Signed, so a port below the base gives a negative offset and matches nothing.
      const int off = static_cast<int>(port) - base;
      const bool expected = off == 0x000 || off == 0x006 || (off >= 0x102 && off <= 0x107);
      ASSERT_EQ(card.claims(static_cast<uint16_t>(port)), expected) << std::hex << port;
    }
    // The rest of the card's range and a neighbouring card's ports read as an
    // empty bus.
    for (uint16_t off : {0x001, 0x002, 0x005, 0x007, 0x008, 0x00F, 0x100, 0x101, 0x108, 0x10F})
      EXPECT_EQ(card.read8(static_cast<uint16_t>(base + off)), 0xFF) << std::hex << base + off;
    // Picks a base other than the card's own: 0x240 for a card at 0x220, and 0x220 for the others.
    const uint16_t other = base == 0x220 ? 0x240 : 0x220;
    EXPECT_EQ(card.read8(static_cast<uint16_t>(other + 0x107)), 0xFF);
  }
}

TEST(Registers, RejectsImpossibleConfigurations) {
  // 0x238 is in range but not a multiple of 0x10; 0x270 is a multiple but lies past 0x260, the
  // last base.
  EXPECT_THROW(Card(0x230 + 8), std::invalid_argument);
  EXPECT_THROW(Card(0x270), std::invalid_argument);
  EXPECT_THROW(Card(0x220, max_dram_bytes + 1), std::invalid_argument);
}

TEST(Registers, DramThroughPorts) {
  Card card;
  Driver d{card};
  // 0x0FFFF and 0x10000 lie on both sides of the point where the address outgrows register 0x43
  // and needs 0x44. 0xFFFFF is the last address 20 bits can hold.
  const uint32_t addresses[] = {0x00000, 0x00001, 0x0FFFF, 0x10000, 0x7ABCD, 0xFFFFF};
  for (uint32_t a : addresses) d.poke(a, static_cast<uint8_t>(a * 7 + 3));
  for (uint32_t a : addresses) EXPECT_EQ(d.peek(a), static_cast<uint8_t>(a * 7 + 3)) << std::hex << a;

  // Bits 4..7 of 0x44 are not address lines.
  d.reg16(0x43, 0x1234);
  d.reg8(0x44, 0xF5);
  // Only the low four bits of 0xF5 count: 5 << 16 | 0x1234.
  EXPECT_EQ(card.dram_address(), 0x51234u);

  // The address does not move by itself.
  card.write8(d.port(0x107), 0x11);
  // Lands on the same byte as the write before it, so 0x22 replaces 0x11 and the next address
  // stays 0.
  card.write8(d.port(0x107), 0x22);
  EXPECT_EQ(card.read8(d.port(0x107)), 0x22);
  EXPECT_EQ(card.read8(d.port(0x107)), 0x22);
  EXPECT_EQ(card.dram()[0x51234], 0x22);
  EXPECT_EQ(card.dram()[0x51235], 0x00);
}

TEST(Registers, MemoryBeyondInstalledSizeReadsZero) {
  Card card(0x240, 256 * 1024);
  Driver d{card};
  // 256 KiB end at 0x3FFFF, so this is the last byte there is. If addresses wrapped round, 0xFFFFF
  // would fall on this byte and read 0x5A instead of 0.
  d.poke(0x3FFFF, 0x5A);
  d.poke(0x40000, 0x5A);
  d.poke(0xFFFFF, 0x5A);
  EXPECT_EQ(d.peek(0x3FFFF), 0x5A);
  EXPECT_EQ(d.peek(0x40000), 0x00);
  EXPECT_EQ(d.peek(0xFFFFF), 0x00);
  EXPECT_EQ(card.dram().size(), 256u * 1024);
}

TEST(Registers, DetectedTheWayDosProgramsProbe) {
  // Probe each base in turn: reset, leave reset, write 0xAA at address 0,
  // read it back. Only the base the card sits at answers.
  Card card(0x240);
  for (uint16_t base = 0x200; base <= 0x260; base += 0x10) {
    // These two lambdas play the bus: a write to a port nobody claims is lost, and a read there
    // gives 0xFF, which cannot be taken for the 0xAA written.
    auto out8 = [&](uint16_t p, uint8_t v) {
      if (card.claims(p)) card.write8(p, v);
    };
    auto in8 = [&](uint16_t p) -> uint8_t {
      return card.claims(p) ? card.read8(p) : 0xFF;
    };
    auto reg8 = [&](uint8_t r, uint8_t v) {
      out8(base + 0x103, r);
      out8(base + 0x105, v);
    };
    reg8(0x4C, 0);
    reg8(0x4C, 1);
    // Sets the address to 0 in two parts: the low 16 bits through 0x43, as low byte and then high
    // byte, and the top four through 0x44.
    out8(base + 0x103, 0x43);
    out8(base + 0x104, 0);
    out8(base + 0x105, 0);
    reg8(0x44, 0);
    out8(base + 0x107, 0xAA);
    EXPECT_EQ(in8(base + 0x107) == 0xAA, base == 0x240) << std::hex << base;
  }
}

TEST(Registers, DataLowByteOnlyLatches) {
  Card card;
  Driver d{card};
  d.select_voice(5);
  card.write8(d.port(0x103), 0x01);
  card.write8(d.port(0x104), 0x34);
  EXPECT_EQ(card.voice(5).frequency, 0u);
  // The high byte completes the write: together with the latched 0x34 it makes 0x1234.
  card.write8(d.port(0x105), 0x12);
  EXPECT_EQ(card.voice(5).frequency, 0x1234u);
  // A 16-bit write at 3X2 sets the voice and the register number together.
  card.write16(d.port(0x102), 0x0109);  // voice 9, register 0x01
  // A 16-bit write carries both halves, so it takes effect at once.
  card.write16(d.port(0x104), 0xBEEF);
  EXPECT_EQ(card.voice(9).frequency, 0xBEEFu);
  EXPECT_EQ(card.voice(5).frequency, 0x1234u);
}

TEST(Registers, VoiceRegistersReadBackThroughTheirMasks) {
  struct Case {
    uint8_t reg;
    bool wide;
    uint16_t written;
    uint16_t read;
  };
  // Read numbers are the write numbers + 0x80.
  const Case cases[] = {
      {0x01, true, 0xFFFF, 0xFFFF},  // frequency
      {0x02, true, 0xFFFF, 0x1FFF},  // loop start high: address bits 19..7
      {0x03, true, 0xFFFF, 0xFFE0},  // loop start low: 4 fraction bits
      {0x04, true, 0xFFFF, 0x1FFF}, {0x05, true, 0xFFFF, 0xFFE0}, {0x06, false, 0xFF, 0xFF},  // ramp rate
      {0x07, false, 0x12, 0x12},                                                              // ramp start
      {0x08, false, 0xE0, 0xE0},                                                              // ramp end
      {0x09, true, 0xFFFF, 0xFFF0},                                                           // volume: 12 bits
      {0x0A, true, 0xFFFF, 0x1FFF},                                                           // position high
      {0x0B, true, 0xFFFF, 0xFFFF},  // position low: 9 fraction bits
      {0x0C, false, 0xFF, 0x0F},     // pan
  };
  Card card;
  Driver d{card};
  // The card powers on with 14 active voices, so 30 and 31 are not among them; their registers
  // must work all the same.
  d.select_voice(31);
  for (const Case& c : cases) {
    if (c.wide) {
      d.reg16(c.reg, c.written);
      EXPECT_EQ(d.read_reg16(c.reg | 0x80), c.read) << std::hex << int{c.reg};
    } else {
      d.reg8(c.reg, static_cast<uint8_t>(c.written));
      EXPECT_EQ(d.read_reg8(c.reg | 0x80), c.read) << std::hex << int{c.reg};
    }
  }
  d.select_voice(30);
  EXPECT_EQ(d.read_reg16(0x81), 0u) << "other voices untouched";
  // The register pairs combine into one 20.9 address.
  d.select_voice(3);
  d.set_loop(0x12345, 0xABCDE);
  // The low nine bits are the fraction: 0x54321 << 9 | 0x1A5 is 0xA8643A5, split over registers
  // 0x0A and 0x0B.
  d.set_position_fixed((0x54321u << 9) | 0x1A5);
  EXPECT_EQ(card.voice(3).loop_start, 0x12345u << 9);
  EXPECT_EQ(card.voice(3).loop_end, 0xABCDEu << 9);
  EXPECT_EQ(card.voice(3).position, (0x54321u << 9) | 0x1A5);
}

TEST(Registers, ReadingStatusRegistersTakesTheirInterrupt) {
  Card card;
  Driver d{card};
  for (uint8_t reg : {uint8_t{0x41}, uint8_t{0x49}}) {
    d.reg8(reg, 0x61);
    EXPECT_EQ(d.read_reg8(reg), 0x61) << std::hex << int{reg};
    // The first read cleared bit 6: 0x61 without 0x40 is 0x21. The other bits stay as written.
    EXPECT_EQ(d.read_reg8(reg), 0x21) << std::hex << int{reg};
  }
  EXPECT_EQ(d.read_reg8(0x8F), 0xC0) << "nothing pending";
  EXPECT_EQ(card.read8(d.port(0x006)), 0x00);
}

TEST(Registers, LeavingResetClearsOutputAndInterruptEnables) {
  Card card;
  Driver d{card};
  EXPECT_EQ(card.reset_register(), 0u) << "powers on held in reset";
  d.reg8(0x4C, 7);
  // While bit 0 is clear the other bits do not take, so writing 7 reads back as 1. The same write
  // again, now out of reset, gives 7.
  EXPECT_EQ(d.read_reg8(0x4C), 1u);
  d.reg8(0x4C, 7);
  EXPECT_EQ(d.read_reg8(0x4C), 7u);
  d.reg8(0x4C, 3);
  EXPECT_EQ(d.read_reg8(0x4C), 3u);
  d.reg8(0x4C, 0);
  EXPECT_EQ(d.read_reg8(0x4C), 0u);
}

TEST(Registers, MixControlIsRemembered) {
  Card card;
  card.write8(0x220, 0x0B);
  EXPECT_EQ(card.mix_control(), 0x0B);
  EXPECT_EQ(card.read8(0x220), 0xFF) << "write-only";
}

TEST(Registers, WaveInterruptIsReportedOnceAndCleared) {
  Card card;
  Driver d{card};
  d.start();
  // Comes after start() because the upper bits of 0x4C are only accepted once the card is out of
  // reset.
  d.reg8(0x4C, 7);
  // Voice 6 plays 0..16 once with its interrupt enabled.
  setup_voice(d, 6, 0, 16, 0, 1024 * 4, 0, 8, 0x20);
  std::vector<int16_t> out(2 * 8);
  // The voice moves four samples a frame, so three frames bring it to 12, short of the end at 16,
  // and nothing may be pending yet.
  card.render(out.data(), 3);
  EXPECT_EQ(card.read8(d.port(0x006)), 0x00);
  EXPECT_FALSE(card.irq_line());
  card.render(out.data(), 1);  // reaches 16
  EXPECT_EQ(card.voice(6).control & 0x81, 0x81) << "stopped, interrupt pending";
  EXPECT_EQ(card.read8(d.port(0x006)), 0x20);
  // Still raised after the status port was read: that read only reports the interrupt and does not
  // take it.
  EXPECT_TRUE(card.irq_line());
  // This read takes the interrupt, so the next one finds nothing pending, and the status bit and
  // the line drop with it.
  EXPECT_EQ(d.read_reg8(0x8F), 0x40 | 6) << "bit 7 clear: wave interrupt of voice 6";
  EXPECT_EQ(d.read_reg8(0x8F), 0xC0);
  EXPECT_EQ(card.read8(d.port(0x006)), 0x00);
  EXPECT_FALSE(card.irq_line());
}

}  // namespace
}  // namespace gf1::test

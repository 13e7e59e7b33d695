// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The card's ports and the synthesizer's registers behind them: what a
// program writes and what it reads back.
#include "machine/gf1/gf1.h"

#include "machine/gf1/chip.h"

namespace gf1 {
namespace {

// An 8-bit register's value as a register read returns it: in the high byte.
constexpr uint16_t high_byte(unsigned b) { return static_cast<uint16_t>((b & 0xFF) << 8); }

}  // namespace

// The IRQ status port (base + 0x006): bit 5 while some voice has a wave
// interrupt pending, bit 6 while some voice has a volume ramp one.
uint8_t Card::irq_status() const {
  uint8_t s = 0;
  for (const Voice& v : voices_) {
    if (v.control & ctl_irq_pending) s |= 0x20;
    if (v.ramp_control & ctl_irq_pending) s |= 0x40;
  }
  return s;
}

uint8_t Card::read8(uint16_t port) {
  if (!claims(port)) return 0xFF;
  switch (port - base_) {
    case port_irq_status:
      return irq_status();
    case port_voice_select:
      return voice_select_;
    case port_register_select:
      return register_select_;
    case port_data_low:
      return static_cast<uint8_t>(register_value(register_select_, false));
    case port_data_high:
      return static_cast<uint8_t>(register_value(register_select_, true) >> 8);
    case port_dram:
      // Past the installed memory the array is zero.
      return dram_[dram_address_];
    default:
      // Mix control is write-only and 3X6 drives nothing.
      return 0xFF;
  }
}

void Card::write8(uint16_t port, uint8_t value) {
  if (!claims(port)) return;
  switch (port - base_) {
    case port_mix_control:
      mix_control_ = value;
      break;
    case port_voice_select:
      voice_select_ = value & 0x1F;
      break;
    case port_register_select:
      register_select_ = value;
      break;
    case port_data_low:
      data_low_ = value;  // latched until the high byte arrives
      break;
    case port_data_high:
      execute_write(static_cast<uint16_t>((value << 8) | data_low_));
      break;
    case port_dram:
      if (dram_address_ < dram_bytes_) {
        dram_[dram_address_] = value;
        // The byte after the top of memory mirrors address 0, where the
        // 20-bit address wraps, so the mixer can fetch a sample pair with
        // one load.
        if (dram_address_ == 0) dram_[max_dram_bytes] = value;
      }
      break;
    default:
      break;
  }
}

void Card::write16(uint16_t port, uint16_t value) {
  if (claims(port) && port - base_ == port_data_low) {
    data_low_ = static_cast<uint8_t>(value);
    execute_write(value);
    return;
  }
  write8(port, static_cast<uint8_t>(value));
  write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

bool Card::write_changes_sound(uint16_t port, bool word) const {
  if (!claims(port)) return false;
  switch (port - base_) {
    case port_voice_select:
    case port_register_select:
      return false;
    case port_data_low:
      if (!word) return false;  // latched until the high byte arrives
      [[fallthrough]];
    case port_data_high:
      switch (register_select_) {
        case reg_dma_control:
        case reg_dram_address_low:
        case reg_dram_address_high:
        case reg_timer_control:
        case reg_timer1_count:
        case reg_timer2_count:
        case reg_sampling_control:
          return false;
        default:
          return true;
      }
    default:
      return true;  // mix control, sample memory
  }
}

// Executes the selected register. 16-bit registers take the whole value;
// 8-bit registers take the byte that arrived at 3X5 (the high byte).
void Card::execute_write(uint16_t value) {
  const uint8_t reg = register_select_;
  const uint8_t byte = static_cast<uint8_t>(value >> 8);
  if (reg <= reg_ramp_control) {
    write_voice_register(voices_[voice_select_], reg, value);
    return;
  }
  switch (reg) {
    case reg_active_voices:
      active_reg_ = byte;
      mixing_rate_ = mixing_rate_for(active_voices());
      break;
    case reg_dma_control:
      dma_control_ = byte;
      break;
    case reg_dram_address_low:
      dram_address_ = (dram_address_ & 0xF0000) | value;
      break;
    case reg_dram_address_high:
      dram_address_ = (dram_address_ & 0x0FFFF) | (static_cast<uint32_t>(byte & 0x0F) << 16);
      break;
    case reg_timer_control:
      timer_control_ = byte;
      break;
    case reg_timer1_count:
      timer1_count_ = byte;
      break;
    case reg_timer2_count:
      timer2_count_ = byte;
      break;
    case reg_sampling_control:
      sampling_control_ = byte;
      break;
    case reg_reset: {
      uint8_t r = byte & 0x07;
      // Coming out of reset the DAC and interrupt enables start cleared,
      // whatever was written; programs write 1 and then 7 (or 3).
      if (!(reset_ & reset_run) && (r & reset_run)) r = reset_run;
      reset_ = r;
      break;
    }
    default:
      break;  // read-only numbers (0x80 and up) and unused ones
  }
}

void Card::write_voice_register(Voice& v, uint8_t reg, uint16_t value) {
  const uint8_t byte = static_cast<uint8_t>(value >> 8);
  switch (reg) {
    case reg_voice_control:
    case reg_ramp_control: {
      uint8_t& ctl = reg == reg_voice_control ? v.control : v.ramp_control;
      // Bit 7 is status: it stays until the interrupt is taken (0x8F) or
      // the program disables the interrupt.
      uint8_t pending = (byte & ctl_irq_enable) ? (ctl & ctl_irq_pending) : 0;
      ctl = static_cast<uint8_t>((byte & 0x7F) | pending);
      if (reg == reg_ramp_control) v.ramp_count = 0;
      break;
    }
    case reg_frequency:
      v.fc = value;
      break;
    case reg_loop_start_high:
      v.loop_start = (v.loop_start & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16);
      break;
    case reg_loop_start_low:
      v.loop_start = (v.loop_start & ~0xFFFFu) | (value & 0xFFE0u);
      break;
    case reg_loop_end_high:
      v.loop_end = (v.loop_end & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16);
      break;
    case reg_loop_end_low:
      v.loop_end = (v.loop_end & ~0xFFFFu) | (value & 0xFFE0u);
      break;
    case reg_ramp_rate:
      v.ramp_rate = byte;
      break;
    case reg_ramp_start:
      v.ramp_start = byte;
      break;
    case reg_ramp_end:
      v.ramp_end = byte;
      break;
    case reg_volume:
      v.volume = value >> 4;
      break;
    case reg_position_high:
      v.pos = (v.pos & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16);
      break;
    case reg_position_low:
      v.pos = (v.pos & ~0xFFFFu) | value;
      break;
    case reg_pan:
      v.pan = byte & 0x0F;
      break;
    default:
      break;
  }
}

// The value a register read returns, as a 16-bit word: 16-bit registers in
// full (3X4 low byte, 3X5 high byte), 8-bit registers in the high byte (3X5).
// `consume` is set for a read of 3X5, which is what takes an interrupt.
uint16_t Card::register_value(uint8_t reg, bool consume) {
  if (reg >= reg_read + reg_voice_control && reg <= reg_read + reg_ramp_control)
    return voice_register_value(voices_[voice_select_], static_cast<uint8_t>(reg - reg_read));
  if (reg == reg_irq_source) return irq_source(consume);
  return global_register_value(reg, consume);
}

// A voice register's value, by its number (0x00..0x0D).
uint16_t Card::voice_register_value(const Voice& v, uint8_t reg) {
  switch (reg) {
    case reg_voice_control:
      return high_byte(v.control);
    case reg_frequency:
      return v.fc;
    case reg_loop_start_high:
      return static_cast<uint16_t>(v.loop_start >> 16);
    case reg_loop_start_low:
      return static_cast<uint16_t>(v.loop_start);
    case reg_loop_end_high:
      return static_cast<uint16_t>(v.loop_end >> 16);
    case reg_loop_end_low:
      return static_cast<uint16_t>(v.loop_end);
    case reg_ramp_rate:
      return high_byte(v.ramp_rate);
    case reg_ramp_start:
      return high_byte(v.ramp_start);
    case reg_ramp_end:
      return high_byte(v.ramp_end);
    case reg_volume:
      return static_cast<uint16_t>(v.volume << 4);
    case reg_position_high:
      return static_cast<uint16_t>(v.pos >> 16);
    case reg_position_low:
      return static_cast<uint16_t>(v.pos);
    case reg_pan:
      return high_byte(v.pan);
    case reg_ramp_control:
      return high_byte(v.ramp_control);
    default:
      return 0;
  }
}

// Register 0x8F: the lowest voice with an interrupt pending; bit 7 clear =
// wave interrupt, bit 6 clear = volume ramp interrupt. 0xC0: none. A
// consuming read takes both of that voice's interrupts.
uint16_t Card::irq_source(bool consume) {
  for (unsigned i = 0; i < voice_count; ++i) {
    Voice& w = voices_[i];
    const bool wave = w.control & ctl_irq_pending;
    const bool ramp = w.ramp_control & ctl_irq_pending;
    if (!wave && !ramp) continue;
    uint8_t r = static_cast<uint8_t>(0xC0 | i);
    if (wave) r &= 0x7F;
    if (ramp) r &= 0xBF;
    if (consume) {
      w.control &= static_cast<uint8_t>(~ctl_irq_pending);
      w.ramp_control &= static_cast<uint8_t>(~ctl_irq_pending);
    }
    return high_byte(r);
  }
  return high_byte(0xC0);
}

// The registers that are not a voice's, by their number; 0 for the numbers
// that read nothing.
uint16_t Card::global_register_value(uint8_t reg, bool consume) {
  switch (reg) {
    case reg_read + reg_active_voices:
      return high_byte(0xC0u | (active_reg_ & 0x1Fu));
    case reg_dma_control: {
      // No DMA is modelled, so bit 6 (the transfer-done interrupt) is only
      // what the program wrote; a read takes it.
      const uint8_t r = dma_control_;
      if (consume) dma_control_ &= 0xBF;
      return high_byte(r);
    }
    case reg_sampling_control: {
      const uint8_t r = sampling_control_;
      if (consume) sampling_control_ &= 0xBF;
      return high_byte(r);
    }
    case reg_dram_address_low:
      return static_cast<uint16_t>(dram_address_);
    case reg_dram_address_high:
      return high_byte(dram_address_ >> 16);
    case reg_timer_control:
      return high_byte(timer_control_);
    case reg_timer1_count:
      return high_byte(timer1_count_);
    case reg_timer2_count:
      return high_byte(timer2_count_);
    case reg_reset:
      return high_byte(reset_);
    default:
      return 0;
  }
}

}  // namespace gf1

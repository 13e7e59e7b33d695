// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The sound card, driven directly through its ports: probe, reset, set-up,
// voices and sample memory. Every operation after the probes does nothing
// unless a card was found.
#include "sound/sound.h"

u16 port_base, port_spare, port_voice_select, port_reg_select, port_data_low, port_data_high, port_dram;
u16 sound_present;

namespace {

void set_ports(u16 base) {
  port_base = base;
  port_spare = base + 0x100;
  port_voice_select = base + 0x102;
  port_reg_select = base + 0x103;
  port_data_low = base + 0x104;
  port_data_high = base + 0x105;
  port_dram = base + 0x107;
}

void reg_write8(u8 reg, u8 value) {
  port_out8(port_reg_select, reg);
  port_out8(port_data_high, value);
}

void reg_write16(u8 reg, u16 value) {
  port_out8(port_reg_select, reg);
  port_out16(port_data_low, value);
}

u8 reg_read8(u8 reg) {
  port_out8(port_reg_select, reg);
  return port_in8(port_data_high);
}

void select_voice(u8 voice) { port_out8(port_voice_select, voice); }

// The sample address, bits 0-23, for the next access of port_dram.
void dram_address(u32 address) {
  reg_write16(reg_dram_low, u16(address));
  reg_write8(reg_dram_high, u8(address >> 16));
}

}  // namespace

void sound_load() {
  set_ports(first_base);
  sound_present = 0;
  pulse_width = 1;
  pulse_falling = 0;
}

void card_delay() {
  for (u16 i = 0; i < 8; ++i) port_in8(delay_port);
}

void card_reset() {
  const u16 state = interrupts_off();
  reg_write8(reg_reset, 0);
  card_delay();
  reg_write8(reg_reset, 1);
  interrupts_restore(state);
}

void card_clear_irqs() {
  reg_read8(reg_dma_control);
  reg_read8(reg_sampling_control);
  reg_read8(reg_irq_source);
}

void dram_poke(u32 address, u8 value) {
  const u16 state = interrupts_off();
  dram_address(address);
  port_out8(port_dram, value);
  interrupts_restore(state);
}

u8 dram_peek(u32 address) {
  const u16 state = interrupts_off();
  dram_address(address);
  const u8 value = port_in8(port_dram);
  interrupts_restore(state);
  return value;
}

u16 sound_probe() {
  card_reset();
  dram_poke(0, 0xAA);
  return dram_peek(0) == 0xAA ? 1 : 0;
}

void sound_detect() {
  // Bases 0x200, 0x220, 0x240 and 0x260 are tried in turn. After four
  // failures the base stands at 0x280, which the test below rejects.
  while (!sound_probe()) {
    set_ports(port_base + base_step);
    if (port_base >= base_limit) break;
  }
  sound_present = port_base < found_limit ? 1 : 0;
  card_init();
}

void card_init() {
  if (!sound_present) return;
  const u16 state = interrupts_off();
  card_reset();
  card_delay();
  reg_write8(reg_dma_control, 0);
  reg_write8(reg_timer_control, 0);
  reg_write8(reg_sampling_control, 0);
  reg_write8(reg_active_voices, 0xC0 | (card_active_voices - 1));
  port_in8(port_base + 6);
  card_clear_irqs();
  for (u8 v = 14; v >= 1; --v) {
    select_voice(v);
    reg_write8(reg_voice_control, 3);  // stop
    reg_write8(reg_ramp_control, 3);   // ramp stopped
  }
  card_clear_irqs();
  reg_write8(reg_reset, 7);  // run, output, interrupts
  for (u8 v = 14; v >= 1; --v) {
    select_voice(v);
    reg_write8(reg_ramp_rate, 0x3F);
    reg_write16(reg_volume, 0);
  }
  // Mix control: line input off, line output on, microphone off, interrupt
  // and DMA latches off.
  port_out8(port_base, 1);
  reg_write8(reg_reset, 3);  // run, output
  interrupts_restore(state);
}

void voice_start(u8 voice, u16 frequency) {
  if (!sound_present) return;
  const u16 state = interrupts_off();
  select_voice(voice);
  // Position 0, loop from sample address 0 to 256 (high part 256 >> 7 = 2).
  reg_write16(reg_position_high, 0);
  reg_write16(reg_position_low, 0);
  reg_write16(reg_loop_start_high, 0);
  reg_write16(reg_loop_start_low, 0);
  reg_write16(reg_loop_end_high, 2);
  reg_write16(reg_loop_end_low, 0);
  reg_write8(reg_voice_control, 8);  // running, forward, looping, 8-bit
  reg_write16(reg_frequency, frequency);
  reg_write8(reg_pan, 8);
  voice_set_volume(voice, 0);
  interrupts_restore(state);
}

void voice_set_volume(u8 voice, u16 volume) {
  if (!sound_present) return;
  const u16 state = interrupts_off();
  select_voice(voice);
  reg_write16(reg_volume, volume);
  interrupts_restore(state);
}

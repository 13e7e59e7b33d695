// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The sound card: finding it, driving its synthesizer through its ports, and
// the drone it plays.
#pragma once

#include "platform/platform.h"

// --- Card access ----------------------------------------------------------------
// The card's ports, all derived from its base and moved together while probing.
extern u16 port_base;          // base + 0x000: mix control
extern u16 port_spare;         // base + 0x100: stepped with the others, never used
extern u16 port_voice_select;  // base + 0x102
extern u16 port_reg_select;    // base + 0x103
extern u16 port_data_low;      // base + 0x104: 16-bit register data
extern u16 port_data_high;     // base + 0x105: 8-bit register data
extern u16 port_dram;          // base + 0x107: sample memory at the current address
extern u16 sound_present;

constexpr u16 delay_port = 0x300;  // read only to pass time
constexpr u16 first_base = 0x200;
constexpr u16 base_step = 0x20;
constexpr u16 base_limit = 0x280;
constexpr u16 found_limit = 0x270;

// Synthesizer registers.
constexpr u8 reg_voice_control = 0x00;
constexpr u8 reg_frequency = 0x01;
constexpr u8 reg_loop_start_high = 0x02;
constexpr u8 reg_loop_start_low = 0x03;
constexpr u8 reg_loop_end_high = 0x04;
constexpr u8 reg_loop_end_low = 0x05;
constexpr u8 reg_ramp_rate = 0x06;
constexpr u8 reg_volume = 0x09;
constexpr u8 reg_position_high = 0x0A;
constexpr u8 reg_position_low = 0x0B;
constexpr u8 reg_pan = 0x0C;
constexpr u8 reg_ramp_control = 0x0D;
constexpr u8 reg_active_voices = 0x0E;
constexpr u8 reg_dma_control = 0x41;
constexpr u8 reg_dram_low = 0x43;
constexpr u8 reg_dram_high = 0x44;
constexpr u8 reg_timer_control = 0x45;
constexpr u8 reg_sampling_control = 0x49;
constexpr u8 reg_reset = 0x4C;
constexpr u8 reg_irq_source = 0x8F;

void card_delay();
void card_reset();
void card_clear_irqs();
void dram_poke(u32 address, u8 value);
u8 dram_peek(u32 address);
u16 sound_probe();
void sound_detect();
void card_init();
void voice_start(u8 voice, u16 frequency);
void voice_set_volume(u8 voice, u16 volume);

// --- The drone ----------------------------------------------------------------------
constexpr u8 drone_voice1 = 1;
constexpr u8 drone_voice2 = 2;
constexpr u16 drone_frequency1 = 294;
constexpr u16 drone_frequency2 = 298;
constexpr u16 wave_samples = 256;
constexpr u8 pulse_low = 0x80;   // -128
constexpr u8 pulse_high = 0x7F;  // +127

extern u16 pulse_width;
extern u16 pulse_falling;

void sound_setup();
void update_pulse();

// Puts the sound's variables at their start values, as loading the program does.
void sound_load();

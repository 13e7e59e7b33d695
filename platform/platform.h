// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The machine as the intro sees it: display, keyboard, console, I/O ports
// and the interrupt flag of a PC running DOS in real mode.
//
// This header is all the intro's own code (intro/, picture/, sound/) knows of
// the machine, and it lists only what a backend provides. It includes nothing,
// so the same code compiles for the host and for a freestanding 16-bit x86
// target. On the host the operations are served by software models of the
// devices (machine/pc); on a real PC they are the BIOS, DOS and the
// processor's port instructions.
#pragma once

typedef __UINT8_TYPE__ u8;
typedef __UINT16_TYPE__ u16;
typedef __UINT32_TYPE__ u32;
typedef __INT8_TYPE__ s8;
typedef __INT16_TYPE__ s16;
typedef __INT32_TYPE__ s32;

// --- Video BIOS -----------------------------------------------------------
// The two video modes the intro sets. vga_graphics_mode: 320x200, one byte
// per pixel, 256 colours of 6-bit components, screen memory cleared to colour
// 0. vga_text_mode: 80x25 colour text, screen cleared, cursor at the top left
// corner.
constexpr u8 vga_graphics_mode = 0x13;
constexpr u8 vga_text_mode = 0x03;
void set_video_mode(u8 mode);

// Screen geometry of the graphics mode.
constexpr u16 screen_width = 320;
constexpr u16 screen_height = 200;
constexpr u16 screen_bytes = 64000;
// The DAC's palette: 256 colours, red, green and blue, 6 bits each.
constexpr u16 dac_bytes = 256 * 3;

// Copies 64,000 bytes from `source` to the screen memory at segment 0xA000,
// offset 0, in one pass of 16,000 32-bit moves. The picture on the screen
// changes only here.
void screen_copy(const u8* source);

// --- VGA ports --------------------------------------------------------------
// The DAC: a write (or read) index sets the colour, then each access to the
// data port is the next component, red, green, blue, then the next colour.
constexpr u16 vga_dac_read_index = 0x3C7;
constexpr u16 vga_dac_write_index = 0x3C8;
constexpr u16 vga_dac_data = 0x3C9;
// The input status register and its vertical retrace bit.
constexpr u16 vga_input_status = 0x3DA;
constexpr u8 vga_vertical_retrace = 0x08;

// --- I/O ports ------------------------------------------------------------
u8 port_in8(u16 port);
void port_out8(u16 port, u8 value);
// One 16-bit access: low byte to `port`, high byte to `port` + 1.
void port_out16(u16 port, u16 value);

// --- Interrupt flag ---------------------------------------------------------
// interrupts_off returns the previous state for interrupts_restore;
// interrupts_on sets the flag whatever it was.
u16 interrupts_off();
void interrupts_restore(u16 state);
void interrupts_on();

// --- Keyboard BIOS ----------------------------------------------------------
// True while a keystroke is in the keyboard buffer; the keystroke stays there.
bool key_waiting();
// Waits for a keystroke if none is waiting and removes it.
void read_key();

// --- DOS ------------------------------------------------------------------
// Writes `message` at the cursor up to, not including, its first '$'.
void console_print(const char* message);
// Ends the program with `code`. On the host this records the code and returns;
// the caller returns straight after it.
void exit_process(u8 code);

// --- Sound card -------------------------------------------------------------
// The intro runs the card with this many active voices, which sets its mixing
// rate; the host's recordings of the card are made at that rate.
constexpr u8 card_active_voices = 15;

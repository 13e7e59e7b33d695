// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The measuring build: retraces missed per frame and phase, against the
// interval timer. Compiled only with SUNBRIAR_MEASURE.
//
// Channel 0 of the timer is switched from its usual square wave (mode 3,
// which counts down by two) to the rate generator (mode 2, by one) with the
// same divisor, so the BIOS clock keeps its rate and the count read back,
// together with the BIOS tick count, is a time in timer periods
// (1,193,182 a second). A frame starts when wait_retrace sees the retrace
// begin; from one frame's start to the next, a frame that made its retrace
// takes one display refresh, and each refresh more is a retrace missed.
#include "frontends/dos/measure.h"

#include "frontends/dos/dos.h"
#include "intro/display.h"
#include "intro/intro.h"

namespace {

// Every phase-2 frame does the same work; this many of them are enough.
constexpr u16 auto_key_frames = 128;
// One refresh of mode 0x13 (70.086 Hz) is 17,024.6 timer periods; in
// tenths, for rounding.
constexpr u32 refresh_tenths = 170246;

struct Phase {
  u16 frames;
  u16 missed;        // retraces missed in all
  u16 worst;         // the most missed by one frame
  u32 longest_work;  // timer periods from a frame's start to its wait
};

Phase phases[3];
u32 start_ticks;
bool timing;
bool in_retrace;
bool working;  // a frame has started and not yet waited
u32 frame_start;
u16 frame_number;  // of the frame under way, from 1
u16 key_frame;     // the frame at whose end the loop saw the key (0: not yet)
u16 phase2_frames;
bool bios_key;

u8 in8(u16 port) {
  u8 v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void out8(u16 port, u8 v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

u32 bios_ticks() {
  u32 t;
  asm volatile(
      "pushw %%fs\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%fs\n\t"
      "movl %%fs:0x6C, %0\n\t"
      "popw %%fs"
      : "=r"(t)
      :
      : "eax", "memory");
  return t;
}

// Timer periods since timing began.
u32 now() {
  const u16 flags = interrupts_off();
  out8(0x43, 0x00);  // latch channel 0
  const u8 low = in8(0x40);
  const u8 high = in8(0x40);
  const u16 count = u16(low | high << 8);
  u32 ticks = bios_ticks();
  // The count has just wrapped but the tick it brings is still pending.
  if ((in8(0x20) & 0x01) && count > 0x8000) ++ticks;
  interrupts_restore(flags);
  return (ticks - start_ticks) * 65536u + u16(0u - count);
}

Phase& phase_of(u16 frame) {
  if (frame <= fade_in_frames) return phases[0];
  if (key_frame == 0 || frame <= key_frame) return phases[1];
  return phases[2];
}

void frame_began() {
  const u32 t = now();
  if (frame_number > 0) {
    Phase& p = phase_of(frame_number);
    const u16 refreshes = u16(((t - frame_start) * 10 + refresh_tenths / 2) / refresh_tenths);
    const u16 missed = refreshes > 1 ? u16(refreshes - 1) : 0;
    ++p.frames;
    p.missed += missed;
    if (missed > p.worst) p.worst = missed;
  }
  ++frame_number;
  frame_start = t;
  working = true;
}

// --- Writing the report --------------------------------------------------------
char report[512];
u16 report_length;

void put(const char* s) {
  while (*s && report_length < sizeof report) report[report_length++] = *s++;
}

void put_number(u32 v) {
  char digits[10];
  u16 n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0 && report_length < sizeof report) report[report_length++] = digits[--n];
}

void write_report_file() {
  static const char name[] = "SPEED.TXT";
  u16 handle = 0;
  u16 failed = 0;
  asm volatile(
      "movb $0x3C, %%ah\n\t"
      "xorw %%cx, %%cx\n\t"
      "int $0x21\n\t"
      "sbbw %1, %1"
      : "=a"(handle), "=r"(failed)
      : "d"(u16(offset_of(name)))
      : "ecx", "memory", "cc");
  if (failed) return;
  asm volatile("movb $0x40, %%ah\n\tint $0x21"
               :
               : "b"(handle), "c"(report_length), "d"(u16(offset_of(report)))
               : "eax", "memory", "cc");
  asm volatile("movb $0x3E, %%ah\n\tint $0x21" : : "b"(handle) : "eax", "memory", "cc");
}

}  // namespace

void measure_port_in(u16 port, u8 value) {
  if (port != vga_input_status || !timing) return;
  const bool retrace = value & vga_vertical_retrace;
  if (working) {
    // The frame's work is done: it has come back to wait for the retrace.
    Phase& p = phase_of(frame_number);
    const u32 work = now() - frame_start;
    if (work > p.longest_work) p.longest_work = work;
    working = false;
  }
  if (retrace && !in_retrace) frame_began();
  in_retrace = retrace;
}

void measure_mode_change(u8 mode) {
  if (mode == vga_graphics_mode && !timing) {
    out8(0x43, 0x34);  // channel 0, low then high byte, rate generator
    out8(0x40, 0);
    out8(0x40, 0);
    start_ticks = bios_ticks();
    timing = true;
    in_retrace = true;  // the first retrace counts only once seen from outside one
  } else if (mode != vga_graphics_mode && timing) {
    // The last frame ends where the next would begin.
    measure_port_in(vga_input_status, in8(vga_input_status));
    while (in8(vga_input_status) & vga_vertical_retrace) {
    }
    while (!(in8(vga_input_status) & vga_vertical_retrace)) {
    }
    frame_began();
    timing = false;
  }
}

bool measure_key_waiting(bool key) {
  if (key) bios_key = true;
  if (key_frame == 0 && (key || ++phase2_frames >= auto_key_frames)) key_frame = frame_number;
  return key_frame != 0;
}

bool measure_read_key() { return bios_key; }

void measure_report() {
  out8(0x43, 0x36);  // channel 0 back to the square wave
  out8(0x40, 0);
  out8(0x40, 0);
  for (u16 i = 0; i < 3; ++i) {
    const Phase& p = phases[i];
    put("phase ");
    put_number(i + 1u);
    put(": frames ");
    put_number(p.frames);
    put(", missed ");
    put_number(p.missed);
    put(", worst ");
    put_number(p.worst);
    put(", longest work ");
    // Timer periods to microseconds: 1e6 / 1,193,182 = 0.838096.
    put_number(p.longest_work * 838u / 1000u);
    put(" us\r\n");
  }
  put("limit repairs: ");
  put_number(dos_limit_repairs);
  put("\r\n");
  write_report_file();
}

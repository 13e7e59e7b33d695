// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The machine's services on a real PC under DOS: the video and keyboard
// BIOS, DOS itself, the processor's port instructions and its interrupt flag.
//
// The code runs in real mode with 32-bit offsets into segments whose limits
// the start-up raised to 4 GB; DS, ES, FS, GS and SS all hold the program's
// segment, and only screen_copy and console_print change one, for the length
// of one instruction sequence.
#include "frontends/dos/dos.h"
#include "frontends/dos/measure.h"

namespace {

constexpr u16 screen_segment = 0xA000;

u16 data_segment() {
  u16 ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

}  // namespace

void set_video_mode(u8 mode) {
  measure_mode_change(mode);
  // BIOSes differ in which registers they keep; pushal/popal keeps them all.
  asm volatile("pushal\n\tint $0x10\n\tpopal" : : "a"(u16(mode)) : "memory", "cc");
}

void screen_copy(const u8* source) {
  // The address-size prefix makes the string move use ESI and EDI: the
  // frame lies partly above 64 KB.
  u32 from = offset_of(source);
  u32 to = 0;
  u32 count = screen_bytes / 4;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "addr32 rep movsl\n\t"
      "popw %%es"
      : "+S"(from), "+D"(to), "+c"(count)
      : "r"(screen_segment)
      : "memory");
}

u8 port_in8(u16 port) {
  u8 value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  measure_port_in(port, value);
  return value;
}

void port_out8(u16 port, u8 value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void port_out16(u16 port, u16 value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }

u16 interrupts_off() {
  u16 flags;
  asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}

void interrupts_restore(u16 state) { asm volatile("pushw %0\n\tpopfw" : : "r"(state) : "memory", "cc"); }

void interrupts_on() { asm volatile("sti" : : : "memory"); }

bool key_waiting() {
  u8 none;
  asm volatile(
      "pushal\n\t"
      "movb $0x01, %%ah\n\t"
      "int $0x16\n\t"
      "popal\n\t"
      "setz %0"
      : "=q"(none)
      :
      : "memory", "cc");
  return measure_key_waiting(!none);
}

void read_key() {
  if (!measure_read_key()) return;
  asm volatile("pushal\n\tmovb $0x00, %%ah\n\tint $0x16\n\tpopal" : : : "memory", "cc");
}

void console_print(const char* message) {
  // DOS takes the string at DS:DX; a 32-bit offset becomes a segment and an
  // offset below 16.
  const u32 at = offset_of(message);
  const u16 segment = u16(data_segment() + (at >> 4));
  const u16 offset = u16(at & 15);
  asm volatile(
      "pushal\n\t"
      "pushw %%ds\n\t"
      "movw %0, %%ds\n\t"
      "movb $0x09, %%ah\n\t"
      "int $0x21\n\t"
      "popw %%ds\n\t"
      "popal"
      :
      : "r"(segment), "d"(offset)
      : "memory", "cc");
}

void exit_process(u8 code) {
  measure_report();
  dos_exit(code);
}

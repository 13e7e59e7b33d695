/* SPDX-FileCopyrightText: the sunbriar authors
 * SPDX-License-Identifier: GPL-3.0-or-later */

/* SUNBRIAR.COM: one flat real-mode image, loaded by DOS at offset 0x100 of
   the program's segment (CS = DS = ES = SS = the PSP's segment).

   Below 64 KB: the code, the tables, every plain variable and the stack.
   The compiler addresses a plain variable with a 16-bit absolute offset, so
   one placed above 64 KB fails the link ("relocation truncated") instead of
   wrapping. Above them, last, the two big arrays (the frame and the band,
   renamed to .high.* before the link), reached through 32-bit offsets once
   the start-up has given the data segments 4 GB limits. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_BYTES = 4096;

SECTIONS
{
  . = 0x100;
  .text : {
    *(.text.start)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  __image_end = .;

  /* Nothing from here on is in the file; the start-up zeroes it. */
  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __stack_bottom = .;
    . += STACK_BYTES;
    __stack_top = .;
  }
  .high (NOLOAD) : ALIGN(4) {
    *(.high.*)
    . = ALIGN(16);
    __bss_end = .;
  }
  __memory_paragraphs = (__bss_end + 15) / 16;
  __memory_kilobytes = (__memory_paragraphs + 63) / 64;

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }
}

ASSERT(__image_end - 0x100 <= 0xFF00, "SUNBRIAR.COM is larger than a .COM may be (0xFF00 bytes)")
ASSERT(__stack_top <= 0x10000, "the plain variables and the stack must lie below 64 KB")
ASSERT(SIZEOF(.high) > 0, "nothing was renamed to .high: the big arrays would lie among the plain variables")

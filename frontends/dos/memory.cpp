// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The few library routines the compiler may call on its own (for copies of
// aggregates, or loops it recognises). Each is one string instruction in
// inline assembly, which the compiler cannot turn back into a call to the
// routine itself. The address-size prefix makes them use ESI/EDI, so they
// work on any 32-bit offset.
#include "platform/platform.h"

typedef __SIZE_TYPE__ size_t;

extern "C" {

void* memcpy(void* to, const void* from, size_t n) {
  void* d = to;
  asm volatile("addr32 rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t n) {
  if (reinterpret_cast<__UINTPTR_TYPE__>(to) <= reinterpret_cast<__UINTPTR_TYPE__>(from)) return memcpy(to, from, n);
  // Overlapping with the destination above: copy backwards, from the last byte.
  u8* d = static_cast<u8*>(to) + n - 1;
  const u8* s = static_cast<const u8*>(from) + n - 1;
  asm volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory", "cc");
  return to;
}

void* memset(void* to, int value, size_t n) {
  void* d = to;
  asm volatile("addr32 rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  if (n == 0) return 0;
  const u8* p = static_cast<const u8*>(a);
  const u8* q = static_cast<const u8*>(b);
  asm volatile("addr32 repe cmpsb" : "+S"(p), "+D"(q), "+c"(n) : : "memory", "cc");
  return int(p[-1]) - int(q[-1]);
}

}  // extern "C"

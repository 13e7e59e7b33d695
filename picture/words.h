// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Four pixels at a time: 32-bit loads and stores at any byte address.
// __builtin_memcpy of four bytes compiles to one move on every target and keeps
// unaligned accesses well-defined.
#pragma once

#include "platform/platform.h"

inline u32 load32(const u8* p) {
  u32 w;
  __builtin_memcpy(&w, p, 4);
  return w;
}

inline void store32(u8* p, u32 w) { __builtin_memcpy(p, &w, 4); }

// The byte b in all four lanes of a word.
constexpr u32 spread32(u8 b) { return 0x01010101u * b; }

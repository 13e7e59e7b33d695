// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the DOS start-up (start.S) offers the C++ of the DOS build.
#pragma once

#include "platform/platform.h"

// A pointer as the 32-bit offset it is from the program's segment.
inline u32 offset_of(const void* p) { return reinterpret_cast<__UINTPTR_TYPE__>(p); }

extern "C" {
// Puts back the interrupt vectors the start-up took and ends the program
// with `code` (INT 21h, AH=4Ch).
[[noreturn]] void dos_exit(u8 code);

// How often the start-up's fault handler has given the data segments their
// 4 GB limits back after something reset them.
extern u16 dos_limit_repairs;
}

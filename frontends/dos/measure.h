// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The measuring build (SUNBRIAR_MEASURE): how many vertical retraces each
// frame missed, timed with the interval timer and written to SPEED.TXT at
// the end. Phase 2 ends by itself after a set number of frames, so a script
// can run it without pressing a key. The shipped program has none of this:
// without the switch these hooks are empty.
#pragma once

#include "platform/platform.h"

#ifdef SUNBRIAR_MEASURE
void measure_port_in(u16 port, u8 value);
void measure_mode_change(u8 mode);
bool measure_key_waiting(bool bios_key);
bool measure_read_key();  // whether a key is to be taken from the BIOS
void measure_report();
#else
inline void measure_port_in(u16, u8) {}
inline void measure_mode_change(u8) {}
inline bool measure_key_waiting(bool bios_key) { return bios_key; }
inline bool measure_read_key() { return true; }
inline void measure_report() {}
#endif

// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's entry and its only flow of control.
#pragma once

#include "platform/platform.h"

constexpr u16 fade_in_frames = 64;
constexpr u16 fade_out_frames = 34;
constexpr u16 drone_volume_start = 40000;
constexpr u16 volume_step_up = 1200;
constexpr u16 volume_ceiling = 60000;
constexpr u16 volume_step_down = 600;

extern u16 drone_volume;
extern const char credit_message[];

// The frames of a run whose keystroke is in the buffer from the start of
// frame `key_at_frame` (counted from 1): the fade-in, the loop (which looks
// for the key after each of its frames, at least once), the fade-out.
constexpr unsigned long long intro_run_frames(unsigned long long key_at_frame) {
  return (key_at_frame > fade_in_frames + 1ull ? key_at_frame : fade_in_frames + 1ull) + fade_out_frames;
}

// The entry points, with C linkage so that the DOS start-up code calls them
// by their plain names.
extern "C" {
// Start-up, the three phases, shutdown and exit.
void intro_main();

// Puts every variable of the intro at its start value, as DOS does when it
// loads the program. The host calls it before each run.
void intro_load();
}

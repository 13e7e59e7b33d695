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

// Start-up, the three phases, shutdown and exit.
void intro_main();

// Puts every variable of the intro at its start value, as DOS does when it
// loads the program. The host calls it before each run.
void intro_load();

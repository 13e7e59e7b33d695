// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The drone: two voices loop one 256-sample pulse wave at slightly different
// rates, and every frame the wave is rewritten with its pulse width one step
// further along a slow sweep.
#include "sound/sound.h"

u16 pulse_width;
u16 pulse_falling;

void sound_setup() {
  sound_detect();
  voice_start(drone_voice1, drone_frequency1);
  voice_start(drone_voice2, drone_frequency2);
}

void update_pulse() {
  if (!sound_present) return;
  // Rewritten in place while both voices play it: there is no second buffer.
  u16 i = 0;
  for (; i < pulse_width; ++i) dram_poke(i, pulse_low);
  for (; i < wave_samples; ++i) dram_poke(i, pulse_high);
  if (pulse_falling == 1) {
    if (--pulse_width == 1) pulse_falling = 0;
  } else {
    if (++pulse_width == 255) pulse_falling = 1;
  }
}

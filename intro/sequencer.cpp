// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's sequence: start-up, a fade-in with a swelling drone, the loop
// that waits for a key, a fade-out with a sinking drone, and shutdown.
#include "intro/intro.h"
#include "picture/picture.h"
#include "intro/display.h"
#include "picture/telephone.h"
#include "sound/sound.h"

u16 drone_volume;

// Printed by DOS up to the '$'. 0xFE is a small square in code page 437.
const char credit_message[] =
    "Intro by Glent & Zo'71"
    "\r\n\n"
    "\xFE"
    " Pale Tern Productions "
    "\xFE"
    " " SUNBRIAR_TELEPHONE
    " "
    "\xFE"
    "\n\r"
    "$";

namespace {

void set_drone_volume() {
  voice_set_volume(drone_voice1, drone_volume);
  voice_set_volume(drone_voice2, drone_volume);
}

void animate() {
  render_band();
  compose_frame();
  present_frame();
  update_pulse();
}

}  // namespace

void intro_load() {
  drone_volume = drone_volume_start;
  picture_load();
  sound_load();
}

void intro_main() {
  sound_setup();
  build_wave_tables();
  set_video_mode(vga_graphics_mode);
  upload_palette();  // still all white
  fill_backdrop();
  draw_side_panels();
  draw_text();

  for (u16 f = 0; f < fade_in_frames; ++f) {
    wait_retrace();
    fade_in_step();
    animate();
    drone_volume += volume_step_up;
    if (drone_volume > volume_ceiling) drone_volume = volume_ceiling;
    set_drone_volume();
  }

  do {
    wait_retrace();
    animate();
  } while (!key_waiting());

  for (u16 f = 0; f < fade_out_frames; ++f) {
    wait_retrace();
    fade_out_step();
    fade_out_step();
    animate();
    drone_volume -= volume_step_down;
    set_drone_volume();
  }

  card_init();  // stops the voices and zeroes their volume
  set_video_mode(vga_text_mode);
  read_key();
  console_print(credit_message);
  exit_process(0);
}

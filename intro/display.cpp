// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's own display routines, on top of the VGA and the screen copy.
#include "picture/picture.h"
#include "intro/display.h"

void wait_retrace() {
  while (port_in8(vga_input_status) & vga_vertical_retrace) {
  }
  while (!(port_in8(vga_input_status) & vga_vertical_retrace)) {
  }
}

void present_frame() { screen_copy(frame); }

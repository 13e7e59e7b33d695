// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's own display routines, on top of the VGA's status port and the
// platform's screen copy.
#pragma once

#include "platform/platform.h"

// The VGA's input status register and its vertical retrace bit.
constexpr u16 input_status_port = 0x3DA;
constexpr u8 vertical_retrace = 0x08;

// Returns at the start of a vertical retrace: waits while one is under way,
// then until the next begins.
void wait_retrace();
// Shows `frame` (picture/picture.h) on the screen.
void present_frame();

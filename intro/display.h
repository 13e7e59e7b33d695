// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The intro's own display routines, on top of the VGA's status port and the
// platform's screen copy (both in platform/platform.h).
#pragma once

#include "platform/platform.h"

// Returns at the start of a vertical retrace: waits while one is under way,
// then until the next begins.
void wait_retrace();
// Shows `frame` (picture/picture.h) on the screen.
void present_frame();

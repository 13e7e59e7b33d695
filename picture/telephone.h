// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The board's telephone number, shown on the picture's second line and
// repeated in the credit message. It lies in a range set aside for drama
// (0113 496 0000 to 0999), so it reaches no real subscriber; it is written only
// with the signs and digits the font has: + - 0 1 3 4 5 6 9.
#pragma once

#define SUNBRIAR_TELEPHONE "+44-113-4960546"

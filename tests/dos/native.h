// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// What the DOS program is compared with: the native build's headless run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/wav_read.h"

namespace dos_tests {

struct NativeRun {
  std::string why;                                    // empty when the run and its files are all there
  std::vector<testing_support::IndexedImage> frames;  // frame k at [k - 1]
  testing_support::Wav wav;                           // when asked for
  std::string out;                                    // standard output
};

// Runs build/sunbriar --headless --key-at key_at, capturing every frame (and
// the sound card's output if `record`), with the card at 220, in `dir`.
NativeRun run_native(uint64_t key_at, bool record, const std::string& dir);

// What a run printed, from the native console's UTF-8 back to code page
// 437, as DOS prints it: only the credit's squares lie outside ASCII.
std::string to_cp437(std::string utf8);

// A DAC component (6 bits) as the 8-bit PLTE entry a capture holds.
inline uint8_t expand6(unsigned v) { return uint8_t((v << 2) | (v >> 4)); }

}  // namespace dos_tests

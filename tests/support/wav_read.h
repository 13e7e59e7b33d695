// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading WAV files back in tests: 16-bit stereo PCM, as the recordings are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Wav {
  bool ok = false;
  std::string why;
  unsigned format = 0, channels = 0, rate = 0, byte_rate = 0, block_align = 0, bits = 0;
  std::vector<int16_t> left, right;
};

// Reads a RIFF WAVE file with a 16-bit stereo data chunk; ok false and why
// set when the file is not one or its sizes do not add up.
Wav read_wav(const std::string& path);

}  // namespace testing_support

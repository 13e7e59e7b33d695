// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "machine/gf1/gf1.h"

namespace program {

struct Options {
  bool window = false;
  bool headless = false;
  uint64_t key_at = 0;
  std::string capture;
  bool overwrite = false;  // --capture may replace the frames of an earlier run
  std::string wav;
  std::string video;
  std::optional<uint16_t> card_base = gf1::factory_base;
  bool stats = false;
  bool show_credit = false;  // the credit on the text screen in the window until a key
  std::string screenshots;   // PrintScreen's folder; "" for the pictures folder
};

// Parses argv into `o`. Returns -1 to go on, or the exit code to end with at
// once (after --help or --version: 0; a bad option, reported on standard
// error: 2).
int parse_options(int argc, char** argv, Options* o);

}  // namespace program

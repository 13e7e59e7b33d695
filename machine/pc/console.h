// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// DOS's display-string service on a host terminal: the message's bytes, read
// as code page 437, go to standard output as UTF-8.
#pragma once

#include <cstdio>
#include <string>

namespace pc {

// UTF-8 for one code page 437 byte. Carriage return, line feed, tab,
// backspace and bell stay control characters, as DOS's teletype output treats
// them; every other byte is the glyph the PC shows for it.
std::string cp437_to_utf8(unsigned char byte);

class Console {
 public:
  explicit Console(std::FILE* out) : out_(out) {}
  // Writes `message` up to, not including, its first '$'; returns false if
  // the output could not be written.
  bool print(const char* message);

 private:
  std::FILE* out_;
};

}  // namespace pc
